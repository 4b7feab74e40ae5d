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
        static const char* const fragments[] = {
            "a", "Z", "0", " ", "\"", "\\", "/", "\\/", "{", "}", "[", "]", ":", ",", "\x7f",
            "\xc3\xa9", "\xd0\x96", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\\u0000", "null", "'", "==UPDATE==",
        };
        std::string text;
        const auto length = Below(8) == 0 ? Below(100) : Below(10);
        for (size_t i = 0; i < length; ++i)
        {
            if (Below(6) == 0)
                text += static_cast<char>(Below(32)); // a control byte, NUL included
            else
                text += fragments[Below(std::size(fragments))];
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
            return static_cast<T>(static_cast<T>(Below(3)) - static_cast<T>(1));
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

    Group RandomGroup()
    {
        return Group(Number<int64_t>(), Below(3) == 0 ? -1 : Number<int64_t>(), Text(), Text(),
                     Below(3) == 0 ? -1 : Number<int64_t>(), Text(), Number<uint32_t>(),
                     Below(3) == 0 ? -1 : Number<int32_t>(), Flag());
    }

    Member RandomMember()
    {
        std::vector<Group> groups(Below(3));
        for (auto& group : groups)
            group = RandomGroup();
        return Member(Number<int64_t>(), Enum<MemberType>(), Enum<MemberState>(), Text(), Text(), Text(), groups,
                      Text(), Text(), Number<uint32_t>(), Number<uint32_t>(), Flag(), Flag(), Flag(),
                      Number<uint32_t>(), Flag());
    }

    std::vector<Member> RandomMembers(size_t most)
    {
        std::vector<Member> members(Below(most + 1));
        for (auto& member : members)
            member = RandomMember();
        return members;
    }

    Conference RandomConference()
    {
        return Conference(Number<int64_t>(), Text(), Text(), Text(), Text(), Number<int64_t>(),
                          Enum<ConferenceType>(), Number<uint32_t>(), Number<uint64_t>(), RandomMembers(3), Flag(),
                          Flag(), Flag(), true);
    }

    std::vector<int64_t> Ids()
    {
        std::vector<int64_t> ids(Below(5));
        for (auto& id : ids)
            id = Number<int64_t>();
        return ids;
    }

    std::vector<std::string> Texts()
    {
        std::vector<std::string> texts(Below(5));
        for (auto& text : texts)
            text = Text();
        return texts;
    }

private:
    std::mt19937_64 rng_;
};

// ---- comparison ------------------------------------------------------------------------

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
    TQ_FIELD(grants), TQ_FIELD(level), TQ_FIELD(deleted);
}

void Compare(Diff& diff, const Member& a, const Member& b)
{
    TQ_FIELD(id), TQ_FIELD(state), TQ_FIELD(login), TQ_FIELD(name), TQ_FIELD(number), TQ_FIELD(icon);
    TQ_FIELD(avatar), TQ_FIELD(max_input_bitrate), TQ_FIELD(order), TQ_FIELD(has_camera), TQ_FIELD(has_microphone);
    TQ_FIELD(has_demonstration), TQ_FIELD(grants), TQ_FIELD(deleted);
    // A member type of 0 is not written and reads back as the default, User.
    diff.Field("type", a.type == MemberType{} ? MemberType::User : a.type, b.type);
    diff.Field("groups.size", a.groups.size(), b.groups.size());
    for (size_t i = 0; i < std::min(a.groups.size(), b.groups.size()); ++i)
        Compare(diff, a.groups[i], b.groups[i]);
}

