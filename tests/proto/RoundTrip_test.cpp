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

#include "tests/proto/ProtoTestUtil.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace Proto;
using namespace tqtest::proto;
using nlohmann::json;

namespace
{

// A record test spends all these rounds on one type. The command tests share them among their
// kinds, so each of six kinds gets about 1,667 rounds and each of seven about 1,429.
constexpr int kRounds = 10000;

const char* const kPieces[] = {
    "a", "Z", "0", " ", "\"", "\\", "/", "\\/", "{", "}", "[", "]", ":", ",", "\x7f",
    "\xc3\xa9",         // é
    "\xd0\x96",         // Ж
    "\xe2\x82\xac",     // €
    "\xf0\x9f\x98\x80", // emoji, four bytes
    "\\u0000", "null", "true", "'",
};

Random MakeRandom(uint64_t seed)
{
    // Each test passes its own constant seed, 1 to 7, and owns its generator, so changing what one
    // test draws leaves the data of the others alone.
    return Random(seed, {kPieces, 200, 12});
}

// Record is deduced from the return type of `make`, so a test passes just the generator function.
// Each round goes from the filled record to text, through an independent JSON parser, into a new
// record, and then compares the two field by field.
template <class Record>
void RecordRoundTrip(Record (*make)(Random&), uint64_t seed)
{
    Random random = MakeRandom(seed);
    tqtest::LogCapture errors;
    for (int round = 0; round < kRounds; ++round)
    {
        const Record sent = make(random);
        const std::string text = sent.Serialize();
        json object;
        // A record has no command name around it, hence the empty second argument. The parsed
        // object is handed back for Parse, which takes an object and not text.
        ExpectStrictJson(text, {}, &object);
        // A new record each round matters: a field that Serialize leaves out must equal the
        // default here, and a value left from an earlier round could hide a difference.
        Record received;
        ASSERT_TRUE(received.Parse(object.get_ref<const json::object_t&>())) << text;
        Diff diff;
        Compare(diff, sent, received);
        // ASSERT stops at the first differing round, so one defect is reported once, with its
        // text, and not up to 10,000 times.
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

TEST(RoundTrip, LogonAndAccountCommands)
{
    Random r = MakeRandom(6);
    tqtest::LogCapture errors;
    // A fatal failure inside a called function ends only that function, so the loop has to ask for
    // it; otherwise the remaining rounds would still run.
    for (int round = 0; round < kRounds && !testing::Test::HasFatalFailure(); ++round)
    {
        switch (r.Below(6))
        {
        case 0:
            // C++ does not fix the order in which these arguments are evaluated, so the same seed
            // may fill the fields differently under another compiler. The test does not mind,
            // since each command is compared with its own copy and not with stored values.
            CommandRoundTrip(CONNECT_REQUEST::Command(r.Enum<CONNECT_REQUEST::ClientType>(),
                                                      r.Enum<CONNECT_REQUEST::ChannelType>(), r.Number<uint32_t>(),
                                                      r.Text(), r.Text(), r.Text(), r.Text()),
                             [](Diff& diff, const auto& a, const auto& b) {
                                 // TQ_FIELD is given just the field's name and takes `diff`, `a`
                                 // and `b` from the lambda, so these parameter names must stay. A
                                 // field added to a command has to be added here as well, or a
                                 // difference in it goes unnoticed.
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
            // The response has no action type of its own and uses the Action of
            // USER_UPDATE_REQUEST.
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
    Random r = MakeRandom(7);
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
            // from_dt is a full 64-bit unsigned number. Above 2^53 (9007199254740992) a double can
            // no longer hold every integer, so a value passed through one could come back changed.
            CommandRoundTrip(LOAD_MESSAGES::Command(r.Number<uint64_t>()),
                             [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(from_dt); });
            break;
        case 4:
        {
            // The braces around this case are required: without them the later labels would jump
            // past the initialization of `guids`, which does not compile. Text is a member
            // function and so needs the lambda, while RandomBlob and RandomMessage are passed
            // directly.
            const auto guids = RandomList(r, 3, [](Random& random) { return random.Text(); });
            CommandRoundTrip(LOAD_BLOBS::Command(guids),
                             [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(guids); });
            break;
        }
        case 5:
            CommandRoundTrip(DELIVERY_BLOBS::Command(RandomList(r, 3, RandomBlob)),
                             [](Diff& diff, const auto& a, const auto& b) {
                                 // The elements are whole records, so they go through CompareList,
                                 // unlike the plain strings of LOAD_BLOBS, which TQ_FIELD compares
                                 // as one value.
                                 CompareList(diff, "blobs.size", a.blobs, b.blobs);
                             });
            break;
        default:
            CommandRoundTrip(DELIVERY_MESSAGES::Command(RandomList(r, 3, RandomMessage)),
                             [](Diff& diff, const auto& a, const auto& b) {
                                 CompareList(diff, "messages.size", a.messages, b.messages);
                             });
            break;
        }
    }
    // This count covers the random rounds alone; ping comes after it and, having no fields to
    // compare, is checked outside the loop.
    EXPECT_EQ(errors.Count(), 0u);
    // ping is the one null payload; it is strict JSON too.
    ExpectStrictJson(PING::Command().Serialize(), "ping");
    EXPECT_TRUE(PING::Command().Parse(PING::Command().Serialize()));
}

} // namespace
