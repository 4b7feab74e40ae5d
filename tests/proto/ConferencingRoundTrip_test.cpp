// Randomly filled conference, call, media and directory commands (control bytes, quotes,
// slashes, UTF-8, every number at its limits, empty and long lists, nested records)
// survive Serialize then Parse with every field equal, and every text with a payload is
// strict JSON whose one member is the command.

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

// Rounds are shared out among the cases of each test's switch, so a new case thins the others: if
// the draw is even, 10000 rounds give each of 8 branches about 1250 runs, but each of 11 only
// about 909.
constexpr int kConfRounds = 10000;

const char* const kFragments[] = {
    "a", "Z", "0", " ", "\"", "\\", "/", "\\/", "{", "}", "[", "]", ":", ",", "\x7f",
    "\xc3\xa9", "\xd0\x96", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\\u0000", "null", "'", "==UPDATE==",
};

Random MakeConfRandom(uint64_t seed)
{
    // The fragment table has static storage, so it outlives every generator made from it. Only the
    // seed differs between callers.
    return Random(seed, {kFragments, 100, 10});
}

// ---- the families ------------------------------------------------------------------------

TEST(ConferencingRoundTrip, ConferenceCallAndMembershipCommands)
{
    // The generator is local and seeded with a constant, so this test draws the same sequence
    // whether it runs alone or after the others. The draws written as arguments of one constructor
    // call may be evaluated in any order, though, so another compiler can give the same round
    // different field values.
    Random r = MakeConfRandom(21);
    // Declared before the loop so that one capture spans all the rounds. It is not cleared between
    // them, so an error line logged in any round still counts at the end.
    tqtest::LogCapture errors;
    // A fatal assertion inside a helper returns from that helper only, so the loop asks for fatal
    // failures itself. Without this check one broken command could repeat its report for thousands
    // of rounds. Non-fatal failures do not stop the loop.
    for (int round = 0; round < kConfRounds && !testing::Test::HasFatalFailure(); ++round)
    {
        // The bound must equal the number of branches, default included: 11 gives 0 to 10, and 10
        // lands in default. Adding a case 10 without raising the bound to 12 would leave default
        // unreachable.
        switch (r.Below(11))
        {
        case 0:
            // The lambda lists the fields to compare by hand, so a field added to the command goes
            // unchecked until it is named here as well as drawn. The macro works on the parameters
            // diff, a and b, so those names must stay, and it has to expand to an expression
            // because the uses are joined by commas.
            CommandRoundTrip(CONNECT_TO_CONFERENCE_REQUEST::Command(r.Text(), r.Flag(), r.Flag(), r.Flag(), r.Flag()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(tag), TQ_FIELD(connect_members), TQ_FIELD(has_camera), TQ_FIELD(has_microphone);
                          TQ_FIELD(has_demonstration);
                      });
            break;
        case 1:
            // The two texts and the two 64-bit ids are drawn separately. If the reader put the
            // name into the tag, the values would differ in nearly every round, where a shared
            // value would hide the mix-up.
            CommandRoundTrip(CONNECT_TO_CONFERENCE_RESPONSE::Command(r.Enum<CONNECT_TO_CONFERENCE_RESPONSE::Result>(),
                                                              r.Number<int64_t>(), r.Number<uint32_t>(),
                                                              r.Number<int64_t>(), r.Text(), r.Text(), r.Flag()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(result), TQ_FIELD(id), TQ_FIELD(grants), TQ_FIELD(founder_id), TQ_FIELD(tag);
                          TQ_FIELD(name), TQ_FIELD(temp);
                      });
            break;
        case 2:
            CommandRoundTrip(CALL_REQUEST::Command(r.Text(), r.Number<int64_t>(), r.Number<uint32_t>(),
                                            r.Enum<CALL_REQUEST::Type>(), r.Number<uint64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(name), TQ_FIELD(id), TQ_FIELD(connection_id), TQ_FIELD(type), TQ_FIELD(time_limit);
                      });
            break;
        case 3:
            // The same five fields as the call request, but this constructor takes the text third
            // instead of first, so the argument lists of the two cases cannot be swapped.
            CommandRoundTrip(CALL_RESPONSE::Command(r.Number<int64_t>(), r.Number<uint32_t>(), r.Text(),
                                             r.Enum<CALL_RESPONSE::Type>(), r.Number<uint64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(name), TQ_FIELD(id), TQ_FIELD(connection_id), TQ_FIELD(type), TQ_FIELD(time_limit);
                      });
            break;
        case 4:
            CommandRoundTrip(CREATE_TEMP_CONFERENCE::Command(r.Text()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(tag); });
            break;
        case 5:
            CommandRoundTrip(SEND_CONNECT_TO_CONFERENCE::Command(r.Text(), r.Number<int64_t>(), r.Number<uint32_t>(),
                                                          r.Number<uint32_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(tag), TQ_FIELD(connecter_id), TQ_FIELD(connecter_connection_id), TQ_FIELD(flags);
                      });
            break;
        case 6:
            // The time limit covers the full unsigned 64-bit range. Its reader takes both
            // 18446744073709551615 and -1 as the largest value, so the comparison proves that the
            // value survives, not which of the two forms was written.
            CommandRoundTrip(SCHEDULE_CONNECT::Command(r.Text(), r.Text(), r.Number<uint64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(tag), TQ_FIELD(name), TQ_FIELD(time_limit);
                      });
            break;
        case 7:
            // Members are records, so the list goes through CompareList, while a list of plain
            // numbers such as the ids of the member action is compared whole by TQ_FIELD.
            CommandRoundTrip(CHANGE_MEMBER_STATE::Command(RandomList(r, 4, RandomMember)),
                      [](Diff& diff, const auto& a, const auto& b) {
                          CompareList(diff, "members.size", a.members, b.members);
                      });
            break;
        // The braces are required: a jump to a later label may not pass the initialisation of ids
        // and command in the same scope.
        case 8:
        {
            // The item maker takes the generator as a parameter instead of capturing r, so it
            // draws from the same sequence as the rest of the round.
            const auto ids = RandomList(r, 4, [](Random& random) { return random.Number<int64_t>(); });
            MEMBER_ACTION::Command command(ids, r.Enum<MEMBER_ACTION::Action>(), r.Number<uint32_t>());
            // The constructor is given only the ids, the action and the grants, so the other three
            // fields are filled in afterwards. Left at their defaults, they could be dropped from
            // the text and still compare equal after parsing.
            command.result = r.Enum<MEMBER_ACTION::Result>();
            command.actor_id = r.Number<int64_t>();
            command.actor_name = r.Text();
            CommandRoundTrip(command, [](Diff& diff, const auto& a, const auto& b) {
                TQ_FIELD(ids), TQ_FIELD(action), TQ_FIELD(result), TQ_FIELD(actor_id), TQ_FIELD(actor_name);
                TQ_FIELD(grants);
            });
            break;
        }
        case 9:
            CommandRoundTrip(WANT_SPEAK::Command(r.Number<int64_t>(), r.Text(), r.Flag()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(user_id), TQ_FIELD(user_name), TQ_FIELD(is_speak);
                      });
            break;
        default:
            // The payload-less commands write one fixed text each.
            ASSERT_EQ(DISCONNECT_FROM_CONFERENCE::Command().Serialize(), R"({"disconnect_from_conference"})");
            ASSERT_EQ(TURN_SPEAKER::Command().Serialize(), R"({"turn_speaker"})");
            break;
        }
    }
    // Catches a command that comes back equal but logged an error on the way, which the field
    // comparison alone would miss. The count does not tell which round logged it.
    EXPECT_EQ(errors.Count(), 0u);
}

