// Malformed, hostile and randomly damaged texts given to the conference, call, media and
// directory commands: nothing is thrown, the sanitizers stay quiet (this suite runs
// under ASan and UBSan), and every refusal logs exactly one "Error" line. The three
// payload-less commands refuse silently whatever is JSON but lacks their member, so for
// them only a text that is not JSON is logged.

#include "proto/CmdCallRequest.h"
#include "proto/CmdCallResponse.h"
#include "proto/CmdChangeContactState.h"
#include "proto/CmdChangeMemberState.h"
#include "proto/CmdConferenceUpdateRequest.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "proto/CmdConferencesList.h"
#include "proto/CmdConnectToConferenceRequest.h"
#include "proto/CmdConnectToConferenceResponse.h"
#include "proto/CmdContactList.h"
#include "proto/CmdContactsUpdate.h"
#include "proto/CmdCreateTempConference.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdDeviceParams.h"
#include "proto/CmdDisconnectFromConference.h"
#include "proto/CmdGroupList.h"
#include "proto/CmdGroupUpdateRequest.h"
#include "proto/CmdGroupUpdateResponse.h"
#include "proto/CmdMediaAddressesList.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/CmdRendererConnect.h"
#include "proto/CmdRendererDisconnect.h"
#include "proto/CmdRequestMediaAddress.h"
#include "proto/CmdResolutionChange.h"
#include "proto/CmdScheduleConnect.h"
#include "proto/CmdSearchContact.h"
#include "proto/CmdSendConnectToConference.h"
#include "proto/CmdTurnSpeaker.h"
#include "proto/CmdWantSpeak.h"

#include "tests/proto/ProtoTestUtil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace Proto;
using namespace tqtest::proto;

