// A moderator's word and the server's in a conference, with the real program against the
// conferencing test server: the server ending the conference or a moderator removing the user
// takes the user out (own streams withdrawn, then the farewell); a moderator's requests turn the
// camera and the microphone off at once but on only with the user's yes, share the screen only
// with a yes, hand the floor back, and mute the microphone until the conference ends. What the
// program did is read from what the server received and from its settings file.

#include "app/SrvUsrCode.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdMemberAction.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;
using Proto::MEMBER_ACTION::Action;
using Proto::MEMBER_ACTION::Result;

namespace client_moderator_app
{

namespace
{

constexpr const char* kTag = "moderated1";
constexpr std::int64_t kAliceId = 101;
constexpr std::int64_t kBobId = 202;

class ModeratorApp : public ::testing::Test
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
        conference.name = "Weekly";
        conference.founder_id = kBobId;
        conference.founder = "bob";
        rig_.Server().AddConference(conference);
        Proto::Member bob;
        bob.id = kBobId;
        bob.login = "bob";
        bob.name = "Bob";
        rig_.Server().AddRemoteMember(kTag, bob, {});
    }

    void TearDown() override
    {
        const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                   Common::SrvUsrCode(address_, alice_.login);
        boost::interprocess::shared_memory_object::remove(marker.c_str());
    }

    // Alice's program joins the conference from its link with camera and microphone; her
    // session on the server.
    std::size_t Join(tqtest::AppRig::Client*& app, const std::string& run = "alice", const tqtest::Settings& extra = {})
    {
        tqtest::Settings settings = tqtest::Merge(rig_.SignIn(alice_), extra);
        settings["MainFrame"]["HideToTray"] = "0";
        address_ = settings["Connection"]["Address"];
        app = &rig_.Start(run, settings, {std::string("tq://conference/") + kTag}, false);
        EXPECT_NE(app->Window(), 0u) << app->Log();
        std::optional<std::size_t> session;
        EXPECT_TRUE(rig_.Server().WaitFor([&] {
            return (session = rig_.Server().SessionOf(kAliceId)).has_value() &&
                   !rig_.Server().Closed(*session);
        }));
        EXPECT_TRUE(rig_.Server().WaitForReceived(session.value_or(0), CommandType::DeviceConnect, 2, 30s))
            << app->Log();
        EXPECT_TRUE(app->WaitForLog("Conference connected")) << app->Log();
        return session.value_or(0);
    }

    // The server's ids of Alice's own devices of `type`, in the order it connected them.
    std::vector<std::uint32_t> Capturers(std::size_t session, Proto::DeviceType type)
    {
        std::vector<std::uint32_t> out;
        for (const std::string& text : rig_.Server().Sent(session, CommandType::DeviceConnect))
        {
            Proto::DEVICE_CONNECT::Command c;
            if (c.Parse(text) && c.connect_type == Proto::DEVICE_CONNECT::ConnectType::Capturer &&
                c.device_type == type)
                out.push_back(c.device_id);
        }
        return out;
    }
    // The devices Alice withdrew.
    std::vector<std::uint32_t> Withdrawn(std::size_t session)
    {
        std::vector<std::uint32_t> out;
        for (const std::string& text : rig_.Server().Received(session, CommandType::DeviceDisconnect))
        {
            Proto::DEVICE_DISCONNECT::Command c;
            EXPECT_TRUE(c.Parse(text)) << text;
            out.push_back(c.device_id);
        }
        return out;
    }
    bool WaitWithdrawn(std::size_t session, std::uint32_t device)
    {
        return tqtest::WaitUntil(
            [&] {
                const auto ids = Withdrawn(session);
                return std::find(ids.begin(), ids.end(), device) != ids.end();
            },
            20s);
    }
    std::vector<Proto::MEMBER_ACTION::Command> AnswersFrom(std::size_t session)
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
    // Bob, the moderator, asks Alice for `action`.
    void FromBob(std::size_t session, Action action)
    {
        Proto::MEMBER_ACTION::Command command(action, Result::Undefined, kBobId, "Bob");
        command.ids = {kAliceId};
        rig_.Server().SendText(session, command.Serialize());
    }
    // A floor request from Bob hands the floor back with turn_speaker: once that arrived,
    // every request sent before it has been handled.
    bool Handled(std::size_t session)
    {
        const std::size_t before = rig_.Server().Received(session, CommandType::TurnSpeaker).size();
        FromBob(session, Action::TurnSpeaker);
        return rig_.Server().WaitForReceived(session, CommandType::TurnSpeaker, before + 1);
    }
    void Quit(tqtest::AppRig::Client& app)
    {
        rig_.Peer().SendDeleteRequest(app.Window());
        EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    }

