// Reading the records Member, Group, Conference, Message and Blob from received objects:
// required keys, accepted types, defaults, lists of nested records, local fields.

#include "proto/Blob.h"
#include "proto/Conference.h"
#include "proto/Group.h"
#include "proto/Member.h"
#include "proto/Message.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace Proto;
using nlohmann::json;

namespace
{

// Parses `text` (a JSON object) into `record`; returns Parse's result and checks that a
// failure logged exactly one "Error" line naming the record, and a success `lines`.
template <class Record>
bool Read(const std::string& text, Record& record, const char* name, size_t lines_on_success = 0)
{
    // Parsing throws on malformed text and get_ref throws when the value is not an object, so a
    // typo in a test's JSON ends that test with an exception and is never taken for a refusal by
    // Parse.
    const json object = json::parse(text);
    // The capture is made anew for each call, so the counts below cover this one Parse even where
    // a test reads into the same record several times.
    tqtest::LogCapture errors;
    const bool ok = record.Parse(object.get_ref<const json::object_t&>());
    if (ok)
    {
        // EXPECT is needed here: the ASSERT macros return without a value on failure, which does
        // not compile in a function returning bool.
        EXPECT_EQ(errors.Count(), lines_on_success) << text;
    }
    else
    {
        EXPECT_EQ(errors.Count(), 1u) << text;
        const std::string prefix = std::string("proto::") + name + " :: error parse json (byte: 0, what: ";
        // A failed EXPECT goes on to the next statement, so the count is tested again before
        // Lines()[0] is touched.
        if (errors.Count() == 1)
        {
            // Searching backwards from position 0 can match only at the start, so rfind gives 0
            // when the line begins with the prefix and npos otherwise.
            EXPECT_EQ(errors.Lines()[0].rfind(prefix, 0), 0u) << errors.Lines()[0];
        }
    }
    return ok;
}

// ---- Member ------------------------------------------------------------------------

TEST(MemberRecord, ReadsIdAloneWithEveryOtherFieldAtItsDefault)
{
    Member member;
    ASSERT_TRUE(Read(R"({"id":5})", member, "member"));
    EXPECT_EQ(member.id, 5);
    EXPECT_EQ(member.type, MemberType::User);
    EXPECT_EQ(member.state, MemberState::Undefined);
    EXPECT_TRUE(member.login.empty() && member.name.empty() && member.number.empty());
    EXPECT_TRUE(member.groups.empty());
}

TEST(MemberRecord, RefusesMissingIdAndWrongTypes)
{
    // A wrong value fails the whole record even when its key is optional. 1e20 fits no 64-bit
    // integer, as 2^64 is about 1.8e19. A groups list fails on an element that is not an object,
    // such as 5, whereas an object with a bad id is merely skipped, as
    // ReadsGroupListsAndSkipsUnreadableGroups shows.
    for (const char* text : {R"({"id":"5"})", R"({"name":"x"})", R"({"id":5,"login":7})", R"({"id":true})",
                             R"({"id":5,"type":"1"})", R"({"id":5,"has_camera":"1"})", R"({"id":5,"has_camera":null})",
                             R"({"id":5,"grants":1e20})", R"({"id":5,"order":-1e20})", R"({"id":1e20})",
                             R"({"id":5,"groups":[{"id":1},5]})", R"({"id":5,"groups":"x"})",
                             R"({"id":5,"icon":[]})"})
    {
        Member member;
        EXPECT_FALSE(Read(text, member, "member")) << text;
    }
}

TEST(MemberRecord, ConvertsNumbersAndFlags)
{
    Member member;
    // Fractions are cut toward zero: 5.7 gives 5 and 2.9 gives 2. 4294967295 is the largest value
    // that 32 unsigned bits hold, so it must arrive whole.
    ASSERT_TRUE(Read(
        R"({"id":5.7,"has_camera":256,"has_microphone":2,"has_demonstration":0,"deleted":true,"order":2.9,"state":true,"max_input_bitrate":4294967295})",
        member, "member"));
    EXPECT_EQ(member.id, 5);
    EXPECT_FALSE(member.has_camera); // read as 8 bits: 256 is 0
    EXPECT_TRUE(member.has_microphone);
    EXPECT_FALSE(member.has_demonstration);
    EXPECT_TRUE(member.deleted);
    EXPECT_EQ(member.order, 2u);
    // true counts as the number 1, which is the value of Offline.
    EXPECT_EQ(member.state, MemberState::Offline);
    EXPECT_EQ(member.max_input_bitrate, 4294967295u);
}

TEST(MemberRecord, ReadsGroupListsAndSkipsUnreadableGroups)
{
    Member member;
    // null stands for an empty list and logs nothing. The same member is used for all three
    // successful reads, so its groups add up: 0, then 1, then 3.
    ASSERT_TRUE(Read(R"({"id":5,"groups":null})", member, "member"));
    EXPECT_TRUE(member.groups.empty());

    // The trailing 1 expects a log line although the read succeeds: the group whose id is a string
    // is left out and logs its own line, while the group with id 2 stays.
    ASSERT_TRUE(Read(R"({"id":5,"groups":[{"id":"x"},{"id":2}]})", member, "member", 1));
    ASSERT_EQ(member.groups.size(), 1u);
    EXPECT_EQ(member.groups[0].id, 2);

    // Appended after what the record holds; an object's values come in key order.
    ASSERT_TRUE(Read(R"({"id":5,"groups":{"b":{"id":4},"a":{"id":3}}})", member, "member"));
    // One group is left from the read before and two are added. The default nlohmann object is a
    // std::map, so "a" (id 3) comes ahead of "b" (id 4) although the text has them the other way
    // round.
    ASSERT_EQ(member.groups.size(), 3u);
    EXPECT_EQ(member.groups[1].id, 3);
    EXPECT_EQ(member.groups[2].id, 4);

    // A member that fails on a later key logs its own line only, not its groups'.
    Member failing;
    EXPECT_FALSE(Read(R"({"id":5,"groups":[{"id":"x"}],"avatar":1})", failing, "member"));
}

TEST(MemberRecord, OverwritesOnlyTheKeysPresent)
{
    // The starting values differ from those of a default Member, so a Parse that reset absent keys
    // would show up below.
    Member member(1, MemberState::Online, "l", "n", "7", {});
    member.has_camera = true;
    ASSERT_TRUE(Read(R"({"id":2,"name":"m","unreaded_count":5})", member, "member"));
    EXPECT_EQ(member.id, 2);
    EXPECT_EQ(member.name, "m");
    EXPECT_EQ(member.login, "l");
    EXPECT_EQ(member.state, MemberState::Online);
    EXPECT_TRUE(member.has_camera);
    // The key was in the text, yet the count keeps its initial 0, because Parse does not take this
    // field from received data.
    EXPECT_EQ(member.unreaded_count, 0u);
}

TEST(MemberRecord, UnreadCountStaysLocal)
{
    Member member(5, "Ann");
    member.unreaded_count = 9;
    const std::string text = member.Serialize();
    // The shorter "unread" would match the key spelled either unread_count or unreaded_count.
    EXPECT_EQ(text.find("unread"), std::string::npos);
    Member copy = member;
    EXPECT_EQ(copy.unreaded_count, 9u);
    Member fresh;
    ASSERT_TRUE(Read(text, fresh, "member"));
    EXPECT_EQ(fresh.unreaded_count, 0u);
}

TEST(MemberRecord, TypeZeroReadsBackAsUser)
{
    Member member(5);
    member.type = static_cast<MemberType>(0);
    Member fresh;
    ASSERT_TRUE(Read(member.Serialize(), fresh, "member"));
    // A new Member already starts as User, so this holds whether a zero type is left out of the
    // text or turned into User on reading.
    EXPECT_EQ(fresh.type, MemberType::User);
}

TEST(MemberRecord, ConstructorsFillTheirFields)
{
    // A string literal converts to bool by a standard conversion, which C++ ranks above building a
    // string object. With a name and a flag constructor side by side, this call could therefore
    // end up setting the flag, so both the name and the flag are checked.
    const Member by_name(5, "Ann");
    EXPECT_EQ(by_name.name, "Ann");
    EXPECT_FALSE(by_name.deleted);
    const Member by_flag(5, true);
    EXPECT_TRUE(by_flag.deleted);
    EXPECT_TRUE(by_flag.name.empty());
    const Member store(1, MemberState::Online, "l", "n", "7", {Group(2, false)}, MemberRole::Moderator);
    EXPECT_EQ(store.type, MemberType::User);
    EXPECT_EQ(store.grants, MemberRole::Moderator);
    ASSERT_EQ(store.groups.size(), 1u);
}

// ---- Group -------------------------------------------------------------------------

TEST(GroupRecord, ReadsIdAloneWithUnsetMarkers)
{
    Group group;
    ASSERT_TRUE(Read(R"({"id":4})", group, "group"));
    EXPECT_EQ(group.id, 4);
    // -1 marks a parent, owner or level that is not set, which keeps 0 apart as a value of its
    // own: a parent_id of 0 in the text is read as 0 in ConvertsNumbersAndKeepsTheFoldedMark.
    EXPECT_EQ(group.parent_id, -1);
    EXPECT_EQ(group.owner_id, -1);
    EXPECT_EQ(group.level, -1);
    EXPECT_EQ(group.grants, 0u);
}

TEST(GroupRecord, RefusesMissingIdAndWrongTypes)
{
    // parent_id refuses true, although grants accepts it as 1 in the next test: a boolean is no
    // number for an id. A null password is refused too, not read as an empty one.
    for (const char* text : {R"({"id":4,"parent_id":true})", R"({"id":4,"tag":5})", R"({"tag":"x"})",
                             R"({"id":4,"level":1e20})", R"({"id":4,"password":null})",
                             R"({"id":4,"deleted":"1"})"})
    {
        Group group;
        EXPECT_FALSE(Read(text, group, "group")) << text;
    }
}

TEST(GroupRecord, ConvertsNumbersAndKeepsTheFoldedMark)
{
    Group group;
    group.rolled = true;
    // The level is cut toward zero, so -2.7 gives -2 and not -3. 513 is 2 * 256 + 1, so its low
    // byte is 1 and the flag is set. rolled is absent from the text and must keep the value set
    // above.
    ASSERT_TRUE(Read(R"({"id":4,"level":-2.7,"grants":true,"deleted":513,"parent_id":0})", group, "group"));
    EXPECT_EQ(group.level, -2);
    EXPECT_EQ(group.grants, 1u);
    EXPECT_TRUE(group.deleted);
    EXPECT_EQ(group.parent_id, 0);
    EXPECT_TRUE(group.rolled);

    Group fresh;
    ASSERT_TRUE(Read(Group(1, -1, "", "", -1, "", 0, -1, false).Serialize(), fresh, "group"));
    EXPECT_EQ(fresh.level, -1);
}

TEST(GroupRecord, EscapedPasswordReadsBackUnchanged)
{
    // Once C++ has read the literal, the password is p"a\ss/w. Serialize has to escape the quote,
    // which would otherwise end the JSON string early, and the backslash, since \s is no valid
    // JSON escape.
    const Group group("tag", "p\"a\\ss/w");
    Group fresh;
    ASSERT_TRUE(Read(group.Serialize(), fresh, "group"));
    EXPECT_EQ(fresh.password, "p\"a\\ss/w");
    EXPECT_EQ(fresh.tag, "tag");
}

// ---- Conference --------------------------------------------------------------------

TEST(ConferenceRecord, NeedsIdAndMembers)
{
    Conference conference;
    EXPECT_FALSE(Read(R"({"id":9})", conference, "conference"));
    EXPECT_FALSE(Read(R"({"members":[]})", conference, "conference"));
    Conference with_null;
    // null satisfies the required members key; leaving the key out, as in the first read above,
    // does not.
    ASSERT_TRUE(Read(R"({"id":9,"members":null})", with_null, "conference"));
    EXPECT_TRUE(with_null.members.empty());
}

TEST(ConferenceRecord, SkipsUnreadableMembers)
{
    Conference conference;
    ASSERT_TRUE(Read(R"({"id":9,"members":[{"id":1},{"id":"x"}]})", conference, "conference", 1));
    ASSERT_EQ(conference.members.size(), 1u);
    EXPECT_EQ(conference.members[0].id, 1);
    Conference failing;
    EXPECT_FALSE(Read(R"({"id":9,"members":[{"id":1},7]})", failing, "conference"));
    // The readable member with id 1 is not kept either: when the list fails on 7, none of it
    // reaches the record.
    EXPECT_TRUE(failing.members.empty());
}

TEST(ConferenceRecord, ConvertsFlagsAndTheWideDuration)
{
    Conference conference;
    // 256 is true here but false for has_camera of a Member: these flags are tested over 32 bits,
    // that one over 8.
    ASSERT_TRUE(Read(R"({"id":9,"members":[],"temp":256,"duration":7.9,"connect_members":1})", conference,
                     "conference"));
    EXPECT_TRUE(conference.temp);
    EXPECT_TRUE(conference.connect_members);
    EXPECT_EQ(conference.duration, 7u);

    Conference wide;
    // The low 32 bits of 2^40 are all zero, so a value cut to 32 bits would show up as 0.
    ASSERT_TRUE(Read(R"({"id":9,"members":[],"duration":1099511627776})", wide, "conference"));
    EXPECT_EQ(wide.duration, 1099511627776u); // 2^40: read as 64 bits, not cut to 32

    Conference wrapped;
    ASSERT_TRUE(Read(R"({"id":9,"members":[],"grants":4294967297,"temp":4294967296})", wrapped, "conference"));
    EXPECT_EQ(wrapped.grants, 1u); // the low 32 bits
    EXPECT_FALSE(wrapped.temp);    // a 32-bit flag: 2^32 keeps no bit set

    // An integer too wide for its field wraps, as above, but 1e20 is parsed as floating point and
    // lies outside the 64-bit range, so it is refused instead of wrapped.
    for (const char* text : {R"({"id":9,"members":[],"duration":1e20})", R"({"id":9,"members":[],"type":"x"})",
                             R"({"id":9,"members":[],"grants":-1e20})", R"({"id":9,"members":{"a":1}})"})
    {
        Conference bad;
        EXPECT_FALSE(Read(text, bad, "conference")) << text;
    }
}

TEST(ConferenceRecord, ClearKeepsTempAndLocalFieldsStayOffTheWire)
{
    Conference conference(1, "t", "n", "d", "f", 2, ConferenceType::Symmetric, 3, 4, {Member(1), Member(2), Member(3)},
                          true, true, true, false);
    conference.unreaded_count = 5;
    const std::string text = conference.Serialize();
    EXPECT_EQ(text.find("rolled"), std::string::npos);
    EXPECT_EQ(text.find("unread"), std::string::npos);

    Conference fresh;
    ASSERT_TRUE(Read(text, fresh, "conference"));
    EXPECT_EQ(fresh.unreaded_count, 0u);
    // The text carries no rolled key, so this true is the value a new Conference starts with.
    EXPECT_TRUE(fresh.rolled);

    conference.Clear();
    EXPECT_TRUE(conference.temp);
    EXPECT_TRUE(conference.rolled);
    EXPECT_TRUE(conference.members.empty());
    EXPECT_EQ(conference.id, 0);
    EXPECT_EQ(conference.unreaded_count, 0u);
    EXPECT_TRUE(conference.tag.empty());
    EXPECT_FALSE(conference.deleted);
}

TEST(ConferenceRecord, ComparesTagsByteForByte)
{
    // The argument type selects the constructor: a string_view fills the tag, an int64_t the id.
    const Conference conference(std::string_view("Team"));
    EXPECT_TRUE(conference == "Team");
    EXPECT_FALSE(conference == "team");
    EXPECT_EQ(Conference(int64_t{7}).id, 7);
    EXPECT_TRUE(Conference(7, true).deleted);
}

// ---- Message -----------------------------------------------------------------------

TEST(MessageRecord, NeedsAGuidString)
{
    Message message;
    ASSERT_TRUE(Read(R"({"guid":"g"})", message, "message"));
    EXPECT_EQ(message.guid, "g");
    EXPECT_EQ(message.dt, 0);
    EXPECT_EQ(message.status, MessageStatus::Undefined);
    // A number is not turned into a string for guid, and author_id refuses a boolean although
    // status accepts one in the next test.
    for (const char* text : {R"({"dt":5})", R"({"guid":7})", R"({"guid":"g","author_id":false})",
                             R"({"guid":"g","call_duration":1e20})", R"({"guid":"g","text":{}})"})
    {
        Message bad;
        EXPECT_FALSE(Read(text, bad, "message")) << text;
    }
}

TEST(MessageRecord, ConvertsNumbers)
{
    Message message;
    // 1.5e3 is floating point to the JSON parser yet gives exactly 1500, -7.5 is cut toward zero
    // to -7, and true becomes 1, the value of Created.
    ASSERT_TRUE(Read(R"({"guid":"g","status":true,"dt":1.5e3,"call_duration":-7.5,"type":14})", message, "message"));
    EXPECT_EQ(message.status, MessageStatus::Created);
    EXPECT_EQ(message.dt, 1500);
    EXPECT_EQ(message.call_duration, -7);
    EXPECT_EQ(message.type, MessageType::AnyAuthor);
}

TEST(MessageRecord, ChatTextReadsBackByteForByte)
{
    Message message;
    message.guid = "g\"\\";
    // The text is itself JSON. In this raw literal, \" and \n are two characters each, so
    // Serialize must escape their backslashes again; otherwise the \n would come back as a real
    // line break.
    message.text = R"({"type":"reply","guid":"x","reply_text":"a\"b","message":"Жж/\n"})";
    Message fresh;
    ASSERT_TRUE(Read(message.Serialize(), fresh, "message"));
    EXPECT_EQ(fresh.text, message.text);
    EXPECT_EQ(fresh.guid, message.guid);
}

