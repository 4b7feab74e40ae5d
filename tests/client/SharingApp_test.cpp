// Sharing in a conference with the real program against the conferencing test server and its
// relay: another member's full-HD screen in the viewer, scaled to the window, with remote
// control that sends the user's clicks only under the sharer's grant; the user's own screen
// share under another member's control until that member leaves; and the outgoing streams
// following what the other members say they can receive.

#include "app/SrvUsrCode.h"
#include "proto/CmdChangeMemberState.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdMemberAction.h"
#include "proto/CommandType.h"
#include "tests/client/ClientTestUtil.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"
#include "transport/RTCPPacket.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;
using Proto::MEMBER_ACTION::Action;
using Proto::MEMBER_ACTION::Result;

namespace client_sharing_app
{

namespace
{

constexpr const char* kTag = "share1";
constexpr std::int64_t kAliceId = 101;
constexpr std::int64_t kBobId = 202;
constexpr std::uint32_t kBobScreenId = 7101;
constexpr std::uint32_t kBobScreenSsrc = 0x6101;
// The toolbar's screen-share button, in window coordinates.
constexpr int kShareX = 386;
constexpr int kShareY = 55;

// One remote input as it crossed the relay towards the sharer.
struct Input
{
    std::uint16_t action;
    int x, y;
};

class SharingApp : public ::testing::Test
{
protected:
    static tqtest::AppRig::Options Options()
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.env["TQ_CAMERA_DRIVER"] = "pattern";
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        rig_.Server().AddAccount(alice_);
        Proto::Conference conference(kTag);
        conference.name = "Review";
        conference.founder_id = kAliceId;
        conference.founder = "alice";
        rig_.Server().AddConference(conference);
    }

    void TearDown() override
    {
        const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                   Common::SrvUsrCode(address_, alice_.login);
        boost::interprocess::shared_memory_object::remove(marker.c_str());
    }

    // Bob in the conference, with his screen shared when `screen`.
    void AddBob(bool screen)
    {
        Proto::Member bob;
        bob.id = kBobId;
        bob.login = "bob";
        bob.name = "Bob";
        bob.has_demonstration = screen;
        std::vector<tqtest::TestRemoteDevice> devices;
        if (screen)
        {
            tqtest::TestRemoteDevice share;
            share.deviceId = kBobScreenId;
            share.deviceType = Proto::DeviceType::Demonstration;
            share.authorSsrc = kBobScreenSsrc;
            share.name = "Bob screen";
            share.resolution = Video::rHD1080p;
            devices.push_back(share);
        }
        rig_.Server().AddRemoteMember(kTag, bob, devices);
    }

    // Alice joins the conference from its link; her session on the server.
    std::size_t Join(tqtest::AppRig::Client*& app)
    {
        tqtest::Settings settings = rig_.SignIn(alice_);
        settings["MainFrame"]["HideToTray"] = "0";
        address_ = settings["Connection"]["Address"];
        app = &rig_.Start("alice", settings, {std::string("tq://conference/") + kTag}, false);
        EXPECT_NE(app->Window(), 0u) << app->Log();
        std::optional<std::size_t> session;
        EXPECT_TRUE(rig_.Server().WaitFor([&] { return (session = rig_.Server().SessionOf(kAliceId)).has_value(); }));
        // Camera and microphone announced and connected.
        EXPECT_TRUE(rig_.Server().WaitForReceived(*session, CommandType::DeviceConnect, 2, 30s)) << app->Log();
        EXPECT_TRUE(app->WaitForLog("Conference connected")) << app->Log();
        return session.value_or(0);
    }