void Compare(Diff& diff, const std::vector<Member>& a, const std::vector<Member>& b)
{
    diff.Field("members.size", a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        Compare(diff, a[i], b[i]);
}

void Compare(Diff& diff, const Conference& a, const Conference& b)
{
    TQ_FIELD(id), TQ_FIELD(tag), TQ_FIELD(name), TQ_FIELD(descr), TQ_FIELD(founder), TQ_FIELD(founder_id);
    TQ_FIELD(type), TQ_FIELD(grants), TQ_FIELD(duration), TQ_FIELD(connect_members), TQ_FIELD(temp);
    TQ_FIELD(deleted);
    Compare(diff, a.members, b.members);
}

// Writes `sent`, reads it into a fresh command and compares the two with `same`.
template <class Command, class Same>
void RoundTrip(const Command& sent, Same&& same)
{
    const std::string text = sent.Serialize();
    ASSERT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        << text;
    json parsed;
    ASSERT_NO_THROW(parsed = json::parse(text)) << text;
    ASSERT_TRUE(parsed.is_object() && parsed.size() == 1u) << text;
    Command received;
    ASSERT_TRUE(received.Parse(text)) << text;
    Diff diff;
    same(diff, sent, received);
    ASSERT_TRUE(diff.Same()) << diff.Text() << "\n" << text;
}

// ---- the families ------------------------------------------------------------------------

TEST(ConferencingRoundTrip, ConferenceCallAndMembershipCommands)
{
    Random r(21);
    tqtest::LogCapture errors;
    for (int round = 0; round < kRounds && !testing::Test::HasFatalFailure(); ++round)
    {
        switch (r.Below(11))
        {
        case 0:
            RoundTrip(CONNECT_TO_CONFERENCE_REQUEST::Command(r.Text(), r.Flag(), r.Flag(), r.Flag(), r.Flag()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(tag), TQ_FIELD(connect_members), TQ_FIELD(has_camera), TQ_FIELD(has_microphone);
                          TQ_FIELD(has_demonstration);
                      });
            break;
        case 1:
            RoundTrip(CONNECT_TO_CONFERENCE_RESPONSE::Command(r.Enum<CONNECT_TO_CONFERENCE_RESPONSE::Result>(),
                                                              r.Number<int64_t>(), r.Number<uint32_t>(),
                                                              r.Number<int64_t>(), r.Text(), r.Text(), r.Flag()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(result), TQ_FIELD(id), TQ_FIELD(grants), TQ_FIELD(founder_id), TQ_FIELD(tag);
                          TQ_FIELD(name), TQ_FIELD(temp);
                      });
            break;
        case 2:
            RoundTrip(CALL_REQUEST::Command(r.Text(), r.Number<int64_t>(), r.Number<uint32_t>(),
                                            r.Enum<CALL_REQUEST::Type>(), r.Number<uint64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(name), TQ_FIELD(id), TQ_FIELD(connection_id), TQ_FIELD(type), TQ_FIELD(time_limit);
                      });
            break;
        case 3:
            RoundTrip(CALL_RESPONSE::Command(r.Number<int64_t>(), r.Number<uint32_t>(), r.Text(),
                                             r.Enum<CALL_RESPONSE::Type>(), r.Number<uint64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(name), TQ_FIELD(id), TQ_FIELD(connection_id), TQ_FIELD(type), TQ_FIELD(time_limit);
                      });
            break;
        case 4:
            RoundTrip(CREATE_TEMP_CONFERENCE::Command(r.Text()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(tag); });
            break;
        case 5:
            RoundTrip(SEND_CONNECT_TO_CONFERENCE::Command(r.Text(), r.Number<int64_t>(), r.Number<uint32_t>(),
                                                          r.Number<uint32_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(tag), TQ_FIELD(connecter_id), TQ_FIELD(connecter_connection_id), TQ_FIELD(flags);
                      });
            break;
        case 6:
            RoundTrip(SCHEDULE_CONNECT::Command(r.Text(), r.Text(), r.Number<uint64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(tag), TQ_FIELD(name), TQ_FIELD(time_limit);
                      });
            break;
        case 7:
            RoundTrip(CHANGE_MEMBER_STATE::Command(r.RandomMembers(4)),
                      [](Diff& diff, const auto& a, const auto& b) { Compare(diff, a.members, b.members); });
            break;
        case 8:
        {
            MEMBER_ACTION::Command command(r.Ids(), r.Enum<MEMBER_ACTION::Action>(), r.Number<uint32_t>());
            command.result = r.Enum<MEMBER_ACTION::Result>();
            command.actor_id = r.Number<int64_t>();
            command.actor_name = r.Text();
            RoundTrip(command, [](Diff& diff, const auto& a, const auto& b) {
                TQ_FIELD(ids), TQ_FIELD(action), TQ_FIELD(result), TQ_FIELD(actor_id), TQ_FIELD(actor_name);
                TQ_FIELD(grants);
            });
            break;
        }
        case 9:
            RoundTrip(WANT_SPEAK::Command(r.Number<int64_t>(), r.Text(), r.Flag()),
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
    EXPECT_EQ(errors.Count(), 0u);
}

TEST(ConferencingRoundTrip, MediaCommands)
{
    Random r(22);
    tqtest::LogCapture errors;
    for (int round = 0; round < kRounds && !testing::Test::HasFatalFailure(); ++round)
    {
        switch (r.Below(8))
        {
        case 0:
            RoundTrip(DEVICE_PARAMS::Command(r.Number<uint32_t>(), r.Number<uint32_t>(), r.Enum<DeviceType>(),
                                             r.Number<uint32_t>(), r.Text(), r.Text(), r.Number<uint32_t>(),
                                             r.Enum<Video::ColorSpace>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(id), TQ_FIELD(ssrc), TQ_FIELD(device_type), TQ_FIELD(ord), TQ_FIELD(name);
                          TQ_FIELD(metadata), TQ_FIELD(resolution), TQ_FIELD(color_space);
                      });
            break;
        case 1:
            RoundTrip(DEVICE_CONNECT::Command(r.Enum<DEVICE_CONNECT::ConnectType>(), r.Enum<DeviceType>(),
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
            RoundTrip(DEVICE_DISCONNECT::Command(r.Enum<DeviceType>(), r.Number<uint32_t>(), r.Number<int64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(type), TQ_FIELD(device_id), TQ_FIELD(client_id);
                      });
            break;
        case 3:
            RoundTrip(RENDERER_CONNECT::Command(r.Number<uint32_t>(), r.Number<uint32_t>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(device_id), TQ_FIELD(ssrc); });
            break;
        case 4:
            RoundTrip(RENDERER_DISCONNECT::Command(r.Number<uint32_t>(), r.Number<uint32_t>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(device_id), TQ_FIELD(ssrc); });
            break;
        case 5:
            RoundTrip(RESOLUTION_CHANGE::Command(r.Number<uint32_t>(), r.Number<uint32_t>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(id), TQ_FIELD(resolution); });
            break;
        case 6:
            RoundTrip(MICROPHONE_ACTIVE::Command(r.Enum<MICROPHONE_ACTIVE::ActiveType>(), r.Number<uint32_t>(),
                                                 r.Number<int64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(active_type), TQ_FIELD(device_id), TQ_FIELD(client_id);
                      });
            break;
        default:
            if (r.Flag())
            {
                ASSERT_EQ(REQUEST_MEDIA_ADDRESSES::Command().Serialize(), R"({"request_media_addresses"})");
            }
            RoundTrip(MEDIA_ADDRESSES_LIST::Command(r.Texts()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(addresses); });
            break;
        }
    }
    EXPECT_EQ(errors.Count(), 0u);
}

TEST(ConferencingRoundTrip, DirectoryCommands)
{
    Random r(23);
    tqtest::LogCapture errors;
    for (int round = 0; round < kRounds && !testing::Test::HasFatalFailure(); ++round)
    {
        switch (r.Below(10))
        {
        case 0:
            RoundTrip(CONTACT_LIST::Command(r.Enum<CONTACT_LIST::SortType>(), r.Flag(), r.RandomMembers(4)),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(sort_type), TQ_FIELD(show_numbers);
                          Compare(diff, a.members, b.members);
                      });
            break;
        case 1:
        {
            std::vector<Group> groups(r.Below(5));
            for (auto& group : groups)
                group = r.RandomGroup();
            RoundTrip(GROUP_LIST::Command(groups), [](Diff& diff, const auto& a, const auto& b) {
                diff.Field("groups.size", a.groups.size(), b.groups.size());
                for (size_t i = 0; i < std::min(a.groups.size(), b.groups.size()); ++i)
                    Compare(diff, a.groups[i], b.groups[i]);
            });
            break;
        }
        case 2:
        {
            std::vector<Conference> conferences(r.Below(4));
            for (auto& conference : conferences)
                conference = r.RandomConference();
            RoundTrip(CONFERENCES_LIST::Command(conferences), [](Diff& diff, const auto& a, const auto& b) {
                diff.Field("conferences.size", a.conferences.size(), b.conferences.size());
                for (size_t i = 0; i < std::min(a.conferences.size(), b.conferences.size()); ++i)
                    Compare(diff, a.conferences[i], b.conferences[i]);
            });
            break;
        }
        case 3:
            RoundTrip(SEARCH_CONTACT::Command(r.Text()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(query); });
            break;
        case 4:
            RoundTrip(CONTACTS_UPDATE::Command(r.Enum<CONTACTS_UPDATE::Action>(), r.Number<int64_t>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(action), TQ_FIELD(client_id); });
            break;
        case 5:
            RoundTrip(CHANGE_CONTACT_STATE::Command(r.Number<int64_t>(), r.Enum<MemberState>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(id), TQ_FIELD(state); });
            break;
        case 6:
            RoundTrip(CONFERENCE_UPDATE_REQUEST::Command(r.Enum<CONFERENCE_UPDATE_REQUEST::Action>(),
                                                         r.RandomConference()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(action);
                          Compare(diff, a.conference, b.conference);
                      });
            break;
        case 7:
            RoundTrip(CONFERENCE_UPDATE_RESPONSE::Command(r.Number<int64_t>(),
                                                          r.Enum<CONFERENCE_UPDATE_RESPONSE::Result>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(id), TQ_FIELD(result); });
            break;
        case 8:
            RoundTrip(GROUP_UPDATE_REQUEST::Command(r.Enum<GROUP_UPDATE_REQUEST::Action>(), r.RandomGroup()),
                      [](Diff& diff, const auto& a, const auto& b) {
                          TQ_FIELD(action);
                          Compare(diff, a.group, b.group);
                      });
            break;
        default:
            RoundTrip(GROUP_UPDATE_RESPONSE::Command(r.Number<int64_t>(), r.Enum<GROUP_UPDATE_RESPONSE::Result>()),
                      [](Diff& diff, const auto& a, const auto& b) { TQ_FIELD(id), TQ_FIELD(result); });
            break;
        }
    }
    EXPECT_EQ(errors.Count(), 0u);
}

} // namespace