TEST(MessageRecord, ComparesGuidsByteForByteAndClears)
{
    Message message("abc", 1, MessageType::Text, 1, "a", 1, "a", 2, "b", "", "", MessageStatus::Created, "t", 0,
                    CallResult::Undefined, "", "", "");
    EXPECT_TRUE(message == "abc");
    EXPECT_FALSE(message == "ABC");
    message.Clear();
    // guid is written even when empty, because Parse requires the key. The other fields are left
    // out once cleared.
    EXPECT_EQ(message.Serialize(), R"({"guid":""})");
}

// ---- Blob --------------------------------------------------------------------------

TEST(BlobRecord, ReadsIdAndFlags)
{
    Blob blob;
    ASSERT_TRUE(Read(R"({"id":5})", blob, "blob"));
    EXPECT_EQ(blob.owner_id, 0);
    // 2.5 is cut to 2, which is nonzero, and 257 is 256 + 1, which leaves 1 in the low byte.
    for (const char* value : {"true", "1", "2.5", "257"})
    {
        Blob flagged;
        ASSERT_TRUE(Read(std::string(R"({"id":1,"deleted":)") + value + "}", flagged, "blob")) << value;
        EXPECT_TRUE(flagged.deleted) << value;
    }
    // Read as an 8-bit value: 256 is 0.
    for (const char* value : {"false", "0", "0.5", "256"})
    {
        Blob flagged;
        ASSERT_TRUE(Read(std::string(R"({"id":1,"deleted":)") + value + "}", flagged, "blob")) << value;
        // 0.5 is cut to 0 before it is tested, so it counts as false.
        EXPECT_FALSE(flagged.deleted) << value;
    }
    for (const char* text : {R"({"id":"5"})", R"({"guid":"x"})", R"({"id":1,"deleted":"1"})",
                             R"({"id":1,"status":-1e20})"})
    {
        Blob bad;
        EXPECT_FALSE(Read(text, bad, "blob")) << text;
    }
}

TEST(BlobRecord, NoOwnerIsNotWrittenAndReadsBackAsTheDefault)
{
    Blob blob(7, -1, "g", BlobType::Undefined, BlobStatus::Undefined, BlobAction::Undefined, "", "", "", false);
    Blob fresh;
    ASSERT_TRUE(Read(blob.Serialize(), fresh, "blob"));
    // The owner -1 is missing from the text, so the reader cannot tell it from an owner never
    // given: -1 goes in and 0 comes out.
    EXPECT_EQ(fresh.owner_id, 0);
    EXPECT_EQ(fresh.guid, "g");
}

} // namespace