    std::vector<Proto::DEVICE_CONNECT::Command> Connects(std::size_t session, Proto::DEVICE_CONNECT::ConnectType type)
    {
        std::vector<Proto::DEVICE_CONNECT::Command> out;
        for (const std::string& text : rig_.Server().Sent(session, CommandType::DeviceConnect))
        {
            Proto::DEVICE_CONNECT::Command command;
            if (command.Parse(text) && command.connect_type == type)
                out.push_back(command);
        }
        return out;
    }
    std::optional<Proto::DEVICE_CONNECT::Command> Own(std::size_t session, Proto::DeviceType type)
    {
        for (const auto& c : Connects(session, Proto::DEVICE_CONNECT::ConnectType::Capturer))
            if (c.device_type == type)
                return c;
        return std::nullopt;
    }
    std::vector<Proto::MEMBER_ACTION::Command> ActionsFrom(std::size_t session)
    {
        std::vector<Proto::MEMBER_ACTION::Command> out;
        for (const auto& text : rig_.Server().Received(session, CommandType::MemberAction))
        {
            Proto::MEMBER_ACTION::Command c;
            EXPECT_TRUE(c.Parse(text)) << text;
            out.push_back(c);
        }
        return out;
    }
    // Bob's member_action to Alice: a request (result Undefined) or an answer.
    void FromBob(std::size_t session, Action action, Result result)
    {
        Proto::MEMBER_ACTION::Command command(action, result, kBobId, "Bob");
        command.ids = {kAliceId};
        rig_.Server().SendText(session, command.Serialize());
    }

    tqtest::AppRig rig_{Options()};
    const tqtest::TestAccount alice_{"alice", "s3cret-pw", kAliceId, "Alice"};
    std::string address_;
};

TEST_F(SharingApp, AFullHdShareIsScaledInItsViewerAndAClickReachesTheSharerOnlyWithTheGrant)
{
    AddBob(true);
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Join(app);
    ASSERT_FALSE(HasFailure());
    // The streams of others: Bob's screen alone (Alice's own camera comes back marked as hers).
    std::vector<Proto::DEVICE_CONNECT::Command> renderers;
    for (const auto& c : Connects(session, Proto::DEVICE_CONNECT::ConnectType::Renderer))
        if (!c.my)
            renderers.push_back(c);
    ASSERT_EQ(renderers.size(), 1u);
    const std::uint32_t receiver = renderers[0].receiver_ssrc;

    // Bob's screen, four coloured quadrants, is sent to the relay; what the viewer sends back
    // towards him is read on its way.
    auto& relay = rig_.Server().Relay(kTag);
    std::mutex mutex;
    std::vector<Input> inputs;
    relay.SetRule([&](const tqtest::RelayPacket& p) {
        Transport::RTCPPacket rtcp;
        if (p.rtcp && p.ssrc == receiver &&
            rtcp.Parse(reinterpret_cast<const uint8_t*>(p.bytes.data()), static_cast<uint32_t>(p.bytes.size())) &&
            rtcp.record_.code_ == 6)
        {
            const uint8_t* d = rtcp.record_.data_;
            std::lock_guard lock(mutex);
            inputs.push_back({static_cast<std::uint16_t>(d[0] << 8 | d[1]), static_cast<int16_t>(d[2] << 8 | d[3]),
                              static_cast<int16_t>(d[4] << 8 | d[5])});
        }
        return tqtest::RelayVerdict{};
    });
    const auto sent = [&] {
        std::lock_guard lock(mutex);
        return inputs;
    };
    clienttest::ScreenSource bob{"1920x1080", Video::rHD1080p};
    ASSERT_TRUE(bob.ok());
    bob.Paint(clienttest::kQuadrants);
    bob.Start(relay.Port(), kBobScreenSsrc, kBobScreenId, "");
    bob.Capture().SetRCActions(true); // Bob's side would take the input in

    // The viewer: the stream's 1920x1080 within nine tenths of the 1920x1080 screen, centred,
    // the picture scaled by 0.9 to fill it.
    xcb_window_t viewer = 0;
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            for (const xcb_window_t w : tqtest::ViewableWindowsByPid(rig_.Peer(), app->Pid()))
                if (rig_.Caption(w).rfind("Bob screen - ", 0) == 0)
                    viewer = w;
            return viewer != 0;
        },
        20s))
        << app->Log();
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return rig_.Geometry(viewer, x, y, width, height) && width == 1728 && height == 972; }, 10s))
        << width << "x" << height;
    const auto near = [&](int px, int py, std::uint32_t colour) {
        // Generous: the first full-HD picture is decoded under the sanitizers on a busy machine.
        return tqtest::WaitUntil([&] { return tqtest::ColorNear(rig_.Pixel(viewer, px, py), colour, 48); }, 60s);
    };
    // The quadrants meet at (864, 486): 960 x 0.9 and 540 x 0.9.
    EXPECT_TRUE(near(300, 240, clienttest::kQuadrants[0]));
    EXPECT_TRUE(near(850, 300, clienttest::kQuadrants[0]));
    EXPECT_TRUE(near(880, 300, clienttest::kQuadrants[1]));
    EXPECT_TRUE(near(300, 470, clienttest::kQuadrants[0]));
    EXPECT_TRUE(near(300, 500, clienttest::kQuadrants[2]));
    EXPECT_TRUE(near(1700, 950, clienttest::kQuadrants[3]));
    EXPECT_FALSE(rig_.Screenshot(0, "viewer-scaled.png").empty());

    // Real size: the quadrants meet at (960, 540), the rest lies behind the scroll bars.
    ASSERT_TRUE(rig_.Click(viewer, 880, 16));
    EXPECT_TRUE(near(940, 300, clienttest::kQuadrants[0]));
    EXPECT_TRUE(near(980, 300, clienttest::kQuadrants[1]));
    EXPECT_TRUE(near(300, 560, clienttest::kQuadrants[2]));
    EXPECT_FALSE(rig_.Screenshot(0, "viewer-real-size.png").empty());
    ASSERT_TRUE(rig_.Click(viewer, 880, 16));
    EXPECT_TRUE(near(850, 300, clienttest::kQuadrants[0]));
    EXPECT_TRUE(near(880, 300, clienttest::kQuadrants[1]));

    // Without the grant a click in the picture goes nowhere; the control button asks Bob.
    ASSERT_TRUE(rig_.Click(viewer, 432, 243));
    ASSERT_TRUE(rig_.Click(viewer, 848, 16));
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::MemberAction, 1)) << app->Log();
    auto actions = ActionsFrom(session);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].action, Action::RemoteControlRequest);
    EXPECT_EQ(actions[0].ids, std::vector<int64_t>{kBobId});
    EXPECT_TRUE(sent().empty()) << "input went out without the grant";
    EXPECT_EQ(bob.Capture().GetControlCounters().remote_input, 0u);

    // Bob grants it: a click at window (432, 243) reaches him at (480, 270) of his screen.
    FromBob(session, Action::RemoteControlRequest, Result::Granted);
    ASSERT_TRUE(app->WaitForLog("Remote control of 202's screen granted")) << app->Log();
    ASSERT_TRUE(rig_.Click(viewer, 432, 243));
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            const auto now = sent();
            return std::any_of(now.begin(), now.end(), [](const Input& i) {
                return i.action == Transport::RTCPPacket::MouseLeftUp && i.x == 480 && i.y == 270;
            });
        },
        10s))
        << app->Log();
    const auto now = sent();
    EXPECT_TRUE(std::any_of(now.begin(), now.end(), [](const Input& i) {
        return i.action == Transport::RTCPPacket::MouseLeftDown && i.x == 480 && i.y == 270;
    }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return bob.Capture().GetControlCounters().remote_input >= 2; }, 10s));
    EXPECT_FALSE(rig_.Screenshot(0, "viewer-control.png").empty());
}