    tqtest::AppRig rig_{Options()};
    const tqtest::TestAccount alice_{"alice", "s3cret-pw", kAliceId, "Alice"};
    std::string address_;
};

// The server's end of the conference and a moderator's removal both take the user out: the
// camera and the microphone are withdrawn before the farewell, and the window goes back to
// standby. A removal that arrives once the user is out changes nothing.
TEST_F(ModeratorApp, TheServerEndingTheConferenceOrAModeratorRemovingTheUserTakesTheUserOut)
{
    struct Case
    {
        const char* name;
        std::function<void(std::size_t session)> order;
    };
    const Case cases[] = {
        {"ended by the server", [&](std::size_t) { rig_.Server().EndConference(kTag); }},
        {"removed by a moderator", [&](std::size_t session) { FromBob(session, Action::Remove); }},
    };
    int run = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tqtest::AppRig::Client* app = nullptr;
        const std::size_t session = Join(app, "alice" + std::to_string(run++));
        ASSERT_FALSE(HasFailure());
        const auto cameras = Capturers(session, Proto::DeviceType::Camera);
        const auto microphones = Capturers(session, Proto::DeviceType::Microphone);
        ASSERT_EQ(cameras.size(), 1u);
        ASSERT_EQ(microphones.size(), 1u);
        EXPECT_TRUE(rig_.Server().Received(session, CommandType::DisconnectFromConference).empty());

        c.order(session);
        ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::DisconnectFromConference)) << app->Log();
        ASSERT_TRUE(app->WaitForLog("Disconnected from conference")) << app->Log();
        auto withdrawn = Withdrawn(session);
        std::sort(withdrawn.begin(), withdrawn.end());
        std::vector<std::uint32_t> own{cameras[0], microphones[0]};
        std::sort(own.begin(), own.end());
        EXPECT_EQ(withdrawn, own);
        // The streams went before the farewell.
        const auto traffic = rig_.Server().Received(session);
        const auto farewell = std::find_if(traffic.begin(), traffic.end(), [](const std::string& t) {
            return t.find("\"disconnect_from_conference\"") != std::string::npos;
        });
        const auto lastDevice = std::find_if(traffic.rbegin(), traffic.rend(), [](const std::string& t) {
            return t.find("\"device_disconnect\"") != std::string::npos;
        });
        ASSERT_NE(lastDevice, traffic.rend());
        EXPECT_LT(std::distance(traffic.begin(), lastDevice.base()) - 1, std::distance(traffic.begin(), farewell));
        EXPECT_TRUE(app->WaitForLog("Do Disconnect from conference")) << app->Log();

        // Out of the conference, a removal of it is no reason to say goodbye again: it belongs
        // to the conference left and is dropped unhandled.
        FromBob(session, Action::Remove);
        EXPECT_TRUE(app->WaitForLog("MainFrame :: event 64 of join")) << app->Log();
        EXPECT_EQ(rig_.Server().Received(session, CommandType::DisconnectFromConference).size(), 1u);
        Quit(*app);
    }
}