TEST(ConferencingRoundTrip, MediaCommands)
{
    Random r = MakeConfRandom(22);
    tqtest::LogCapture errors;
    for (int round = 0; round < kConfRounds && !testing::Test::HasFatalFailure(); ++round)
    {
        switch (r.Below(8))
        {
        case 0:
            // The id, ssrc, ord and resolution are all 32-bit numbers, and the compiler would not
            // notice two of them exchanged. Separate draws make a value read into the wrong field
            // show up as a difference.
            CommandRoundTrip(DEVICE_PARAMS::Command(r.Number<uint32_t>(), r.Number<uint32_t>(), r.Enum<DeviceType>(),
                                             r.Number<uint32_t>(), r.Text(), r.Text(), r.Number<uint32_t>(),
                                             r.Enum<Video::ColorSpace>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(id), TQ_FIELD(ssrc), TQ_FIELD(device_type), TQ_FIELD(ord), TQ_FIELD(name);
                          TQ_FIELD(metadata), TQ_FIELD(resolution), TQ_FIELD(color_space);
                      });
            break;
        case 1:
            // Sixteen arguments and sixteen compared fields, in matching order, so keep the two
            // lists in step. The port is drawn in 16 bits, the width its field holds. The
            // resolution is written signed: 4294967295 goes out as -1 and must be read back as
            // 4294967295.
            CommandRoundTrip(DEVICE_CONNECT::Command(r.Enum<DEVICE_CONNECT::ConnectType>(), r.Enum<DeviceType>(),
                                              r.Number<uint32_t>(), r.Number<int64_t>(), r.Text(),
                                              r.Number<uint32_t>(), r.Number<uint32_t>(), r.Text(),
                                              r.Number<uint16_t>(), r.Text(), r.Number<uint32_t>(),
                                              r.Enum<Video::ColorSpace>(), r.Enum<Video::CodecType>(),
                                              r.Enum<Audio::CodecType>(), r.Flag(), r.Text()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(connect_type), TQ_FIELD(device_type), TQ_FIELD(device_id), TQ_FIELD(client_id);
                          TQ_FIELD(metadata), TQ_FIELD(receiver_ssrc), TQ_FIELD(author_ssrc), TQ_FIELD(address);
                          TQ_FIELD(port), TQ_FIELD(name), TQ_FIELD(resolution), TQ_FIELD(color_space);
                          TQ_FIELD(video_codec), TQ_FIELD(audio_codec), TQ_FIELD(my), TQ_FIELD(secure_key);
                      });
            break;
        case 2:
            CommandRoundTrip(DEVICE_DISCONNECT::Command(r.Enum<DeviceType>(), r.Number<uint32_t>(), r.Number<int64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(type), TQ_FIELD(device_id), TQ_FIELD(client_id);
                      });
            break;
        case 3:
            CommandRoundTrip(RENDERER_CONNECT::Command(r.Number<uint32_t>(), r.Number<uint32_t>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(device_id), TQ_FIELD(ssrc); });
            break;
        case 4:
            CommandRoundTrip(RENDERER_DISCONNECT::Command(r.Number<uint32_t>(), r.Number<uint32_t>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(device_id), TQ_FIELD(ssrc); });
            break;
        case 5:
            CommandRoundTrip(RESOLUTION_CHANGE::Command(r.Number<uint32_t>(), r.Number<uint32_t>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(id), TQ_FIELD(resolution); });
            break;
        case 6:
            // The enum is nested in this command, while DeviceType in the device cases is shared
            // by several commands.
            CommandRoundTrip(MICROPHONE_ACTIVE::Command(r.Enum<MICROPHONE_ACTIVE::ActiveType>(), r.Number<uint32_t>(),
                                                 r.Number<int64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(active_type), TQ_FIELD(device_id), TQ_FIELD(client_id);
                      });
            break;
        default:
            // The flag governs only the fixed text of the request. The address list below makes
            // its round trip in every round that reaches this branch, so both commands share one
            // number of the switch.
            if (r.Flag())
            {
                ASSERT_EQ(REQUEST_MEDIA_ADDRESSES::Command().Serialize(), R"({"request_media_addresses"})");
            }
            // The addresses are arbitrary texts, not well-formed ones, because the command has to
            // carry them unchanged whatever they hold. The comparison covers the order of the
            // items as well as their content.
            CommandRoundTrip(MEDIA_ADDRESSES_LIST::Command(RandomList(r, 4, [](Random& random) { return random.Text(); })),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(addresses); });
            break;
        }
    }
    EXPECT_EQ(errors.Count(), 0u);
}