TEST_F(SharingApp, TheGrantOfTheOwnScreenStaysWithItsMemberAndEndsWhenThatMemberLeaves)
{
    AddBob(false);
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Join(app);
    ASSERT_FALSE(HasFailure());
    const xcb_window_t w = app->Window();

    // Alice shares her screen.
    ASSERT_TRUE(rig_.Click(w, kShareX, kShareY));
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::DeviceConnect, 3, 30s)) << app->Log();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Own(session, Proto::DeviceType::Demonstration).has_value(); }, 10s));
    const std::uint32_t share = Own(session, Proto::DeviceType::Demonstration)->author_ssrc;
    auto& relay = rig_.Server().Relay(kTag);
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Counters(share).received > 5; }, 60s)) << app->Log();

    // Bob asks for control; yes grants it to him.
    FromBob(session, Action::RemoteControlRequest, Result::Undefined);
    ASSERT_TRUE(app->WaitForLog("Remote control asked for by Bob (202)")) << app->Log();
    std::this_thread::sleep_for(1s); // the box is drawn by the event thread after the log line
    EXPECT_FALSE(rig_.Screenshot(0, "sharer-question.png").empty());
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::MemberAction, 1)) << app->Log();
    auto actions = ActionsFrom(session);
    EXPECT_EQ(actions[0].result, Result::Granted);
    EXPECT_EQ(actions[0].ids, std::vector<int64_t>{kBobId});
    ASSERT_TRUE(app->WaitForLog("Remote control granted to 202")) << app->Log();

    // Bob's input is taken in: a pointer move to the corner of the screen.
    ASSERT_TRUE(relay.SendControl(share, 6, (Transport::RTCPPacket::MouseMove << 16) | 2));
    // Somebody else ending control changes nothing.
    Proto::MEMBER_ACTION::Command other(Action::RemoteControlEnd, Result::Undefined, 303, "Carl");
    other.ids = {kAliceId};
    rig_.Server().SendText(session, other.Serialize());
    ASSERT_TRUE(app->WaitForLog("remote control end from Carl (303) ignored")) << app->Log();

    // Bob leaves: the grant goes with him, his late input is counted and dropped.
    rig_.Server().RemoveRemoteMember(kTag, kBobId);
    ASSERT_TRUE(app->WaitForLog("Remote control by 202 ended: the member left")) << app->Log();
    ASSERT_TRUE(relay.SendControl(share, 6, (Transport::RTCPPacket::MouseMove << 16) | 4));
    ASSERT_TRUE(relay.SendControl(share, 6, (Transport::RTCPPacket::MouseMove << 16) | 6));

    // Stopping the share tells what reached it.
    std::this_thread::sleep_for(500ms); // loopback datagrams with nothing to wait for at the client
    ASSERT_TRUE(rig_.Click(w, kShareX, kShareY));
    ASSERT_TRUE(app->WaitForLog("Demonstration remote input: ")) << app->Log();
    EXPECT_NE(app->Log().find("Demonstration remote input: 1 taken, 2 refused"), std::string::npos) << app->Log();
}

