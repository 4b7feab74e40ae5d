// Joining and leaving a conference with the real program against the conferencing test
// server, its UDP relay, a private PulseAudio (null sink, sine source) and the pattern camera:
// the join from a link on the command line and from a second start's hand-over, the own
// camera and microphone announced, connected and sending to the relay, the other member's
// streams received, the hang-up closing every stream in order and leaving no sound stream
// behind, the watchdog leaving a conference whose link went silent and signing in again, and
// join-leave cycles that leave no thread or descriptor behind.

#include "app/SrvUsrCode.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/CmdResolutionChange.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/SlowLookup.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_conference_app
{

namespace
{

constexpr const char* kTag = "conf1";
constexpr std::int64_t kAliceId = 101;
constexpr std::int64_t kBobId = 202;
// The toolbar's hang-up button, in window coordinates (third button of the top bar).
constexpr int kHangupX = 128;
constexpr int kHangupY = 55;
// The camera's and the microphone's switches beside it.
constexpr int kCameraX = 187;
constexpr int kMicrophoneX = 238;
// The conference's row in the contact list (below its "Conferences" heading).
constexpr int kConferenceRowX = 107;
constexpr int kConferenceRowY = 207;

// How often `fragment` stands in `text`.
std::size_t Count(const std::string& text, const std::string& fragment)
{
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

std::size_t Entries(const std::string& folder)
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count;
}

std::size_t Threads(pid_t pid)
{
    return Entries("/proc/" + std::to_string(pid) + "/task");
}

std::size_t Descriptors(pid_t pid)
{
    return Entries("/proc/" + std::to_string(pid) + "/fd");
}

// Index of the `n`-th (from 0) text holding `fragment`; -1 when there is none.
int IndexOf(const std::vector<std::string>& texts, const std::string& fragment, int n = 0)
{
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].find(fragment) != std::string::npos && n-- == 0)
            return static_cast<int>(i);
    return -1;
}

class ConferenceApp : public ::testing::Test
{
protected:
    static tqtest::AppRig::Options Options()
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.env["TQ_CAMERA_DRIVER"] = "pattern";
        // Only the reserved name hangs; every other lookup goes on as usual.
        options.slow_lookup = true;
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        ASSERT_NE(rig_.Pulse(), nullptr);
        rig_.Server().AddAccount(alice_);
        Proto::Conference conference(kTag);
        conference.name = "Weekly";
        conference.founder_id = kAliceId;
        conference.founder = "alice";
        rig_.Server().AddConference(conference);

        Proto::Member bob;
        bob.id = kBobId;
        bob.login = "bob";
        bob.name = "Bob";
        bob.has_camera = true;
        bob.has_microphone = true;
        tqtest::TestRemoteDevice camera;
        camera.deviceId = 7001;
        camera.deviceType = Proto::DeviceType::Camera;
        camera.authorSsrc = 0x5001;
        camera.name = "Bob camera";
        tqtest::TestRemoteDevice microphone;
        microphone.deviceId = 7002;
        microphone.deviceType = Proto::DeviceType::Microphone;
        microphone.authorSsrc = 0x5002;
        microphone.name = "Bob microphone";
        rig_.Server().AddRemoteMember(kTag, bob, {camera, microphone});
    }

    void TearDown() override
    {
        const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                   Common::SrvUsrCode(address_, alice_.login);
        boost::interprocess::shared_memory_object::remove(marker.c_str());
    }

    tqtest::Settings SignIn(const tqtest::Settings& over = {})
    {
        tqtest::Settings settings = tqtest::Merge(rig_.SignIn(alice_), over);
        settings["MainFrame"]["HideToTray"] = "0";
        address_ = settings["Connection"]["Address"];
        return settings;
    }

    // The newest signed-in session of alice, past `after`.
    std::optional<std::size_t> Session(std::size_t after = 0)
    {
        std::optional<std::size_t> session;
        rig_.Server().WaitFor(
            [&] {
                session = rig_.Server().SessionOf(kAliceId);
                return session && *session >= after;
            },
            90s);
        if (session && *session < after)
            return std::nullopt;
        return session;
    }

    // The device_connect answers of `type` the server sent on the session.
    // The other members' streams sent to the session (the own camera comes back marked as the user's).
    std::vector<Proto::DEVICE_CONNECT::Command> Others(std::size_t session)
    {
        std::vector<Proto::DEVICE_CONNECT::Command> out;
        for (const auto& c : Connects(session, Proto::DEVICE_CONNECT::ConnectType::Renderer))
            if (!c.my)
                out.push_back(c);
        return out;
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

    // What PulseAudio lists of `what` ("sink-inputs", "source-outputs") for the process.
    bool HasSoundStream(pid_t pid, const std::string& what)
    {
        tqtest::Subprocess::Options options;
        options.env = rig_.Pulse()->ClientEnv();
        const std::string out = rig_.Dir() + "/pactl-" + what + ".txt";
        options.stdout_path = out;
        tqtest::Subprocess pactl({"pactl", "list", what}, options);
        if (pactl.ExitCode(10s) != 0)
            return true; // unknown counts as present: the caller waits on
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos;
    }

    // Waits until the client is in the conference with its camera and microphone sending and
    // the other member's two streams received: the `joins`-th join on the session.
    void ExpectJoined(tqtest::AppRig::Client& app, std::size_t session, std::size_t joins)
    {
        auto& server = rig_.Server();
        ASSERT_TRUE(server.WaitForReceived(session, CommandType::ConnectToConferenceRequest, joins, 30s)) << app.Log();
        // Camera and microphone announced and connected.
        ASSERT_TRUE(server.WaitForReceived(session, CommandType::DeviceParams, 2 * joins, 30s)) << app.Log();
        ASSERT_TRUE(server.WaitForReceived(session, CommandType::DeviceConnect, 2 * joins, 30s)) << app.Log();
    }

    void HangUp(tqtest::AppRig::Client& app, xcb_window_t w, std::size_t session, std::size_t leaves)
    {
        ASSERT_TRUE(rig_.Click(w, kHangupX, kHangupY));
        ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::DisconnectFromConference, leaves, 30s))
            << app.Log();
    }

    tqtest::AppRig rig_{Options()};
    const tqtest::TestAccount alice_{"alice", "s3cret-pw", kAliceId, "Alice"};
    std::string address_;
};