TEST(ConferencingRoundTrip, DirectoryCommands)
{
    // A seed of its own gives this test a different sequence from the other two, so they do not
    // all repeat the same texts and numbers.
    Random r = MakeConfRandom(23);
    tqtest::LogCapture errors;
    for (int round = 0; round < kConfRounds && !testing::Test::HasFatalFailure(); ++round)
    {
        switch (r.Below(10))
        {
        case 0:
            // The list sits beside two plain fields in this payload, whereas the group list below
            // is itself the whole payload, a bare array. The two cases therefore exercise
            // different shapes of text.
            CommandRoundTrip(CONTACT_LIST::Command(r.Enum<CONTACT_LIST::SortType>(), r.Flag(), RandomList(r, 4, RandomMember)),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(sort_type), TQ_FIELD(show_numbers);
                          CompareList(diff, "members.size", a.members, b.members);
                      });
            break;
        case 1:
            CommandRoundTrip(GROUP_LIST::Command(RandomList(r, 4, RandomGroup)), [](Diff& diff, const auto& a, const auto& b) {
                CompareList(diff, "groups.size", a.groups, b.groups);
            });
            break;
        case 2:
            // Each conference is a record with a member list of its own, so this case covers lists
            // nested inside list items.
            CommandRoundTrip(CONFERENCES_LIST::Command(RandomList(r, 3, RandomConference)),
                      [](Diff& diff, const auto& a, const auto& b) {
                          CompareList(diff, "conferences.size", a.conferences, b.conferences);
                      });
            break;
        case 3:
            CommandRoundTrip(SEARCH_CONTACT::Command(r.Text()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(query); });
            break;
        case 4:
            CommandRoundTrip(CONTACTS_UPDATE::Command(r.Enum<CONTACTS_UPDATE::Action>(), r.Number<int64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(action), TQ_FIELD(client_id); });
            break;
        case 5:
            CommandRoundTrip(CHANGE_CONTACT_STATE::Command(r.Number<int64_t>(), r.Enum<MemberState>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(id), TQ_FIELD(state); });
            break;
        case 6:
            // One record stands directly in the payload, so its fields are checked by Compare
            // instead of CompareList. It is handed the same diff as the action, which keeps the
            // differences of both levels together.
            CommandRoundTrip(CONFERENCE_UPDATE_REQUEST::Command(r.Enum<CONFERENCE_UPDATE_REQUEST::Action>(),
                                                         RandomConference(r)),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(action);
                          Compare(diff, a.conference, b.conference);
                      });
            break;
        case 7:
            CommandRoundTrip(CONFERENCE_UPDATE_RESPONSE::Command(r.Number<int64_t>(),
                                                          r.Enum<CONFERENCE_UPDATE_RESPONSE::Result>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(id), TQ_FIELD(result); });
            break;
        case 8:
            CommandRoundTrip(GROUP_UPDATE_REQUEST::Command(r.Enum<GROUP_UPDATE_REQUEST::Action>(), RandomGroup(r)),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(action);
                          Compare(diff, a.group, b.group);
                      });
            break;
        default:
            // Shaped like the conference response, but Result is a separate enum in each command,
            // so the draw must name the one that belongs to the group response.
            CommandRoundTrip(GROUP_UPDATE_RESPONSE::Command(r.Number<int64_t>(), r.Enum<GROUP_UPDATE_RESPONSE::Result>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(id), TQ_FIELD(result); });
            break;
        }
    }
    EXPECT_EQ(errors.Count(), 0u);
}

} // namespace
