// What a conference's own sources and received streams do around the user's toggles, a leave
// and the next join, driven through the main window in this process against the conferencing
// test server and checked at the server (what it was sent) and its media relay (what reached
// it): a source switched off before the server's answer never goes on the air, an answer or a
// stream that arrives for a conference already left builds nothing, and nothing of one
// conference is found in the next.

#include "proto/CmdConnectResponse.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdDeviceParams.h"
#include "proto/CmdRendererDisconnect.h"
#include "tests/client/MainFrameFixture.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_conference_lifetime
{

namespace
{

constexpr const char* kTag = "weekly";

// Bob, a member of the conference with a camera and a microphone.
struct RemoteMember
{
    Proto::Member member;
    tqtest::TestRemoteDevice camera;
    tqtest::TestRemoteDevice microphone;
};

RemoteMember Bob()
{
    RemoteMember bob;
    bob.member.id = 202;
    bob.member.login = "bob";
    bob.member.name = "Bob";
    bob.member.has_camera = true;
    bob.member.has_microphone = true;
    bob.camera.deviceId = 7001;
    bob.camera.deviceType = Proto::DeviceType::Camera;
    bob.camera.authorSsrc = 0x5001;
    bob.camera.name = "Bob camera";
    bob.microphone.deviceId = 7002;
    bob.microphone.deviceType = Proto::DeviceType::Microphone;
    bob.microphone.authorSsrc = 0x5002;
    bob.microphone.name = "Bob microphone";
    return bob;
}
constexpr const char* kEntered = "Conference connected";
constexpr const char* kLeft = "Disconnected from conference";

class ConferenceLifetime : public clienttest::MainFrameWithDevices
{
protected:
    // Signs in and joins with both own sources off, until the window has entered the conference.
    void JoinQuietly(std::size_t& session)
    {
        lyr::config::set_int("CaptureDevices", "CameraEnabled", 0);
        lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 0);
        // The window takes its switches from the settings as it is made.
        auto fresh = std::make_unique<Client::MainFrame>();
        fresh->SetWatchdogPeriod(watchdog_period_);
        frame_ = std::move(fresh);
        Join(0, session);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged(kEntered) == 1; }, 30s));
    }

    // Joins once more (the session signed in) until the window has entered for the `n`-th time.
    void JoinAgain(std::size_t session, std::size_t n)
    {
        ASSERT_TRUE(RunOnEventThread(frame_->Window(), [&] { frame_->ConnectToConference(kTag, false); }));
        ASSERT_TRUE(server_.WaitForReceived(session, CommandType::ConnectToConferenceRequest, n, 30s));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged(kEntered) == n; }, 30s));
    }

    std::size_t Logged(const std::string& text) const
    {
        const auto lines = log_.Lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    // On the UI thread, holding it: waits until the controller has read `count` texts with
    // `fragment` in its log, so that the events they raise wait in the window's queue.
    void HoldUntilRead(const std::string& fragment, std::size_t count)
    {
        EXPECT_TRUE(tqtest::WaitUntil([&] { return Logged(fragment) >= count; }, 20s)) << fragment;
    }

    // The server's answers to the program's announcements, oldest first.
    std::vector<Proto::DEVICE_PARAMS::Command> Answers(std::size_t session)
    {
        std::vector<Proto::DEVICE_PARAMS::Command> out;
        for (const auto& text : server_.Sent(session, CommandType::DeviceParams))
        {
            Proto::DEVICE_PARAMS::Command command;
            EXPECT_TRUE(command.Parse(text)) << text;
            out.push_back(command);
        }
        return out;
    }
    // Ids the program named in its texts of `type` (device_connect, device_disconnect,
    // renderer_disconnect).
    std::vector<std::uint32_t> Named(std::size_t session, CommandType type)
    {
        std::vector<std::uint32_t> out;
        for (const auto& text : server_.Received(session, type))
        {
            if (type == CommandType::DeviceConnect)
            {
                Proto::DEVICE_CONNECT::Command command;
                if (command.Parse(text))
                    out.push_back(command.device_id);
            }
            else if (type == CommandType::DeviceDisconnect)
            {
                Proto::DEVICE_DISCONNECT::Command command;
                if (command.Parse(text))
                    out.push_back(command.device_id);
            }
            else
            {
                Proto::RENDERER_DISCONNECT::Command command;
                if (command.Parse(text))
                    out.push_back(command.device_id);
            }
        }
        return out;
    }
    static bool Has(const std::vector<std::uint32_t>& ids, std::uint32_t id)
    {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

    tqtest::LogCapture log_{"System"};
    std::chrono::milliseconds watchdog_period_{500};
};

// The user switches a source on and off (and on again) faster than the server answers: every
// toggle is made before the window handles the first answer. A source left off never reaches
// the relay and its capturer is withdrawn at the server; of a source switched on again only the
// last announcement is built and connected, the earlier one withdrawn.
TEST_F(ConferenceLifetime, ASourceSwitchedOffBeforeTheAnswerNeverGoesOnTheAir)
{
    std::size_t session = 0;
    JoinQuietly(session);
    const auto w = frame_->Window();
    struct Case
    {
        const char* what;
        Proto::DeviceType type;
        int toggles; // on, off, on, ...: odd leaves it on
    };
    const Case cases[] = {
        {"microphone on, off", Proto::DeviceType::Microphone, 2},
        {"microphone on, off, on", Proto::DeviceType::Microphone, 3},
        {"camera on, off", Proto::DeviceType::Camera, 2},
        {"camera on, off, on", Proto::DeviceType::Camera, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool microphone = c.type == Proto::DeviceType::Microphone;
        const std::size_t before = Answers(session).size();
        const std::size_t announcements = c.toggles == 2 ? 1 : 2;
        ASSERT_TRUE(RunOnEventThread(w, [&] {
            for (int i = 0; i < c.toggles; ++i)
                microphone ? frame_->ActionTurnMicrophone(true, -1, "") : frame_->ActionTurnCamera(true, -1, "");
        }));
        ASSERT_TRUE(server_.WaitFor([&] { return Answers(session).size() == before + announcements; }, 20s));
        const auto answers = Answers(session);
        const std::uint32_t first = answers[before].id;
        // The first announcement is withdrawn, or (the fault) built and connected.
        ASSERT_TRUE(server_.WaitFor(
            [&] {
                return Has(Named(session, CommandType::DeviceDisconnect), first) ||
                       Has(Named(session, CommandType::DeviceConnect), first);
            },
            20s));
        EXPECT_TRUE(Has(Named(session, CommandType::DeviceDisconnect), first));
        if (c.toggles == 3)
        {
            // The last one goes on the air: its capturer connected, its packets at the relay.
            const auto last = answers.back();
            ASSERT_TRUE(server_.WaitFor([&] { return Has(Named(session, CommandType::DeviceConnect), last.id); }, 20s));
            EXPECT_TRUE(server_.Relay(kTag).WaitFor([&] { return server_.Relay(kTag).Counters(last.ssrc).received > 5; },
                                                    20s));
        }
        // Time for the packets of a wrongly started session to arrive.
        std::this_thread::sleep_for(1500ms);
        EXPECT_FALSE(Has(Named(session, CommandType::DeviceConnect), first));
        EXPECT_EQ(server_.Relay(kTag).Counters(answers[before].ssrc).received, 0u);
        EXPECT_EQ(lyr::config::get_int("CaptureDevices", microphone ? "MicrophoneEnabled" : "CameraEnabled", -1),
                  c.toggles % 2);
        // Off again for the next case.
        if (c.toggles % 2 == 1)
        {
            const std::size_t withdrawn = Named(session, CommandType::DeviceDisconnect).size();
            ASSERT_TRUE(RunOnEventThread(w, [&] {
                microphone ? frame_->ActionTurnMicrophone(true, -1, "") : frame_->ActionTurnCamera(true, -1, "");
            }));
            ASSERT_TRUE(server_.WaitFor(
                [&] { return Named(session, CommandType::DeviceDisconnect).size() > withdrawn; }, 20s));
        }
    }
}

// Just before the user hangs up, the microphone is switched on and a member with a camera and a
// microphone arrives: the server's answer and the two streams wait in the window's queue while
// it leaves. None of them is connected or rendered after the leave, and in the next conference
// nothing of them is held: its leave names no stream of the first.
TEST_F(ConferenceLifetime, WhatArrivesJustBeforeALeaveStaysWithTheConferenceLeft)
{
    std::size_t session = 0;
    JoinQuietly(session);
    const auto w = frame_->Window();

    const RemoteMember bob = Bob();
    const tqtest::TestRemoteDevice& camera = bob.camera;
    const tqtest::TestRemoteDevice& microphone = bob.microphone;

    const std::size_t params = Logged("Received device params");
    const std::size_t connects = Logged("Received device connect");
    ASSERT_TRUE(RunOnEventThread(w, [&] {
        frame_->ActionTurnMicrophone(true, -1, "");
        server_.AddRemoteMember(kTag, bob.member, {camera, microphone});
        HoldUntilRead("Received device params", params + 1);
        HoldUntilRead("Received device connect", connects + 2);
        frame_->ActionHangup();
    }));
    ASSERT_TRUE(server_.WaitForReceived(session, CommandType::DisconnectFromConference, 1));
    // The leave's own event comes after everything that waited: once it is handled, so are they.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged(kLeft) == 1; }, 20s));
    // Time for the pings of a wrongly started renderer and a late device_connect to arrive.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(Named(session, CommandType::DeviceConnect).empty());
    std::vector<std::uint32_t> receivers;
    for (const auto& text : server_.Sent(session, CommandType::DeviceConnect))
    {
        Proto::DEVICE_CONNECT::Command command;
        if (command.Parse(text) && (command.device_id == camera.deviceId || command.device_id == microphone.deviceId))
            receivers.push_back(command.receiver_ssrc);
    }
    ASSERT_EQ(receivers.size(), 2u);
    for (const std::uint32_t receiver : receivers)
        EXPECT_FALSE(server_.Relay(kTag).Learned(receiver)) << "a renderer of receiver " << receiver;

    // Bob leaves while the user is out; the next conference has no stream of his, and its
    // leave closes nothing of the first.
    server_.RemoveRemoteMember(kTag, bob.member.id);
    ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->ActionTurnMicrophone(true, -1, ""); }));
    ASSERT_EQ(lyr::config::get_int("CaptureDevices", "MicrophoneEnabled", -1), 0);
    JoinAgain(session, 2);
    ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->ActionHangup(); }));
    ASSERT_TRUE(server_.WaitForReceived(session, CommandType::DisconnectFromConference, 2));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged(kLeft) == 2; }, 20s));
    const auto closed = Named(session, CommandType::RendererDisconnect);
    EXPECT_FALSE(Has(closed, camera.deviceId));
    EXPECT_FALSE(Has(closed, microphone.deviceId));
    EXPECT_TRUE(Named(session, CommandType::DeviceDisconnect).empty());
}