namespace
{

// Table entry for one command under test: the shared CommandKind part plus what these tests need
// to feed it and to judge its logging. It has no constructor because MakeConf fills it by
// aggregate initialization, base part first, so adding a constructor or reordering the fields
// breaks that brace list.
struct ConfKind : CommandKind
{
    bool quiet = false;             // refuses silently unless the text is not JSON
    // Must not be empty: the prefix test takes front() and the mutation test draws an index modulo
    // size(). The first seed is also the one that gets truncated and extended, so its length sets
    // how many prefixes are tried.
    std::vector<std::string> seeds; // texts this command reads
};

// Ties a command type to its table entry. The flag defaults to false, so a new command is held to
// one logged line per refusal unless its entry passes true, as the three payload-less ones do.
template <class Command>
ConfKind MakeConf(std::string_view name, std::vector<std::string> seeds, bool quiet = false)
{
    // The first initializer fills the CommandKind base and the next two fill quiet and seeds in
    // declaration order.
    return {KindOf<Command>(name), quiet, std::move(seeds)};
}

// Shared by the conference, member-state and contact-list seeds. The quotes inside the display
// name put escape sequences into the serialized text, so damage can land on a backslash or split
// an escape.
const Member kAnn(5, MemberState::Online, "ann", "Ann \"A\"", "+1/2", {Group(1, false), Group(2, true)}, 6144);

// Builds the whole table afresh on each call and returns it by value. The range-for loops below
// keep that temporary alive for their duration, whereas code that holds references into it
// elsewhere needs a named copy. A new command gets coverage from the generic tests just by gaining
// an entry here.
std::vector<ConfKind> ConfKinds()
{
    // One fully filled member and one with just an id, so the nested list holds both a rich and a
    // sparse record.
    const Conference team(9, "team", "Team", "d", "Bo", 7, ConferenceType::Symmetric, 3, 3600, {kAnn, Member(6)},
                          true, false, false, true);
    // Most seeds come from Serialize, so they follow the writer's format; the others are literals,
    // among them the null payloads. Several use edge values such as 4294967295, 65535 and
    // 18446744073709551615, the largest 32-, 16- and 64-bit unsigned numbers, which must still be
    // read. Where a command accepts differing shapes, as member_action does with "action" or
    // "result", there is a seed for each.
    return {
        MakeConf<CONNECT_TO_CONFERENCE_REQUEST::Command>(
            CONNECT_TO_CONFERENCE_REQUEST::NAME,
            {CONNECT_TO_CONFERENCE_REQUEST::Command("abc", false, true, true, false).Serialize(),
             CONNECT_TO_CONFERENCE_REQUEST::Command("a\"b", true, true, true, true).Serialize()}),
        MakeConf<CONNECT_TO_CONFERENCE_RESPONSE::Command>(
            CONNECT_TO_CONFERENCE_RESPONSE::NAME,
            {R"({"connect_to_conference_response":{"result":2}})",
             R"({"connect_to_conference_response":{"result":1,"grants":3,"id":15,"founder_id":7,"tag":"abc","name":"N","temp":1}})"}),
        MakeConf<DISCONNECT_FROM_CONFERENCE::Command>(DISCONNECT_FROM_CONFERENCE::NAME,
                                                  {R"({"disconnect_from_conference":null})"}, true),
        MakeConf<DEVICE_PARAMS::Command>(DEVICE_PARAMS::NAME,
                                     {DEVICE_PARAMS::Command(1, 2, DeviceType::Camera, 0, "Cam", "m", Video::rHD,
                                                             Video::ColorSpace::I420)
                                          .Serialize()}),
        MakeConf<DEVICE_CONNECT::Command>(
            DEVICE_CONNECT::NAME,
            {DEVICE_CONNECT::Command().Serialize(),
             DEVICE_CONNECT::Command(DEVICE_CONNECT::ConnectType::Capturer, DeviceType::Camera, 4294967295u, -42,
                                     "m\"d", 1, 2, "10.0.0.1", 65535, "Cam\n1", 0xFFFFFFFFu,
                                     Video::ColorSpace::RGB32, Video::CodecType::VP8, Audio::CodecType::Opus, true,
                                     "00ff")
                 .Serialize()}),
        MakeConf<DEVICE_DISCONNECT::Command>(DEVICE_DISCONNECT::NAME,
                                         {DEVICE_DISCONNECT::Command(DeviceType::Microphone, 3, -5).Serialize()}),
        MakeConf<RENDERER_CONNECT::Command>(RENDERER_CONNECT::NAME, {RENDERER_CONNECT::Command(7, 8).Serialize()}),
        MakeConf<RENDERER_DISCONNECT::Command>(RENDERER_DISCONNECT::NAME,
                                           {RENDERER_DISCONNECT::Command(7, 4294967295u).Serialize()}),
        MakeConf<RESOLUTION_CHANGE::Command>(RESOLUTION_CHANGE::NAME,
                                         {RESOLUTION_CHANGE::Command(3, Video::rHD).Serialize()}),
        MakeConf<MICROPHONE_ACTIVE::Command>(
            MICROPHONE_ACTIVE::NAME,
            {MICROPHONE_ACTIVE::Command(MICROPHONE_ACTIVE::ActiveType::Speaking, 9, -3).Serialize()}),
        MakeConf<CALL_REQUEST::Command>(
            CALL_REQUEST::NAME,
            {CALL_REQUEST::Command("Ann", 0, 0, CALL_REQUEST::Type::Invocation, 0).Serialize(),
             CALL_REQUEST::Command("A\x01\"", -1, 7, CALL_REQUEST::Type::Cancel, 18446744073709551615u).Serialize()}),
        MakeConf<CALL_RESPONSE::Command>(CALL_RESPONSE::NAME,
                                     {CALL_RESPONSE::Command(42, 7, "", CALL_RESPONSE::Type::Accepted, 0).Serialize()}),
        MakeConf<CREATE_TEMP_CONFERENCE::Command>(CREATE_TEMP_CONFERENCE::NAME,
                                              {CREATE_TEMP_CONFERENCE::Command("ramestonic").Serialize()}),
        MakeConf<SEND_CONNECT_TO_CONFERENCE::Command>(
            SEND_CONNECT_TO_CONFERENCE::NAME, {SEND_CONNECT_TO_CONFERENCE::Command("abc", 42, 3, 1).Serialize()}),
        MakeConf<SCHEDULE_CONNECT::Command>(SCHEDULE_CONNECT::NAME,
                                        {SCHEDULE_CONNECT::Command("w", "Weekly", 3600).Serialize()}),
        MakeConf<CHANGE_MEMBER_STATE::Command>(CHANGE_MEMBER_STATE::NAME,
                                           {CHANGE_MEMBER_STATE::Command({kAnn, Member(6, MemberState::InConference)})
                                                .Serialize()}),
        MakeConf<MEMBER_ACTION::Command>(
            MEMBER_ACTION::NAME,
            {R"({"member_action":{"id":[12,34],"action":8}})", R"({"member_action":{"id":[12],"result":4}})",
             MEMBER_ACTION::Command(MEMBER_ACTION::Action::TurnCamera, MEMBER_ACTION::Result::Granted, 9, "Bo")
                 .Serialize()}),
        MakeConf<WANT_SPEAK::Command>(WANT_SPEAK::NAME, {WANT_SPEAK::Command(8, "Bo", true).Serialize()}),
        MakeConf<TURN_SPEAKER::Command>(TURN_SPEAKER::NAME, {R"({"turn_speaker":null})"}, true),
        MakeConf<CONTACT_LIST::Command>(
            CONTACT_LIST::NAME,
            {CONTACT_LIST::Command(CONTACT_LIST::SortType::ByNumber, true, {kAnn, Member(6, "Bo")}).Serialize()}),
        MakeConf<GROUP_LIST::Command>(
            GROUP_LIST::NAME,
            {GROUP_LIST::Command({Group(3, 0, "t", "Sales", 1, "p", 2, 1, false), Group(4, true)}).Serialize()}),
        MakeConf<CONFERENCES_LIST::Command>(CONFERENCES_LIST::NAME,
                                        {CONFERENCES_LIST::Command({team, Conference("x")}).Serialize()}),
        MakeConf<SEARCH_CONTACT::Command>(SEARCH_CONTACT::NAME,
                                      {SEARCH_CONTACT::Command(SEARCH_CONTACT::UPDATE_QUERY).Serialize()}),
        MakeConf<CONTACTS_UPDATE::Command>(CONTACTS_UPDATE::NAME,
                                       {CONTACTS_UPDATE::Command(CONTACTS_UPDATE::Action::Add, 42).Serialize()}),
        MakeConf<CHANGE_CONTACT_STATE::Command>(CHANGE_CONTACT_STATE::NAME,
                                            {CHANGE_CONTACT_STATE::Command(42, MemberState::Online).Serialize()}),
        MakeConf<CONFERENCE_UPDATE_REQUEST::Command>(
            CONFERENCE_UPDATE_REQUEST::NAME,
            {CONFERENCE_UPDATE_REQUEST::Command(CONFERENCE_UPDATE_REQUEST::Action::Create, team).Serialize()}),
        MakeConf<CONFERENCE_UPDATE_RESPONSE::Command>(
            CONFERENCE_UPDATE_RESPONSE::NAME,
            {CONFERENCE_UPDATE_RESPONSE::Command(17, CONFERENCE_UPDATE_RESPONSE::Result::Done).Serialize()}),
        MakeConf<GROUP_UPDATE_REQUEST::Command>(
            GROUP_UPDATE_REQUEST::NAME,
            {GROUP_UPDATE_REQUEST::Command(GROUP_UPDATE_REQUEST::Action::AddMe, Group("tag", "pw")).Serialize()}),
        MakeConf<GROUP_UPDATE_RESPONSE::Command>(
            GROUP_UPDATE_RESPONSE::NAME,
            {GROUP_UPDATE_RESPONSE::Command(4, GROUP_UPDATE_RESPONSE::Result::Undefined).Serialize()}),
        MakeConf<REQUEST_MEDIA_ADDRESSES::Command>(REQUEST_MEDIA_ADDRESSES::NAME,
                                               {R"({"request_media_addresses":null})"}, true),
        MakeConf<MEDIA_ADDRESSES_LIST::Command>(MEDIA_ADDRESSES_LIST::NAME,
                                            {MEDIA_ADDRESSES_LIST::Command({"rtp://h:5000", "rtp://[::1]:5002"})
                                                 .Serialize()}),
    };
}

// JSON as the commands read it: strict, one value, no NUL byte anywhere.
bool IsJson(std::string_view text)
{
    // The NUL search has to come first because the JSON library takes a NUL byte for the end of
    // input: a valid object followed by NUL and "]]" would pass accept() alone. accept() reports
    // failure through its return value, so malformed text raises no exception here.
    return text.find('\0') == std::string_view::npos && nlohmann::json::accept(text.begin(), text.end());
}

// A refused text logs one line; a silent command's JSON text none.
size_t LinesForRefusal(const ConfKind& kind, std::string_view text)
{
    // The && binds before the ?:, so zero needs both conditions. For turn_speaker, "{}" gives 0
    // and "{" gives 1; for want_speak both give 1.
    return kind.quiet && IsJson(text) ? 0u : 1u;
}

// Checks one refusal for both outcome and log count. It uses EXPECT, not ASSERT, so a failing text
// doesn't hide the ones after it, and the signature suits ForEachPayload, which takes it as a
// callback.
void ExpectConfRefused(const ConfKind& kind, std::string_view text)
{
    const auto [ok, lines] = Attempt(kind, text);
    // Cut to 160 characters because some texts here run to a megabyte; substr(0, ...) is also
    // valid on the empty text.
    EXPECT_FALSE(ok) << kind.name << ": " << text.substr(0, 160);
    EXPECT_EQ(lines, LinesForRefusal(kind, text)) << kind.name << ": " << text.substr(0, 160);
}

// Baseline for the other tests: a seed that was refused even when intact would make the refusal of
// its prefixes and mutations meaningless. Run this first when a table entry changes.
TEST(ConferencingHostile, SeedsAreRead)
{
    for (const auto& kind : ConfKinds())
    {
        for (const auto& seed : kind.seeds)
        {
            const auto [ok, lines] = Attempt(kind, seed);
            EXPECT_TRUE(ok) << kind.name << ": " << seed;
            EXPECT_EQ(lines, 0u) << kind.name << ": " << seed;
        }
    }
}

// Since none of these texts is JSON, the quiet commands must log a line here too, just like the
// others.
TEST(ConferencingHostile, TextsThatAreNotJsonAreRefusedWithOneLine)
{
    // Covers broken syntax, numbers too large for a double, a raw control character, and bad
    // Unicode: a stray byte, an overlong NUL, an encoded surrogate and a lone surrogate escape.
    // Texts with a NUL need an explicit length, because the plain constructor would stop at that
    // byte; the last one is seven characters plus the NUL, hence 8.
    const std::string garbage[] = {
        "", " ", "{", "}", "nul", "{\"a\":1,}", "{\"a\":1}/*c*/", "{\"a\":1} {}", "{'a':1}", "{\"a\":01}",
        "{\"a\":1e400}", "{\"a\":-1e400}", "{\"a\":NaN}", "{\"a\":\"\xff\"}", "{\"a\":\"\xc0\x80\"}",
        "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\\ud800\"}", "{\"a\":\"\\u12\"}", "{\"a\":\"tab\there\"}",
        std::string("{\"a\":\"\0\"}", 8), std::string("{\"a\":1}\0", 8),
    };
    for (const auto& kind : ConfKinds())
    {
        for (const auto& text : garbage)
            ExpectConfRefused(kind, text);
        // The command's own payload-less frame, and every proper prefix of a seed.
        ExpectConfRefused(kind, "{\"" + kind.name + "\"}");
        const auto& seed = kind.seeds.front();
        // Adding to length instead of subtracting from size() avoids unsigned wrap-around on an
        // empty seed. The prefixes are views into the seed, so nothing is copied per step.
        for (size_t length = 0; length + 1 < seed.size(); ++length)
            ExpectConfRefused(kind, std::string_view(seed).substr(0, length));
        // A seed followed by a NUL byte, or by anything but white space.
        ExpectConfRefused(kind, seed + std::string(1, '\0') + "]]");
        // Guards against a reader that stops after the first complete value and ignores what
        // follows.
        ExpectConfRefused(kind, seed + "x");
        // The counterpart to the refusals above: JSON permits white space after the value, so
        // strictness must not go that far. This calls parse directly, so log lines are not
        // counted.
        EXPECT_TRUE(kind.parse(seed + " \t\r\n")) << kind.name;
    }
}

// These texts are all valid JSON, so here the quiet commands must refuse with no line at all while
// the others log one.
TEST(ConferencingHostile, JsonWithoutTheCommandIsRefused)
{
    for (const auto& kind : ConfKinds())
    {
        // JSON keys are case-sensitive, so the upper-case spelling must not be taken for the
        // command.
        const std::string upper = Upper(kind.name);
        // The name appears as a bare string, inside arrays, with a trailing space and one level
        // too deep; just an exact key of the top-level object may count. The last text is 5000
        // nested arrays, valid but with no object to look in.
        const std::string texts[] = {
            "null", "true", "42", "\"" + kind.name + "\"", "[\"" + kind.name + "\"]",
            "[{\"" + kind.name + "\":{}}]", "{}", "{\"" + upper + "\":{}}", "{\"" + kind.name + " \":{}}",
            "{\"x\":{\"" + kind.name + "\":{}}}", Repeat(5000, "[") + Repeat(5000, "]"),
        };
        for (const auto& text : texts)
            ExpectConfRefused(kind, text);
    }
}

// The command is present but its payload has a wrong type, an out-of-range number or extreme size
// or depth. None of the commands listed is a quiet one, so each case expects exactly one logged
// line.
TEST(ConferencingHostile, HostileMembersAreRefused)
{
    // Balanced, hence valid JSON, but 50000 levels deep: code that walked it recursively could
    // exhaust the stack.
    const std::string deep = Repeat(50000, "[") + Repeat(50000, "]");
    // A string of 1048576 characters plus its two quotes.
    const std::string big = "\"" + std::string(1 << 20, 'x') + "\"";
    struct Case
    {
        // Spelled as in the table's names, since the case is paired with its entry by this text.
        const char* command;
        std::string payload;
    };
    // Numbers sit just or far outside their range: 1.8446744073709552e19 is 2 to the 64th, one
    // above the largest 64-bit unsigned value. Some lists put a bad element after good ones, so a
    // valid start must not save the whole. big.substr(0, 100) keeps the opening quote and 99
    // characters; the literal after it supplies the closing quote.
    const Case cases[] = {
        {"device_connect", R"({"secure_key":)" + deep + "}"},
        {"device_connect", R"({"port":1e300})"},
        {"device_connect", R"({"resolution":-1e300})"},
        {"device_connect", R"({"client_id":99999999999999999999})"},
        {"device_connect", R"({"address":)" + big.substr(0, 100) + R"(","port":{}})"},
        {"device_params", R"({"name":)" + big + R"(,"metadata":7})"},
        {"call_request", R"({"time_limit":1.8446744073709552e19})"},
        {"conference_update_response", R"({"id":-1e19,"result":1})"},
        {"want_speak", R"({"is_speak":1e20})"},
        {"member_action", "{\"id\":" + deep + "}"},
        {"member_action", R"({"id":[1,2,3,[4]]})"},
        {"member_action", R"({"id":[],"actor_name":{"a":"b"}})"},
        {"change_member_state", "[" + deep + "]"},
        {"change_member_state", R"([{"id":1},{"id":2},"x"])"},
        {"contact_list", R"({"members":[{"id":1}],"sort_type":null})"},
        {"contact_list", R"({"show_numbers":1e20,"members":[]})"},
        {"contact_list", R"({"members":)" + deep + "}"},
        {"group_list", deep},
        {"conferences_list", R"([{"id":1,"members":[]},null])"},
        {"conference_update_request", R"({"action":1,"conference":)" + deep + "}"},
        {"conference_update_request", R"({"action":1,"conference":{"id":1,"members":5}})"},
        {"group_update_request", R"({"action":4,"group":{"id":"1"}})"},
        {"media_addresses_list", "[" + big + ",null]"},
        {"media_addresses_list", deep},
        {"schedule_connect", R"({"tag":"\ud83d\ude00","time_limit":-0.5,"name":false})"},
    };
    ForEachPayload(ConfKinds(), cases, ExpectConfRefused);
}