TEST_F(ConferenceApp, JoinFromLinkSendsOwnMediaReceivesTheMemberAndHangUpClosesEverythingInOrder)
{
    auto& app = rig_.Start("alice", SignIn(), {std::string("tq://conference/") + kTag}, false);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    const auto session = Session();
    ASSERT_TRUE(session) << app.Log();
    ExpectJoined(app, *session, 1);
    auto& server = rig_.Server();

    // The request names the conference and the devices the user has.
    const auto requests = server.Received(*session, CommandType::ConnectToConferenceRequest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find(kTag), std::string::npos) << requests[0];

    // Own camera (the pattern camera) and microphone (the sine source) reach the relay.
    const auto own = Connects(*session, Proto::DEVICE_CONNECT::ConnectType::Capturer);
    ASSERT_EQ(own.size(), 2u);
    auto& relay = server.Relay(kTag);
    for (const auto& device : own)
        EXPECT_TRUE(relay.WaitFor([&] { return relay.Counters(device.author_ssrc).received > 20; }, 60s))
            << "device type " << static_cast<int>(device.device_type) << "\n"
            << app.Log();

    // Bob's camera and microphone are received: each renderer session makes itself known.
    const auto remote = Others(*session);
    ASSERT_EQ(remote.size(), 2u);
    for (const auto& device : remote)
        EXPECT_TRUE(relay.WaitFor([&] { return relay.Learned(device.receiver_ssrc); }, 60s)) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Conference connected"));
    // The loudspeaker plays while the conference runs.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return HasSoundStream(app.Pid(), "sink-inputs"); }, 10s));
    EXPECT_FALSE(rig_.Screenshot(w, "conference-joined.png").empty());

    HangUp(app, w, *session, 1);
    // Remote streams first, then the own devices, then the conference.
    const auto texts = server.Received(*session);
    const int firstRenderer = IndexOf(texts, "\"renderer_disconnect\"");
    const int secondRenderer = IndexOf(texts, "\"renderer_disconnect\"", 1);
    // One for each stream the server offered: Bob's two and Alice's own camera come back.
    const int thirdRenderer = IndexOf(texts, "\"renderer_disconnect\"", 2);
    const int firstDevice = IndexOf(texts, "\"device_disconnect\"");
    const int secondDevice = IndexOf(texts, "\"device_disconnect\"", 1);
    const int leave = IndexOf(texts, "\"disconnect_from_conference\"");
    ASSERT_GE(firstRenderer, 0);
    EXPECT_LT(firstRenderer, secondRenderer);
    EXPECT_LT(secondRenderer, thirdRenderer);
    EXPECT_LT(thirdRenderer, firstDevice);
    EXPECT_LT(firstDevice, secondDevice);
    EXPECT_LT(secondDevice, leave);
    EXPECT_EQ(IndexOf(texts, "\"renderer_disconnect\"", 3), -1);
    EXPECT_EQ(IndexOf(texts, "\"device_disconnect\"", 2), -1);
    EXPECT_TRUE(app.WaitForLog("Disconnected from conference"));

    // Nothing of ours plays or records afterwards (the leave ring ends by itself).
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return !HasSoundStream(app.Pid(), "sink-inputs") && !HasSoundStream(app.Pid(), "source-outputs"); },
        15s));
    EXPECT_FALSE(rig_.Screenshot(w, "conference-left.png").empty());
}