// A member arrives and the server ends the conference while the user is already hanging up and
// joining the next one: the member's arrival, the end, the leave and the next conference's
// "connected" all wait in the window's queue. What the server said of the conference left
// acts on nothing: the user is in the next conference, and the server got one leave only.
TEST_F(ConferenceLifetime, ALateEndOfTheConferenceLeftLeavesTheNextOneAlone)
{
    std::size_t session = 0;
    JoinQuietly(session);
    constexpr const char* kNext = "daily";
    Proto::Conference next(kNext);
    next.name = "Daily";
    next.founder_id = account_.id;
    next.founder = account_.login;
    server_.AddConference(next);
    const RemoteMember bob = Bob();

    ASSERT_TRUE(RunOnEventThread(frame_->Window(), [&] {
        server_.AddRemoteMember(kTag, bob.member, {});
        HoldUntilRead("Received changed member state", 2);
        server_.EndConference(kTag);
        HoldUntilRead("Received disconnect from conference", 1);
        frame_->ActionHangup();
        frame_->ConnectToConference(kNext, false);
        HoldUntilRead(std::string("Successfully connected to conference (tag: ") + kNext + ")", 1);
    }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Logged(kEntered) == 2; }, 30s));
    // Whatever the queue held has been handled once the window's thread runs this.
    ASSERT_TRUE(RunOnEventThread(frame_->Window(), [] {}));
    EXPECT_EQ(server_.Received(session, CommandType::DisconnectFromConference).size(), 1u);
    EXPECT_EQ(server_.Participants(kNext), std::vector<std::int64_t>{account_.id});
    EXPECT_EQ(Logged(kLeft), 1u);
}