// A moderator's requests for the camera and the microphone: off is obeyed at once, on asks
// the user; yes turns the device on, no answers the moderator "rejected".
TEST_F(ModeratorApp, CameraAndMicrophoneRequestsTurnOffAtOnceAndOnOnlyWithTheUsersYes)
{
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Join(app);
    ASSERT_FALSE(HasFailure());
    const xcb_window_t w = app->Window();
    const auto camera = Capturers(session, Proto::DeviceType::Camera);
    const auto microphone = Capturers(session, Proto::DeviceType::Microphone);
    ASSERT_EQ(camera.size(), 1u);
    ASSERT_EQ(microphone.size(), 1u);

    FromBob(session, Action::TurnCamera);
    ASSERT_TRUE(WaitWithdrawn(session, camera[0])) << app->Log();
    FromBob(session, Action::TurnMicrophone);
    ASSERT_TRUE(WaitWithdrawn(session, microphone[0])) << app->Log();
    EXPECT_TRUE(AnswersFrom(session).empty()) << "an obeyed request is not answered";

    // Camera on: the box asks with "yes" focused; Return answers yes and the camera comes back.
    FromBob(session, Action::TurnCamera);
    std::this_thread::sleep_for(1s); // the box is drawn by the event thread; nothing to wait for outside
    EXPECT_FALSE(rig_.Screenshot(0, "moderator-camera-question.png").empty());
    EXPECT_EQ(Capturers(session, Proto::DeviceType::Camera).size(), 1u) << "the camera started without a yes";
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Capturers(session, Proto::DeviceType::Camera).size() == 2; }, 20s))
        << app->Log();
    EXPECT_TRUE(AnswersFrom(session).empty());

    // Microphone on: no keeps it off and tells Bob.
    FromBob(session, Action::TurnMicrophone);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(rig_.Key(w, "Tab"));
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::MemberAction)) << app->Log();
    const auto answers = AnswersFrom(session);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].result, Result::Rejected);
    EXPECT_EQ(answers[0].ids, std::vector<int64_t>{kBobId});
    ASSERT_TRUE(Handled(session));
    EXPECT_EQ(Capturers(session, Proto::DeviceType::Microphone).size(), 1u);
    Quit(*app);
}

// Sharing the screen shows everything on it: a moderator's request always asks, and only a
// yes starts the share.
TEST_F(ModeratorApp, AScreenShareRequestStartsTheShareOnlyAfterTheUsersYes)
{
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Join(app);
    ASSERT_FALSE(HasFailure());
    const xcb_window_t w = app->Window();

    // No: Bob is told, nothing is shared.
    FromBob(session, Action::TurnDemonstration);
    std::this_thread::sleep_for(1s); // the box is drawn by the event thread
    EXPECT_FALSE(rig_.Screenshot(0, "moderator-share-question.png").empty());
    ASSERT_TRUE(rig_.Key(w, "Tab"));
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::MemberAction)) << app->Log();
    EXPECT_EQ(AnswersFrom(session).at(0).result, Result::Rejected);
    EXPECT_TRUE(Capturers(session, Proto::DeviceType::Demonstration).empty());

    // Yes: the screen is shared.
    FromBob(session, Action::TurnDemonstration);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(
        tqtest::WaitUntil([&] { return Capturers(session, Proto::DeviceType::Demonstration).size() == 1; }, 30s))
        << app->Log();
    EXPECT_EQ(AnswersFrom(session).size(), 1u);
    Quit(*app);
}