// The relay is named by a host whose lookup hangs (a DNS server that does not answer): entering
// the conference starts the microphone and both of Bob's streams without waiting for the lookup,
// the window takes the hang-up at once, and the program ends without waiting for the lookups.
TEST_F(ConferenceApp, ARelayWhoseNameIsNeverLookedUpHoldsUpNeitherTheEntryNorTheLeave)
{
    rig_.Server().SetMediaHost(tqtest::kHangingHost);
    auto& app = rig_.Start("alice", SignIn(), {std::string("tq://conference/") + kTag}, false);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    const auto session = Session();
    ASSERT_TRUE(session) << app.Log();
    ASSERT_TRUE(app.WaitForLog(tqtest::LookupHangs(tqtest::kHangingHost))) << app.Log();
    // Every stream starts. A window that waited for each lookup in turn took minutes here.
    for (const char* started : {"Started microphone session", "Started audio renderer session, client id: 202",
                                "Started video renderer session, client id: 202"})
        ASSERT_TRUE(app.WaitForLog(started, 300s)) << started << "\n" << app.Log();
    ASSERT_TRUE(rig_.Server().WaitForReceived(*session, CommandType::DeviceConnect, 2, 60s)) << app.Log();
    // A loaded machine's delays, never a lookup's 30 s.
    const auto entry = app.LogGap("Conference connected", "Started video renderer session, client id: 202");
    ASSERT_TRUE(entry) << app.Log();
    EXPECT_LT(*entry, 15s) << "entering the conference waited for the relay's name\n" << app.Log();

    ASSERT_TRUE(rig_.Click(w, kHangupX, kHangupY));
    ASSERT_TRUE(rig_.Server().WaitForReceived(*session, CommandType::DisconnectFromConference, 1, 60s))
        << app.Log();
    ASSERT_TRUE(app.WaitForLog("Disconnected from conference")) << app.Log();
    const auto leave = app.LogGap("Conference connected", "Disconnected from conference");
    ASSERT_TRUE(leave) << app.Log();
    EXPECT_LT(*leave, 30s) << "leaving the conference waited for the relay's name\n" << app.Log();

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    const std::string log = app.Log();
    EXPECT_EQ(log.find(tqtest::LookupGaveUp(tqtest::kHangingHost)), std::string::npos)
        << "the program waited for the relay's name\n" << log;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

// Closing through the window manager during a conference takes the road of the caption's close
// button: the manager's close request, and Alt+F4 (the key the menu shows for Exit), leave the
// conference first; then the program signs out and ends (HideToTray 0) or the window hides to
// the tray (HideToTray 1).
TEST_F(ConferenceApp, TheWindowManagersCloseLeavesTheConferenceFirst)
{
    struct Case
    {
        const char* what;
        bool alt_f4;
        const char* hide;
    };
    std::size_t after = 0;
    for (const Case c : {Case{"the manager's close, the program ends", false, "0"},
                         Case{"Alt+F4, the window hides", true, "1"}})
    {
        SCOPED_TRACE(c.what);
        tqtest::Settings settings = SignIn();
        settings["MainFrame"]["HideToTray"] = c.hide;
        auto& app = rig_.Start(std::string("alice-") + c.hide, settings, {std::string("tq://conference/") + kTag}, false);
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        const auto session = Session(after);
        ASSERT_TRUE(session) << app.Log();
        after = *session + 1;
        ExpectJoined(app, *session, 1);
        ASSERT_TRUE(app.WaitForLog("Conference connected")) << app.Log();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Peer().Viewable(w); }, 10s));

        if (c.alt_f4)
        {
            ASSERT_TRUE(rig_.Key(w, "alt+F4"));
        }
        else
            rig_.Peer().SendDeleteRequest(w);
        ASSERT_TRUE(rig_.Server().WaitForReceived(*session, CommandType::DisconnectFromConference, 1, 30s))
            << app.Log();
        if (c.hide[0] == '0')
        {
            EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
            // The leave reached the server before the sign-out.
            const auto texts = rig_.Server().Received(*session);
            const int leave = IndexOf(texts, "\"disconnect_from_conference\"");
            const int signOut = IndexOf(texts, "\"disconnect\"");
            EXPECT_GE(leave, 0);
            if (signOut >= 0)
            {
                EXPECT_LT(leave, signOut);
            }
        }
        else
        {
            EXPECT_TRUE(tqtest::WaitUntil([&] { return !rig_.Peer().Viewable(w); }, 10s));
            EXPECT_TRUE(rig_.HasState(w, "_NET_WM_STATE_HIDDEN"));
            EXPECT_TRUE(app.WaitForLog("Disconnected from conference")) << app.Log();
            EXPECT_TRUE(app.Running());
            EXPECT_EQ(app.Log().find("The application perform ending"), std::string::npos);
        }
    }
}