// A received stream whose renderer ran out of memory is closed at the server too, so that it
// stops sending it: the video and the sound of a member each.
TEST_F(ConferenceLifetime, ARendererWithoutMemoryIsClosedAtTheServer)
{
    std::size_t session = 0;
    JoinQuietly(session);
    const RemoteMember bob = Bob();
    const tqtest::TestRemoteDevice& camera = bob.camera;
    const tqtest::TestRemoteDevice& microphone = bob.microphone;
    server_.AddRemoteMember(kTag, bob.member, {camera, microphone});
    // Both renderers run once the relay has heard from them.
    ASSERT_TRUE(server_.Relay(kTag).WaitFor(
        [&] {
            return server_.Relay(kTag).LearnedReceivers(camera.authorSsrc) == 1 &&
                   server_.Relay(kTag).LearnedReceivers(microphone.authorSsrc) == 1;
        },
        20s));
    struct Case
    {
        Proto::DeviceType renderer;
        std::uint32_t device;
    };
    for (const Case c : {Case{Proto::DeviceType::VideoRenderer, camera.deviceId},
                         Case{Proto::DeviceType::AudioRenderer, microphone.deviceId}})
    {
        SCOPED_TRACE(c.device);
        // As the renderer's own thread reports it.
        std::thread([&] {
            frame_->ReceiveDeviceNotify("renderer", Client::DeviceNotifyType::OutOfMemory, c.renderer, c.device, 0, "");
        }).join();
        EXPECT_TRUE(server_.WaitFor([&] { return Has(Named(session, CommandType::RendererDisconnect), c.device); }, 20s));
    }
}

