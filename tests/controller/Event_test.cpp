/*
 * Pins the numbers behind the event kinds and the state of an event built from a kind alone. The
 * first test walks a table pairing each listed enumerator with a literal number, so a renumbered
 * kind fails here. The second builds one event and reads its own fields, then its device, call and
 * conference parts. The tests share no state and can run in any order.
 */
#include "controller/Event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace
{

using Controller::Event;

// The kinds the main window dispatches on: 69 of them, numbered 0 to 69 without 30.
TEST(ControllerEvent, KindNumbersAreTheContract)
{
    // The numbers are written out rather than derived from the enum, so a shift shows up.
    // ConferenceLeft is 29 and ConferenceNotExists 31; closing that gap would move the later kinds
    // down by one.
    const std::vector<std::pair<Event::Type, uint32_t>> table = {
        {Event::Undefined, 0},
        {Event::AuthNeeded, 1},
        {Event::SSONegotiate, 2},
        {Event::LogonSuccess, 3},
        {Event::ServerFull, 4},
        {Event::DeviceNoMemory, 5},
        {Event::CpuOverload, 6},
        {Event::RendererTooSlow, 7},
        {Event::CpuNormal, 8},
        {Event::DeviceNotice, 9},
        {Event::CaptureResolutionChanged, 10},
        {Event::Disconnected, 11},
        {Event::ConnectionError, 12},
        {Event::ProxyConnectError, 13},
        {Event::ProxyAuthError, 14},
        {Event::UpdateRequired, 15},
        {Event::UpdateCompleted, 16},
        {Event::ServerOutdated, 17},
        {Event::ServerChanged, 18},
        {Event::UserUpdated, 19},
        {Event::GrantsUpdated, 20},
        {Event::CameraParams, 21},
        {Event::CameraConnected, 22},
        {Event::MicrophoneParams, 23},
        {Event::MicrophoneConnected, 24},
        {Event::MicrophoneActive, 25},
        {Event::MicrophoneSilent, 26},
        {Event::RemoteResolutionChanged, 27},
        {Event::SpeakerChanged, 28},
        {Event::ConferenceLeft, 29},
        {Event::ConferenceNotExists, 31},
        {Event::ConferenceDenied, 32},
        {Event::ConferenceConnected, 33},
        {Event::InternalServerError, 34},
        {Event::Banned, 35},
        {Event::RemoteDeviceConnected, 36},
        {Event::RemoteDeviceDisconnected, 37},
        {Event::SoundCardError, 38},
        {Event::CameraError, 39},
        {Event::MicrophoneError, 40},
        {Event::DeviceEnded, 41},
        {Event::CallRequest, 42},
        {Event::CallResponse, 43},
        {Event::ResponderNotRegistered, 44},
        {Event::ResponderOffline, 45},
        {Event::AutoCallDenied, 46},
        {Event::TempConferenceCreated, 47},
        {Event::ConferenceInvitation, 48},
        {Event::ConferenceEndedByServer, 49},
        {Event::ScheduleConnect, 50},
        {Event::MemberJoined, 51},
        {Event::MemberLeft, 52},
        {Event::ManagingDenied, 53},
        {Event::RemoteControlGranted, 54},
        {Event::ActionRejected, 55},
        {Event::ActionBusy, 56},
        {Event::TurnCameraRequest, 57},
        {Event::TurnMicrophoneRequest, 58},
        {Event::TurnDemonstrationRequest, 59},
        {Event::HandRequest, 60},
        {Event::RemoteControlOn, 61},
        {Event::RemoteControlOff, 62},
        {Event::MuteMicrophone, 63},
        {Event::RemovedFromConference, 64},
        {Event::WantSpeak, 65},
        {Event::MediaAddress, 66},
        {Event::MediaAddressesDone, 67},
        {Event::MembersChanged, 68},
        {Event::Ping, 69},
    };
    // 0 to 69 is 70 numbers, less the unused 30. A dropped row stops the test here; a new kind
    // needs its own row and a higher count.
    ASSERT_EQ(table.size(), 69u);
    for (const auto& [type, number] : table)
    {
        // EXPECT lets the loop go on after a mismatch, so one run reports every kind that moved.
        EXPECT_EQ(static_cast<uint32_t>(type), number);
        EXPECT_NE(number, 30u);
    }
    // Checked at compile time: a change of the enum's width breaks the build, and the cast to
    // uint32_t above keeps every bit.
    static_assert(sizeof(Event::Type) == 4);
}

// An event carries its device, call and conference parts whatever its kind, so even a Ping must
// have them in a defined state.
TEST(ControllerEvent, DefaultsOfAFreshEvent)
{
    const Event e(Event::Ping);
    EXPECT_EQ(e.type, Event::Ping);
    EXPECT_EQ(e.value, -1);
    EXPECT_TRUE(e.text.empty());

    // 720 * 65536 + 1280 = 47187200.
    EXPECT_EQ(e.device.resolution, 47187200u); // 1280 x 720, height in the high half
    // Color space and both codecs start at 1, while the device type starts at 0, so zero-filling
    // the device would not give these defaults.
    EXPECT_EQ(static_cast<int>(e.device.color_space), 1);
    EXPECT_EQ(static_cast<int>(e.device.video_codec), 1);
    EXPECT_EQ(static_cast<int>(e.device.audio_codec), 1);
    EXPECT_EQ(static_cast<int>(e.device.device_type), 0);
    EXPECT_EQ(e.device.ord, 0u);
    EXPECT_EQ(e.device.device_id, 0u);
    EXPECT_EQ(e.device.client_id, 0);
    EXPECT_EQ(e.device.receiver_ssrc, 0u);
    EXPECT_EQ(e.device.author_ssrc, 0u);
    EXPECT_EQ(e.device.port, 0u);
    EXPECT_FALSE(e.device.my);
    EXPECT_FALSE(e.device.show_avatar);
    EXPECT_TRUE(e.device.name.empty() && e.device.metadata.empty() && e.device.address.empty() &&
                e.device.secure_key.empty());

    EXPECT_EQ(static_cast<int>(e.call.call_type), 0);
    EXPECT_EQ(static_cast<int>(e.call.answer_type), 0);
    EXPECT_EQ(e.call.id, 0);
    EXPECT_EQ(e.call.connection_id, 0u);
    EXPECT_TRUE(e.call.name.empty());
    EXPECT_EQ(e.call.time_limit, 0u);

    EXPECT_EQ(e.conference.id, 0);
    EXPECT_TRUE(e.conference.tag.empty());
    EXPECT_TRUE(e.conference.members.empty());
    // Unlike the device flags above, this one starts true.
    EXPECT_TRUE(e.conference.rolled);
}

} // namespace
