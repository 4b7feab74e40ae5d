// Randomly filled records and commands (control bytes, quotes, slashes, UTF-8, extreme
// numbers, empty and long lists) survive Serialize then Parse unchanged, and every text
// with a payload is strict JSON with the command as its one member.

#include "proto/Blob.h"
#include "proto/CmdChangeServer.h"
#include "proto/CmdConnectRequest.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CmdDeliveryBlobs.h"
#include "proto/CmdDeliveryMessages.h"
#include "proto/CmdDisconnect.h"
#include "proto/CmdLoadBlobs.h"
#include "proto/CmdLoadMessages.h"
#include "proto/CmdPing.h"
#include "proto/CmdSSONegotiateRequest.h"
#include "proto/CmdSSONegotiateResponse.h"
#include "proto/CmdSetMaxBitrate.h"
#include "proto/CmdUpdateGrants.h"
#include "proto/CmdUserUpdateRequest.h"
#include "proto/CmdUserUpdateResponse.h"
#include "proto/Conference.h"
#include "proto/Group.h"
#include "proto/Member.h"
#include "proto/Message.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Proto;
using nlohmann::json;

namespace
{

constexpr int kRounds = 10000;

class Random
{
public:
    explicit Random(uint64_t seed) : rng_(seed) {}

    std::string Text()
    {
        static const char* const pieces[] = {
            "a", "Z", "0", " ", "\"", "\\", "/", "\\/", "{", "}", "[", "]", ":", ",", "\x7f",
            "\xc3\xa9",         // é
            "\xd0\x96",         // Ж
            "\xe2\x82\xac",     // €
            "\xf0\x9f\x98\x80", // emoji, four bytes
            "\\u0000", "null", "true", "'",
        };
        std::string text;
        const auto length = Below(8) == 0 ? Below(200) : Below(12);
        for (size_t i = 0; i < length; ++i)
        {
            if (Below(6) == 0)
                text += static_cast<char>(Below(32)); // a control byte, NUL included
            else
                text += pieces[Below(std::size(pieces))];
        }
        return text;
    }

    template <class T>
    T Number()
    {
        using Limits = std::numeric_limits<T>;
        switch (Below(6))
        {
        case 0:
            return Limits::min();
        case 1:
            return Limits::max();
        case 2:
            return T{};
        case 3:
            return static_cast<T>(Below(3)) - static_cast<T>(Limits::is_signed ? 1 : 0);
        default:
            return static_cast<T>(rng_());
        }
    }

    template <class E>
    E Enum()
    {
        return static_cast<E>(Number<std::underlying_type_t<E>>());
    }