// Seeds with random damage: nothing throws, and a refused text logs exactly one line
// (a read text may log one per record it skips).
TEST(ConferencingHostile, MutatedTextsNeverThrowAndLogOneLinePerRefusal)
{
    // Some fragments break the syntax, others can leave valid JSON with a changed type or range,
    // such as 4294967296, one above the 32-bit maximum. The last needs its explicit length, or the
    // view would be empty.
    static constexpr std::string_view inserts[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", "null", "true",
                                                   "-", "0.5", "1e400", "99999999999999999999", "4294967296", "-1",
                                                   "\xff", "\xed\xa0\x80", "\\u0000", "{\"id\":1}", "{\"id\":\"x\"}",
                                                   "[[[[[[[[", "\"members\":", "\"id\":[", std::string_view("\0", 1)};
    // A fixed seed repeats the same draws on each run, so a failure can be reproduced. Adding or
    // reordering commands, seeds or inserts changes which texts are generated.
    std::mt19937 random(17);
    // Built once, outside the loop, because the table is costly to rebuild 50000 times and kind
    // refers into it.
    const auto kinds = ConfKinds();
    size_t refused = 0;
    size_t read = 0;
    for (int round = 0; round < 50000; ++round)
    {
        const auto& kind = kinds[random() % kinds.size()];
        // A copy, because Mutate edits the text in place and the seed is needed intact in later
        // rounds.
        std::string text = kind.seeds[random() % kind.seeds.size()];
        Mutate(text, random, inserts);
        const auto [ok, lines] = Attempt(kind, text);
        if (ok)
        {
            ++read;
            continue;
        }
        ++refused;
        // ASSERT stops at the first mismatch, as one faulty command could otherwise flood the
        // output over thousands of rounds. The text is printed whole so it can be replayed.
        ASSERT_EQ(lines, LinesForRefusal(kind, text)) << kind.name << ": " << text;
    }
    // Both outcomes are well represented.
    EXPECT_GT(refused, 25000u);
    // The two counts add up to 50000, so together the limits hold read between 1001 and 24999.
    // Damage that became too mild or too destructive would fail here instead of quietly testing
    // one path.
    EXPECT_GT(read, 1000u);
}

} // namespace