TEST_F(ConferenceApp, WatchdogLeavesAConferenceWhoseLinkWentSilentAndSignsInAgain)
{
    auto& app = rig_.Start("alice", SignIn(), {std::string("tq://conference/") + kTag}, false);
    ASSERT_NE(app.Window(), 0u) << app.Log();
    const auto session = Session();
    ASSERT_TRUE(session) << app.Log();
    ExpectJoined(app, *session, 1);

    // The server stops pinging but keeps the socket open: only the watchdog can tell.
    rig_.Server().PausePings(true);
    EXPECT_TRUE(app.WaitForLog("Controller is disconnect for the server, end conference and reconnect", 30s))
        << app.Log();
    EXPECT_TRUE(app.WaitForLog("Disconnected from conference", 10s)) << app.Log();
    EXPECT_TRUE(rig_.Server().WaitFor([&] { return rig_.Server().Closed(*session); }, 10s));
    rig_.Server().PausePings(false);
    // The reconnect signs in on a new link.
    const auto again = Session(*session + 1);
    EXPECT_TRUE(again) << app.Log();
}

TEST_F(ConferenceApp, JoinsAndHangUpsTwentyTimesLeaveNoThreadOrDescriptorBehind)
{
    auto& app = rig_.Start("alice", SignIn(), {}, false);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    const auto session = Session();
    ASSERT_TRUE(session) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Logon success")) << app.Log();

    std::size_t threads = 0;
    std::size_t descriptors = 0;
    constexpr std::size_t kCycles = 20;
    for (std::size_t cycle = 1; cycle <= kCycles; ++cycle)
    {
        if (cycle == 1)
        {
            // A second start with the link hands it over and ends.
            auto& second = rig_.Start("second", SignIn(), {std::string("tq://conference/") + kTag}, false);
            ASSERT_EQ(second.ExitCode(60s), 0) << second.Log();
        }
        else
        {
            // A double click on the conference in the contact list.
            // The hang-up click after it keeps the double-click distance from it.
            ASSERT_TRUE(rig_.DoubleClick(w, kConferenceRowX, kConferenceRowY));
        }
        ExpectJoined(app, *session, cycle);
        // A source switched off and on again just before the hang-up (the camera, then the
        // microphone the next time): its new announcement's answer may come after the leave.
        const int source = cycle % 2 == 1 ? kCameraX : kMicrophoneX;
        ASSERT_TRUE(rig_.Click(w, source, kHangupY));
        ASSERT_TRUE(rig_.Click(w, source, kHangupY));
        HangUp(app, w, *session, cycle);
        ASSERT_TRUE(rig_.Server().WaitFor(
            [&] { return rig_.Server().Participants(kTag).empty(); }, 20s));
        if (cycle == 1)
        {
            // Settled after the first conference: the leave ring and the sessions are gone.
            ASSERT_TRUE(tqtest::WaitUntil([&] { return !HasSoundStream(app.Pid(), "sink-inputs"); }, 15s));
            threads = Threads(app.Pid());
            descriptors = Descriptors(app.Pid());
        }
    }
    // No growth: threads of the start-up's own (the speed test still measuring at the first
    // cycle, under load) may have ended since the counts were taken.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return Threads(app.Pid()) <= threads && Descriptors(app.Pid()) <= descriptors; }, 20s))
        << "threads " << Threads(app.Pid()) << " (were " << threads << "), descriptors " << Descriptors(app.Pid())
        << " (were " << descriptors << ")";
    // Nothing of the last conference plays or records, and nothing the toggles announced was
    // connected after a leave: every device_connect came inside a conference.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return !HasSoundStream(app.Pid(), "sink-inputs") && !HasSoundStream(app.Pid(), "source-outputs"); },
        15s));
    const auto texts = rig_.Server().Received(*session);
    bool inside = false;
    for (const std::string& text : texts)
    {
        if (text.find("\"connect_to_conference_request\"") != std::string::npos)
            inside = true;
        else if (text.find("\"disconnect_from_conference\"") != std::string::npos)
            inside = false;
        else if (text.find("\"device_connect\"") != std::string::npos)
        {
            EXPECT_TRUE(inside) << text;
        }
    }
}