// Muting stops the microphone and keeps it off for the rest of the conference; a second mute
// finds nothing to stop; when the conference ends the microphone is switched back on.
TEST_F(ModeratorApp, AMuteStopsTheMicrophoneUntilTheConferenceEnds)
{
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Join(app);
    ASSERT_FALSE(HasFailure());
    const auto microphone = Capturers(session, Proto::DeviceType::Microphone);
    const auto camera = Capturers(session, Proto::DeviceType::Camera);
    ASSERT_EQ(microphone.size(), 1u);
    ASSERT_EQ(camera.size(), 1u);

    FromBob(session, Action::MuteMicrophone);
    ASSERT_TRUE(WaitWithdrawn(session, microphone[0])) << app->Log();
    FromBob(session, Action::MuteMicrophone);
    ASSERT_TRUE(Handled(session));
    EXPECT_EQ(Withdrawn(session), std::vector<std::uint32_t>{microphone[0]}) << "the camera or a second stop went";
    EXPECT_TRUE(AnswersFrom(session).empty());

    rig_.Server().EndConference(kTag);
    ASSERT_TRUE(app->WaitForLog("Disconnected from conference")) << app->Log();
    Quit(*app);
    EXPECT_EQ(app->Setting("CaptureDevices", "MicrophoneEnabled"), "1");
    EXPECT_EQ(app->Setting("User", "SwitchMicOnEndConference"), "0");
}

// One request asked at a time: while Alice's box asks about the camera, a second request
// (the microphone) is answered "busy" at once and asks nothing; the first is still answered
// by Alice.
TEST_F(ModeratorApp, ASecondRequestWhileOneIsAskedIsAnsweredBusy)
{
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Join(app);
    ASSERT_FALSE(HasFailure());
    const xcb_window_t w = app->Window();
    const auto camera = Capturers(session, Proto::DeviceType::Camera);
    const auto microphone = Capturers(session, Proto::DeviceType::Microphone);
    ASSERT_EQ(camera.size(), 1u);
    ASSERT_EQ(microphone.size(), 1u);
    FromBob(session, Action::TurnCamera);
    ASSERT_TRUE(WaitWithdrawn(session, camera[0])) << app->Log();
    FromBob(session, Action::TurnMicrophone);
    ASSERT_TRUE(WaitWithdrawn(session, microphone[0])) << app->Log();

    FromBob(session, Action::TurnCamera); // asks
    std::this_thread::sleep_for(1s);      // the box is drawn by the event thread
    FromBob(session, Action::TurnMicrophone);
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::MemberAction)) << app->Log();
    auto answers = AnswersFrom(session);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].result, Result::Busy);
    EXPECT_EQ(answers[0].ids, std::vector<int64_t>{kBobId});
    EXPECT_EQ(Capturers(session, Proto::DeviceType::Microphone).size(), 1u) << "the busy request was obeyed";

    // The camera's question is still the one open: yes brings the camera back.
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Capturers(session, Proto::DeviceType::Camera).size() == 2; }, 20s))
        << app->Log();
    ASSERT_TRUE(Handled(session));
    EXPECT_EQ(AnswersFrom(session).size(), 1u);
    EXPECT_EQ(Capturers(session, Proto::DeviceType::Microphone).size(), 1u);
    Quit(*app);
}

// [User] RequestTurnCamMic 0: the user said not to be asked, so a moderator's "on" for the
// camera and the microphone is obeyed at once, without a box and without an answer.
TEST_F(ModeratorApp, WithRequestTurnCamMicOffAModeratorsOnIsObeyedWithoutAsking)
{
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Join(app, "alice", {{"User", {{"RequestTurnCamMic", "0"}}}});
    ASSERT_FALSE(HasFailure());
    const auto camera = Capturers(session, Proto::DeviceType::Camera);
    const auto microphone = Capturers(session, Proto::DeviceType::Microphone);
    ASSERT_EQ(camera.size(), 1u);
    ASSERT_EQ(microphone.size(), 1u);
    FromBob(session, Action::TurnCamera);
    ASSERT_TRUE(WaitWithdrawn(session, camera[0])) << app->Log();
    FromBob(session, Action::TurnMicrophone);
    ASSERT_TRUE(WaitWithdrawn(session, microphone[0])) << app->Log();

    FromBob(session, Action::TurnCamera);
    FromBob(session, Action::TurnMicrophone);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Capturers(session, Proto::DeviceType::Camera).size() == 2; }, 20s))
        << app->Log();
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return Capturers(session, Proto::DeviceType::Microphone).size() == 2; }, 20s))
        << app->Log();
    ASSERT_TRUE(Handled(session));
    EXPECT_TRUE(AnswersFrom(session).empty()) << "an obeyed request is not answered";
    Quit(*app);
    EXPECT_EQ(app->Setting("CaptureDevices", "CameraEnabled"), "1");
}