// The watchdog that looks at the link while a conference runs stops as the conference ends,
// whatever its period: with a period of an hour, the leave (which joins it on the UI thread)
// still completes, and so does the close of the window at the test's end.
TEST_F(ConferenceLifetime, TheWatchdogStopsWithTheConferenceNotAfterItsPeriod)
{
    watchdog_period_ = std::chrono::hours(1);
    std::size_t session = 0;
    JoinQuietly(session);
    // The watchdog has looked once and waits out its period.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(RunOnEventThread(frame_->Window(), [&] { frame_->ActionHangup(); }));
    ASSERT_TRUE(server_.WaitForReceived(session, CommandType::DisconnectFromConference, 1));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Logged(kLeft) == 1; }, 20s));
}

// The server first reached moves the session to another one: the media of the conference, sent
// over the media WebSocket, goes to the server the session was moved to, where the conference
// is, and none of it to the address in the settings.
TEST_F(ConferenceLifetime, MediaOverTheWebSocketGoesToTheServerTheSessionMovedTo)
{
    tqtest::ConferenceTestServer entry;
    entry.SetLogonResult(Proto::CONNECT_RESPONSE::Result::Redirect, "wss://localhost:" + std::to_string(server_.Port()));
    lyr::config::set_string("Connection", "Address", "localhost:" + std::to_string(entry.Port()));
    tqtest::TestAccount carol{"carol", "carol-pw-9", 103, "Carol"};
    carol.grants = 1u << 30; // media over the server's WebSocket
    server_.AddAccount(carol);
    lyr::config::set_string("Credentials", "Login", carol.login);
    lyr::config::set_string("Credentials", "Password", carol.password);
    lyr::config::set_int("CaptureDevices", "CameraEnabled", 0);
    lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 1);
    frame_ = std::make_unique<Client::MainFrame>();
    AddWeekly(kTag, carol);
    Start();
    std::optional<std::size_t> session;
    ASSERT_TRUE(server_.WaitFor([&] { return (session = server_.SessionOf(carol.id)).has_value(); }, 30s));
    ASSERT_TRUE(server_.WaitForReceived(*session, CommandType::ConferencesList));
    // The way media travels is settled once the reachability check is done.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged("Connectivity checked") == 1; }, 30s));
    ASSERT_TRUE(RunOnEventThread(frame_->Window(), [&] { frame_->ConnectToConference(kTag, false); }));
    ASSERT_TRUE(server_.WaitForReceived(*session, CommandType::DeviceConnect, 1, 30s));

    const auto mediaAt = [](const tqtest::ConferenceTestServer& s) {
        std::size_t binary = 0;
        for (std::size_t c = 0; c < s.ConnectionCount(); ++c)
            if (s.Channel(c) == tqtest::ChannelKind::Media)
                binary += s.BinaryReceived(c);
        return binary;
    };
    EXPECT_TRUE(server_.WaitFor([&] { return mediaAt(server_) > 0; }, 30s));
    for (std::size_t c = 0; c < entry.ConnectionCount(); ++c)
    {
        EXPECT_NE(entry.Channel(c), tqtest::ChannelKind::Media) << c;
        EXPECT_EQ(entry.BinaryReceived(c), 0u) << c;
    }
}

// A conference named on the command line is handed over by the program's main thread, which is
// not the window's: the join is made by the window's thread, which owns the conference's state,
// so nothing of it reaches the server while that thread is busy elsewhere; once free, the
// conference is joined.
TEST_F(ConferenceLifetime, AConferenceNamedAtStartIsJoinedOnTheWindowsThread)
{
    lyr::config::set_int("CaptureDevices", "CameraEnabled", 0);
    lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 0);
    frame_ = std::make_unique<Client::MainFrame>();
    AddWeekly(kTag, account_);
    Start();
    const auto session = Session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(server_.WaitForReceived(*session, CommandType::ConferencesList));
    ASSERT_TRUE(RunOnEventThread(frame_->Window(), [&] {
        std::thread([&] { frame_->ForceConnectToConference(kTag); }).join();
        EXPECT_FALSE(server_.WaitForReceived(*session, CommandType::ConnectToConferenceRequest, 1, 2s));
    }));
    ASSERT_TRUE(server_.WaitForReceived(*session, CommandType::ConnectToConferenceRequest, 1, 30s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Logged(kEntered) == 1; }, 30s));
}

} // namespace

} // namespace client_conference_lifetime