TEST_F(ConferenceApp, SoundServerDyingStopsOnlyTheMicrophoneAndTheLoudspeakerWithOneBox)
{
    auto& app = rig_.Start("alice", SignIn(), {std::string("tq://conference/") + kTag}, false);
    ASSERT_NE(app.Window(), 0u) << app.Log();
    const auto session = Session();
    ASSERT_TRUE(session) << app.Log();
    ExpectJoined(app, *session, 1);
    auto& server = rig_.Server();
    const auto own = Connects(*session, Proto::DEVICE_CONNECT::ConnectType::Capturer);
    ASSERT_EQ(own.size(), 2u);
    const auto camera = own[0].device_type == Proto::DeviceType::Camera ? own[0] : own[1];
    const auto microphone = own[0].device_type == Proto::DeviceType::Camera ? own[1] : own[0];
    auto& relay = server.Relay(kTag);
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Counters(microphone.author_ssrc).received > 10; }, 60s));

    rig_.Pulse()->Kill();
    // The microphone is withdrawn at the server, and only the microphone.
    ASSERT_TRUE(server.WaitForReceived(*session, CommandType::DeviceDisconnect, 1, 30s)) << app.Log();
    const auto withdrawn = server.Received(*session, CommandType::DeviceDisconnect);
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_NE(withdrawn[0].find(std::to_string(microphone.device_id)), std::string::npos) << withdrawn[0];
    EXPECT_TRUE(app.WaitForLog("error, hr: ", 10s)) << app.Log();
    EXPECT_TRUE(app.WaitForLog("An error occurred with the sound card", 10s)) << app.Log();

    // The camera goes on sending.
    const auto sent = relay.Counters(camera.author_ssrc).received;
    EXPECT_TRUE(relay.WaitFor([&] { return relay.Counters(camera.author_ssrc).received > sent + 10; }, 60s));
    std::this_thread::sleep_for(1s); // late reports of the same failure would come now
    const std::string log = app.Log();
    EXPECT_EQ(Count(log, "error, hr: "), 1u) << log;
    EXPECT_EQ(server.Received(*session, CommandType::DeviceDisconnect).size(), 1u);
    EXPECT_EQ(server.Received(*session, CommandType::DisconnectFromConference).size(), 0u);
}

TEST_F(ConferenceApp, SpeakerAndResolutionChangesOfAMemberReachItsTile)
{
    auto& app = rig_.Start("alice", SignIn({{"User", {{"LogLevel", "0"}}}}),
                           {std::string("tq://conference/") + kTag}, false);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    const auto session = Session();
    ASSERT_TRUE(session) << app.Log();
    ExpectJoined(app, *session, 1);
    ASSERT_EQ(Others(*session).size(), 2u);

    // Bob speaks: his tile is marked and put forward.
    rig_.Server().SendText(*session, Proto::MICROPHONE_ACTIVE::Command(Proto::MICROPHONE_ACTIVE::ActiveType::Speaking,
                                                                       7002, kBobId)
                                         .Serialize());
    EXPECT_TRUE(app.WaitForLog("Current speaker is: " + std::to_string(kBobId), 10s)) << app.Log();

    // His camera now sends 640x480.
    const unsigned vga = (480u << 16) | 640u;
    rig_.Server().SendText(*session, Proto::RESOLUTION_CHANGE::Command(7001, vga).Serialize());
    EXPECT_TRUE(app.WaitForLog("Camera resolution changed 7001,", 10s)) << app.Log();
    EXPECT_NE(app.Log().find("-> " + std::to_string(vga)), std::string::npos);
    EXPECT_FALSE(rig_.Screenshot(w, "conference-speaker.png").empty());
}

} // namespace

} // namespace client_conference_app