// What starts when the user enters a conference, by the conference's grants and the user's
// settings (Alice is neither presenter nor speaker here): a conference where the camera or
// the microphone follows the floor keeps that device off, a bitrate too small for video keeps
// the camera off, and a conference that turns a device on at entry starts it although the
// user had switched it off. The speed test at sign-in replaces the setting of the output
// bitrate with what it measured, perhaps before the conference is entered; the server's cap
// on the account keeps a measure on this machine's loopback below what video needs.
TEST_F(ModeratorApp, TheConferenceAndTheSettingsDecideWhichDevicesStartAtEntry)
{
    struct Case
    {
        const char* name;
        std::uint32_t grants;
        tqtest::Settings settings;
        std::uint32_t serverCap; // kbit/s, 0: none
        bool camera;
        bool microphone;
    };
    const Case cases[] = {
        {"both", 0, {}, 0, true, true},
        {"camera-follows-floor", 0x4, {}, 0, false, true},
        {"microphone-follows-floor", 0x2, {}, 0, true, false},
        {"bitrate-too-small", 0, {{"User", {{"MaxOutputBitrate", "200"}}}}, 200, false, true},
        {"turned-on-at-entry", 0x800 | 0x1000,
         {{"CaptureDevices", {{"CameraEnabled", "0"}, {"MicrophoneEnabled", "0"}}}}, 0, true, true},
        {"left-off", 0, {{"CaptureDevices", {{"CameraEnabled", "0"}, {"MicrophoneEnabled", "0"}}}}, 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string tag = std::string("entry-") + c.name;
        Proto::Conference conference(tag);
        conference.name = "Entry";
        conference.founder_id = kBobId;
        conference.founder = "bob";
        conference.grants = c.grants;
        rig_.Server().AddConference(conference);
        tqtest::TestAccount account = alice_;
        account.maxOutputBitrate = c.serverCap;
        rig_.Server().AddAccount(account);

        tqtest::Settings settings = tqtest::Merge(rig_.SignIn(alice_), c.settings);
        settings["MainFrame"]["HideToTray"] = "0";
        address_ = settings["Connection"]["Address"];
        auto& app = rig_.Start(std::string("alice-") + c.name, settings, {"tq://conference/" + tag}, false);
        ASSERT_NE(app.Window(), 0u) << app.Log();
        ASSERT_TRUE(app.WaitForLog("Conference connected")) << app.Log();
        std::optional<std::size_t> session;
        ASSERT_TRUE(rig_.Server().WaitFor([&] {
            return (session = rig_.Server().SessionOf(kAliceId)).has_value() && !rig_.Server().Closed(*session);
        }));
        const auto count = [&](Proto::DeviceType type) { return Capturers(*session, type).size(); };
        const std::size_t expected = (c.camera ? 1u : 0u) + (c.microphone ? 1u : 0u);
        if (expected != 0)
        {
            EXPECT_TRUE(rig_.Server().WaitForReceived(*session, CommandType::DeviceConnect, expected, 30s))
                << app.Log();
        }
        std::this_thread::sleep_for(2s); // a device that should not start would have by now
        EXPECT_EQ(count(Proto::DeviceType::Camera), c.camera ? 1u : 0u) << app.Log();
        EXPECT_EQ(count(Proto::DeviceType::Microphone), c.microphone ? 1u : 0u) << app.Log();
        Quit(app);
    }
}

} // namespace

} // namespace client_moderator_app