TEST_F(SharingApp, AMemberReportingNothingPausesTheCameraButNotTheMicrophoneUntilItsBitrateIsBack)
{
    AddBob(false);
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Join(app);
    ASSERT_FALSE(HasFailure());
    const auto camera = Own(session, Proto::DeviceType::Camera);
    const auto microphone = Own(session, Proto::DeviceType::Microphone);
    ASSERT_TRUE(camera && microphone);
    auto& relay = rig_.Server().Relay(kTag);
    const auto received = [&](std::uint32_t ssrc) { return relay.Counters(ssrc).received; };
    ASSERT_TRUE(relay.WaitFor([&] { return received(camera->author_ssrc) > 10; }, 60s)) << app->Log();

    // Bob now says he can receive nothing.
    Proto::Member bob(kBobId, Proto::MemberState::InConference);
    bob.name = "Bob";
    bob.max_input_bitrate = 0;
    bob.order = 1;
    rig_.Server().SendText(session, Proto::CHANGE_MEMBER_STATE::Command(bob).Serialize());
    ASSERT_TRUE(app->WaitForLog("Pause camera")) << app->Log();
    EXPECT_TRUE(app->WaitForLog("Set microphone bitrate: 6")) << app->Log();
    // The camera stops reaching the relay; the microphone goes on.
    std::uint64_t before = 0;
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            const auto at = received(camera->author_ssrc);
            std::this_thread::sleep_for(500ms);
            before = received(camera->author_ssrc);
            return before == at;
        },
        20s));
    const auto sound = received(microphone->author_ssrc);
    EXPECT_TRUE(relay.WaitFor([&] { return received(microphone->author_ssrc) > sound + 10; }, 60s));
    EXPECT_EQ(received(camera->author_ssrc), before);
    EXPECT_FALSE(rig_.Screenshot(0, "bitrate-paused.png").empty());

    // His rate is back: so is the camera, at its share of it.
    bob.max_input_bitrate = 1024;
    rig_.Server().SendText(session, Proto::CHANGE_MEMBER_STATE::Command(bob).Serialize());
    ASSERT_TRUE(app->WaitForLog("Resume camera")) << app->Log();
    EXPECT_TRUE(relay.WaitFor([&] { return received(camera->author_ssrc) > before + 10; }, 60s)) << app->Log();
    EXPECT_NE(app->Log().find("Change camera bitrate from "), std::string::npos) << app->Log();
}

} // namespace

} // namespace client_sharing_app