    bool Flag() { return Below(2) == 1; }
    size_t Below(size_t bound) { return static_cast<size_t>(rng_() % bound); }

private:
    std::mt19937_64 rng_;
};

// ---- generators ----------------------------------------------------------------------

Group RandomGroup(Random& r)
{
    return Group(r.Number<int64_t>(), r.Below(3) == 0 ? -1 : r.Number<int64_t>(), r.Text(), r.Text(),
                 r.Below(3) == 0 ? -1 : r.Number<int64_t>(), r.Text(), r.Number<uint32_t>(),
                 r.Below(3) == 0 ? -1 : r.Number<int32_t>(), r.Flag());
}

std::vector<Group> RandomGroups(Random& r)
{
    std::vector<Group> groups(r.Below(4));
    for (auto& group : groups)
        group = RandomGroup(r);
    return groups;
}

Member RandomMember(Random& r)
{
    return Member(r.Number<int64_t>(), r.Enum<MemberType>(), r.Enum<MemberState>(), r.Text(), r.Text(), r.Text(),
                  RandomGroups(r), r.Text(), r.Text(), r.Number<uint32_t>(), r.Number<uint32_t>(), r.Flag(), r.Flag(),
                  r.Flag(), r.Number<uint32_t>(), r.Flag());
}

Conference RandomConference(Random& r)
{
    std::vector<Member> members(r.Below(4));
    for (auto& member : members)
        member = RandomMember(r);
    return Conference(r.Number<int64_t>(), r.Text(), r.Text(), r.Text(), r.Text(), r.Number<int64_t>(),
                      r.Enum<ConferenceType>(), r.Number<uint32_t>(), r.Number<uint64_t>(), members, r.Flag(),
                      r.Flag(), r.Flag(), true);
}

Message RandomMessage(Random& r)
{
    return Message(r.Text(), r.Number<int64_t>(), r.Enum<MessageType>(), r.Number<int64_t>(), r.Text(),
                   r.Number<int64_t>(), r.Text(), r.Number<int64_t>(), r.Text(), r.Text(), r.Text(),
                   r.Enum<MessageStatus>(), r.Text(), r.Number<int32_t>(), r.Enum<CallResult>(), r.Text(), r.Text(),
                   r.Text());
}

Blob RandomBlob(Random& r)
{
    return Blob(r.Number<int64_t>(), r.Below(3) == 0 ? -1 : r.Number<int64_t>(), r.Text(), r.Enum<BlobType>(),
                r.Enum<BlobStatus>(), r.Enum<BlobAction>(), r.Text(), r.Text(), r.Text(), r.Flag());
}

// ---- comparison ----------------------------------------------------------------------

// Collects the names of the fields that differ.
class Diff
{
public:
    template <class T>
    void Field(const char* name, const T& a, const T& b)
    {
        if (!(a == b))
            differences_ << name << ' ';
    }
    std::string Text() const { return differences_.str(); }
    bool Same() const { return differences_.str().empty(); }

private:
    std::ostringstream differences_;
};

#define TQ_FIELD(x) diff.Field(#x, a.x, b.x)

void Compare(Diff& diff, const Group& a, const Group& b)
{
    TQ_FIELD(id), TQ_FIELD(parent_id), TQ_FIELD(tag), TQ_FIELD(name), TQ_FIELD(owner_id), TQ_FIELD(password);
    TQ_FIELD(grants), TQ_FIELD(level), TQ_FIELD(deleted), TQ_FIELD(rolled);
}

void Compare(Diff& diff, const Member& a, const Member& b)
{
    TQ_FIELD(id), TQ_FIELD(state), TQ_FIELD(login), TQ_FIELD(name), TQ_FIELD(number), TQ_FIELD(icon);
    TQ_FIELD(avatar), TQ_FIELD(max_input_bitrate), TQ_FIELD(order), TQ_FIELD(has_camera), TQ_FIELD(has_microphone);
    TQ_FIELD(has_demonstration), TQ_FIELD(grants), TQ_FIELD(deleted);
    // A type of 0 is not written and reads back as the default, User.
    const MemberType expected = a.type == MemberType{} ? MemberType::User : a.type;
    diff.Field("type", expected, b.type);
    diff.Field("groups.size", a.groups.size(), b.groups.size());
    for (size_t i = 0; i < std::min(a.groups.size(), b.groups.size()); ++i)
        Compare(diff, a.groups[i], b.groups[i]);
}

void Compare(Diff& diff, const Conference& a, const Conference& b)
{
    TQ_FIELD(id), TQ_FIELD(tag), TQ_FIELD(name), TQ_FIELD(descr), TQ_FIELD(founder), TQ_FIELD(founder_id);
    TQ_FIELD(type), TQ_FIELD(grants), TQ_FIELD(duration), TQ_FIELD(connect_members), TQ_FIELD(temp);
    TQ_FIELD(deleted), TQ_FIELD(rolled);
    diff.Field("members.size", a.members.size(), b.members.size());
    for (size_t i = 0; i < std::min(a.members.size(), b.members.size()); ++i)
        Compare(diff, a.members[i], b.members[i]);
}

void Compare(Diff& diff, const Message& a, const Message& b)
{
    TQ_FIELD(guid), TQ_FIELD(dt), TQ_FIELD(type), TQ_FIELD(author_id), TQ_FIELD(author_name), TQ_FIELD(sender_id);
    TQ_FIELD(sender_name), TQ_FIELD(subscriber_id), TQ_FIELD(subscriber_name), TQ_FIELD(conference_tag);
    TQ_FIELD(conference_name), TQ_FIELD(status), TQ_FIELD(text), TQ_FIELD(call_duration), TQ_FIELD(call_result);
    TQ_FIELD(preview), TQ_FIELD(data), TQ_FIELD(url);
}

void Compare(Diff& diff, const Blob& a, const Blob& b)
{
    TQ_FIELD(id), TQ_FIELD(guid), TQ_FIELD(type), TQ_FIELD(status), TQ_FIELD(action), TQ_FIELD(data), TQ_FIELD(name);
    TQ_FIELD(description), TQ_FIELD(deleted);
    // No owner (-1) is not written and reads back as the default 0.
    diff.Field("owner_id", a.owner_id == -1 ? int64_t{0} : a.owner_id, b.owner_id);
}

// ---- checks --------------------------------------------------------------------------

// The text is strict JSON without raw control bytes; for a command, an object whose one
// member is the command's name.
void ExpectStrictJson(const std::string& text, std::string_view command = {}, json* out = nullptr)
{
    const bool raw_control = std::any_of(text.begin(), text.end(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    ASSERT_FALSE(raw_control) << text;
    json parsed;
    ASSERT_NO_THROW(parsed = json::parse(text)) << text;
    ASSERT_TRUE(parsed.is_object()) << text;
    if (!command.empty())
    {
        ASSERT_EQ(parsed.size(), 1u) << text;
        ASSERT_TRUE(parsed.contains(command)) << text;
    }
    if (out != nullptr)
        *out = std::move(parsed);
}

template <class Record>
void RecordRoundTrip(Record (*make)(Random&), uint64_t seed)
{
    Random random(seed);
    tqtest::LogCapture errors;
    for (int round = 0; round < kRounds; ++round)
    {
        const Record sent = make(random);
        const std::string text = sent.Serialize();
        json object;
        ExpectStrictJson(text, {}, &object);
        Record received;
        ASSERT_TRUE(received.Parse(object.get_ref<const json::object_t&>())) << text;
        Diff diff;
        Compare(diff, sent, received);
        ASSERT_TRUE(diff.Same()) << "round " << round << ": " << diff.Text() << "\n" << text;
    }
    EXPECT_EQ(errors.Count(), 0u);
}

TEST(RoundTrip, Groups)
{
    RecordRoundTrip(&RandomGroup, 1);
}

TEST(RoundTrip, Members)
{
    RecordRoundTrip(&RandomMember, 2);
}

TEST(RoundTrip, Conferences)
{
    RecordRoundTrip(&RandomConference, 3);
}

TEST(RoundTrip, Messages)
{
    RecordRoundTrip(&RandomMessage, 4);
}

TEST(RoundTrip, Blobs)
{
    RecordRoundTrip(&RandomBlob, 5);
}

// Writes `sent`, reads the text into a fresh command (Parse reads strict JSON only and
// needs the command's member) and hands both to `same`.
template <class Command, class Same>
void CommandRoundTrip(const Command& sent, Same&& same)
{
    const std::string text = sent.Serialize();
    const bool raw_control = std::any_of(text.begin(), text.end(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    ASSERT_FALSE(raw_control) << text;
    Command received;
    ASSERT_TRUE(received.Parse(text)) << text;
    Diff diff;
    same(diff, sent, received);
    ASSERT_TRUE(diff.Same()) << diff.Text() << "\n" << text;
}

TEST(RoundTrip, LogonAndAccountCommands)
{
    Random r(6);
    tqtest::LogCapture errors;
    for (int round = 0; round < kRounds && !testing::Test::HasFatalFailure(); ++round)
    {
        switch (r.Below(6))
        {
        case 0:
            CommandRoundTrip(CONNECT_REQUEST::Command(r.Enum<CONNECT_REQUEST::ClientType>(),
                                                      r.Enum<CONNECT_REQUEST::ChannelType>(), r.Number<uint32_t>(),
                                                      r.Text(), r.Text(), r.Text(), r.Text()),
                             [](Diff& diff, const auto& a, const auto& b) {
                                 TQ_FIELD(client_type), TQ_FIELD(channel_type), TQ_FIELD(client_version);
                                 TQ_FIELD(system), TQ_FIELD(login), TQ_FIELD(password), TQ_FIELD(access_token);
                             });
            break;
        case 1:
            CommandRoundTrip(CONNECT_RESPONSE::Command(r.Enum<CONNECT_RESPONSE::Result>(), r.Number<uint32_t>(),
                                                       r.Number<int64_t>(), r.Number<int64_t>(), r.Text(), r.Text(),
                                                       r.Text(), r.Text(), r.Text(), r.Number<uint32_t>(),
                                                       r.Number<uint32_t>(), r.Number<uint32_t>()),
                             [](Diff& diff, const auto& a, const auto& b) {
                                 TQ_FIELD(result), TQ_FIELD(server_version), TQ_FIELD(id), TQ_FIELD(connection_id);
                                 TQ_FIELD(access_token), TQ_FIELD(redirect_url), TQ_FIELD(name), TQ_FIELD(secure_key);
                                 TQ_FIELD(server_name), TQ_FIELD(options), TQ_FIELD(grants);
                                 TQ_FIELD(max_output_bitrate);
                             });
            break;
        case 2:
            CommandRoundTrip(SSO_NEGOTIATE_REQUEST::Command(r.Number<uint32_t>(), r.Text(), r.Text()),
                             [](Diff& diff, const auto& a, const auto& b) {
                                 TQ_FIELD(step), TQ_FIELD(spn), TQ_FIELD(in_token_b64);
                             });
            break;
        case 3:
            CommandRoundTrip(SSO_NEGOTIATE_RESPONSE::Command(r.Enum<SSO_NEGOTIATE_RESPONSE::SSOStatus>(), r.Text(),
                                                             r.Text(), r.Text(), r.Number<uint32_t>()),
                             [](Diff& diff, const auto& a, const auto& b) {
                                 TQ_FIELD(status), TQ_FIELD(out_token_b64), TQ_FIELD(user), TQ_FIELD(error);
                                 TQ_FIELD(err_code);
                             });
            break;
        case 4:
            CommandRoundTrip(USER_UPDATE_REQUEST::Command(r.Enum<USER_UPDATE_REQUEST::Action>(),
                                                          r.Number<int64_t>(), r.Text(), r.Text(), r.Text(), r.Text()),
                             [](Diff& diff, const auto& a, const auto& b) {
                                 TQ_FIELD(action), TQ_FIELD(id), TQ_FIELD(name), TQ_FIELD(avatar), TQ_FIELD(login);
                                 TQ_FIELD(password);
                             });
            break;
        default:
            CommandRoundTrip(USER_UPDATE_RESPONSE::Command(r.Enum<USER_UPDATE_REQUEST::Action>(),
                                                           r.Enum<USER_UPDATE_RESPONSE::Result>(), r.Number<int64_t>(),
                                                           r.Text()),
                             [](Diff& diff, const auto& a, const auto& b) {
                                 TQ_FIELD(action), TQ_FIELD(result), TQ_FIELD(user_id), TQ_FIELD(message);
                             });
            break;
        }
    }
    EXPECT_EQ(errors.Count(), 0u);
}

TEST(RoundTrip, SessionRightsAndListCommands)
{
    Random r(7);
    tqtest::LogCapture errors;
    for (int round = 0; round < kRounds && !testing::Test::HasFatalFailure(); ++round)
    {
        switch (r.Below(7))
        {
        case 0:
            CommandRoundTrip(CHANGE_SERVER::Command(r.Text()),
                             [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(url); });
            break;
        case 1:
            CommandRoundTrip(SET_MAX_BITRATE::Command(r.Number<uint32_t>()),
                             [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(bitrate); });
            break;
        case 2:
            CommandRoundTrip(UPDATE_GRANTS::Command(r.Number<uint32_t>()),
                             [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(grants); });
            break;
        case 3:
            CommandRoundTrip(LOAD_MESSAGES::Command(r.Number<uint64_t>()),
                             [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(from_dt); });
            break;
        case 4:
        {
            std::vector<std::string> guids(r.Below(4));
            for (auto& guid : guids)
                guid = r.Text();
            CommandRoundTrip(LOAD_BLOBS::Command(guids),
                             [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(guids); });
            break;
        }
        case 5:
        {
            std::vector<Blob> blobs(r.Below(4));
            for (auto& blob : blobs)
                blob = RandomBlob(r);
            CommandRoundTrip(DELIVERY_BLOBS::Command(blobs), [](Diff& diff, const auto& a, const auto& b) {
                diff.Field("blobs.size", a.blobs.size(), b.blobs.size());
                for (size_t i = 0; i < std::min(a.blobs.size(), b.blobs.size()); ++i)
                    Compare(diff, a.blobs[i], b.blobs[i]);
            });
            break;
        }
        default:
        {
            std::vector<Message> messages(r.Below(4));
            for (auto& message : messages)
                message = RandomMessage(r);
            CommandRoundTrip(DELIVERY_MESSAGES::Command(messages), [](Diff& diff, const auto& a, const auto& b) {
                diff.Field("messages.size", a.messages.size(), b.messages.size());
                for (size_t i = 0; i < std::min(a.messages.size(), b.messages.size()); ++i)
                    Compare(diff, a.messages[i], b.messages[i]);
            });
            break;
        }
        }
    }
    EXPECT_EQ(errors.Count(), 0u);
    // ping is the one null payload; it is strict JSON too.
    ExpectStrictJson(PING::Command().Serialize(), "ping");
    EXPECT_TRUE(PING::Command().Parse(PING::Command().Serialize()));
}

#undef TQ_FIELD

} // namespace
