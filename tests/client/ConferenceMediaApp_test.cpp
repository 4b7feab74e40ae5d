// What one real program sends in a conference reaches another real program and is decrypted,
// decoded, shown and played there: Alice's pattern camera, the sine source as her microphone
// and her screen share go through the conferencing test server's relay to Carol, whose grid
// is read back from the X server and whose loudspeaker is recorded from the null sink's
// monitor. And what happens to the sender when its camera fails while the conference runs.

#include "app/SrvUsrCode.h"
#include "devices/ControlMessage.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdDeviceParams.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/PatternCamera.h"
#include "tests/support/RootPainter.h"
#include "tests/support/SinkMonitor.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;
using ConnectType = Proto::DEVICE_CONNECT::ConnectType;

namespace client_conference_media_app
{

namespace
{

constexpr const char* kTag = "media1";
constexpr std::int64_t kAliceId = 101;
constexpr std::int64_t kCarolId = 303;
// Toolbar buttons in window coordinates: hang-up, camera, microphone, screen share.
constexpr int kToolbarY = 55;
constexpr int kHangupX = 128;
constexpr int kMicrophoneX = 238;
constexpr int kScreenShareX = 386;
// Below the toolbar: where the grid of tiles is.
constexpr int kGridTop = 90;
// The mark of a speaking member's tile (its frame and its name).
constexpr std::uint32_t kSpeakColor = 0x36B729;
// The green of a member's camera and microphone marks in the member list, and the list
// panel's right edge.
constexpr std::uint32_t kMarkColor = 0x2A9A4A;
constexpr int kListPanelRight = 300;
// 48 kHz stereo 16-bit, as the monitor is recorded.
constexpr int kRate = 48000;

// Share of a block's sound that is the tone `hz` (Goertzel power over the block's energy):
// near 1 for a clean tone, near 0 for other sounds; 0 for silence.
double ToneShare(const std::int16_t* left, std::size_t stride, std::size_t count, double hz)
{
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double x = left[i * stride];
        energy += x * x;
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Quieter than about -50 dBFS: nothing is played.
    if (energy / static_cast<double>(count) < 100.0 * 100.0)
        return 0;
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return power / (static_cast<double>(count) / 2 * energy);
}

// How many 20 ms blocks (a sound frame each) of the recording (48 kHz stereo s16le) are mostly
// the tone `hz`. A frame lost or concealed on a loaded machine breaks the tone's phase: in
// longer blocks one such frame would spoil the tone of its four neighbours as well.
std::size_t ToneBlocks(const std::string& pcm, double hz)
{
    constexpr std::size_t kBlock = kRate / 50;
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.data());
    const std::size_t frames = pcm.size() / 4;
    std::size_t count = 0;
    for (std::size_t at = 0; at + kBlock <= frames; at += kBlock)
        if (ToneShare(samples + 2 * at, 2, kBlock, hz) > 0.5)
            ++count;
    return count;
}

// Pixels of `rgb` (within `tolerance` per channel) in a read-back picture, and their centre.
struct Spot
{
    std::size_t count = 0;
    double x = 0; // centre
    double y = 0;
};

Spot Find(const std::vector<std::uint32_t>& pixels, int width, std::uint32_t rgb, int tolerance, int top = 0)
{
    Spot spot;
    double sx = 0, sy = 0;
    for (std::size_t i = static_cast<std::size_t>(top) * width; i < pixels.size(); ++i)
    {
        if (!tqtest::ColorNear(pixels[i], rgb, tolerance))
            continue;
        sx += static_cast<double>(i % width);
        sy += static_cast<double>(i / width);
        ++spot.count;
    }
    if (spot.count != 0)
    {
        spot.x = sx / static_cast<double>(spot.count);
        spot.y = sy / static_cast<double>(spot.count);
    }
    return spot;
}

class ConferenceMediaApp : public ::testing::Test
{
protected:
    static tqtest::AppRig::Options Options(const std::string& fault_file)
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.env["TQ_CAMERA_DRIVER"] = "pattern";
        const std::string fault = tqtest::PatternCamera::FaultEnvironment(fault_file);
        options.env[fault.substr(0, fault.find('='))] = fault.substr(fault.find('=') + 1);
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        ASSERT_NE(rig_.Pulse(), nullptr);
        ASSERT_TRUE(reader_.ok());
        rig_.Server().AddAccount(alice_);
        rig_.Server().AddAccount(carol_);
        Proto::Conference conference(kTag);
        conference.name = "Media";
        conference.founder_id = kAliceId;
        conference.founder = "alice";
        rig_.Server().AddConference(conference);
    }

    void TearDown() override
    {
        for (const auto* account : {&alice_, &carol_})
        {
            const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                       Common::SrvUsrCode(rig_.Server().Address(), account->login);
            boost::interprocess::shared_memory_object::remove(marker.c_str());
        }
    }

    // `account` started with a link to the conference, its window up and its session signed in.
    tqtest::AppRig::Client& Join(const tqtest::TestAccount& account, const tqtest::Settings& over,
                                 std::size_t& session, const std::string& name = {})
    {
        tqtest::Settings settings = tqtest::Merge(rig_.SignIn(account), over);
        settings["MainFrame"]["HideToTray"] = "0";
        settings["User"]["LogLevel"] = "0";
        auto& app = rig_.Start(name.empty() ? account.login : name, settings, {std::string("tq://conference/") + kTag}, false);
        EXPECT_NE(app.Window(), 0u) << app.Log();
        std::optional<std::size_t> found;
        EXPECT_TRUE(rig_.Server().WaitFor(
            [&] {
                found = rig_.Server().SessionOf(account.id);
                return found.has_value();
            },
            30s))
            << app.Log();
        session = found.value_or(0);
        EXPECT_TRUE(rig_.Server().WaitForReceived(session, CommandType::ConnectToConferenceRequest, 1, 30s))
            << app.Log();
        return app;
    }

    // Carol: neither camera nor microphone of her own, so whatever her grid shows and her
    // loudspeaker plays came from Alice.
    tqtest::AppRig::Client& JoinAsCarol(std::size_t& session)
    {
        return Join(carol_, {{"CaptureDevices", {{"CameraEnabled", "0"}, {"MicrophoneEnabled", "0"}}}}, session);
    }

    // The device_connect texts of `type` that went to the session.
    std::vector<Proto::DEVICE_CONNECT::Command> Connects(std::size_t session, ConnectType type)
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

    // Waits for the session's stream of `device_type` of `type` (capturer: its own; renderer: one
    // it receives); nullopt when none came.
    std::optional<Proto::DEVICE_CONNECT::Command> WaitForConnect(std::size_t session, ConnectType type,
                                                                 Proto::DeviceType device_type,
                                                                 std::chrono::milliseconds timeout = 30s)
    {
        std::optional<Proto::DEVICE_CONNECT::Command> found;
        rig_.Server().WaitFor(
            [&] {
                for (const auto& c : Connects(session, type))
                    if (c.device_type == device_type)
                        found = c;
                return found.has_value();
            },
            timeout);
        return found;
    }

    // The window's pixels, raised above the other program's window first.
    std::vector<std::uint32_t> Pixels(xcb_window_t w, int& width, int& height)
    {
        int x = 0, y = 0;
        if (!rig_.Geometry(w, x, y, width, height))
            return {};
        rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(w)});
        return reader_.Pixels(w, 0, 0, width, height);
    }

    // The pattern camera's red, green and blue quarters in the window's grid.
    struct Pattern
    {
        Spot red, green, blue;
        // The four quarters in their places: red left of green and above blue, each large.
        bool Shown(std::size_t least) const
        {
            const double across = green.x - red.x, down = blue.y - red.y;
            return red.count >= least && green.count >= least && blue.count >= least && across > 0 && down > 0 &&
                   std::abs(red.x - blue.x) < across / 4 && std::abs(red.y - green.y) < down / 4;
        }
        // Width over height of the picture, from the quarters' centres (half of it apart).
        double Aspect() const { return (green.x - red.x) / (blue.y - red.y); }
    };
    Pattern PatternIn(xcb_window_t w)
    {
        int width = 0, height = 0;
        const auto pixels = Pixels(w, width, height);
        Pattern p;
        if (pixels.empty())
            return p;
        p.red = Find(pixels, width, 0xFF0000, 60, kGridTop);
        p.green = Find(pixels, width, 0x00FF00, 60, kGridTop);
        p.blue = Find(pixels, width, 0x0000FF, 60, kGridTop);
        return p;
    }

    // A box is docked in the middle of the main window while its yellow alert sign is there.
    bool BoxOpen(xcb_window_t w)
    {
        int width = 0, height = 0;
        const auto pixels = Pixels(w, width, height);
        std::size_t yellow = 0;
        for (int y = std::max(0, height / 2 - 120); y < std::min(height, height / 2 + 120); ++y)
            for (int x = std::max(0, width / 2 - 320); x < std::min(width, width / 2 + 320); ++x)
            {
                const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                yellow += r > 200 && g > 150 && b < 80;
            }
        return yellow > 300;
    }

    // The members' device marks (green camera and microphone pictures) in the list panel at
    // the window's left, where the members are listed during a conference.
    std::size_t DeviceMarkPixels(xcb_window_t w)
    {
        int width = 0, height = 0;
        const auto pixels = Pixels(w, width, height);
        std::size_t count = 0;
        for (int y = kGridTop; y < height && !pixels.empty(); ++y)
            for (int x = 0; x < std::min(width, kListPanelRight); ++x)
                count += tqtest::ColorNear(pixels[static_cast<std::size_t>(y) * width + x], kMarkColor, 30);
        return count;
    }

    std::size_t SpeakMarkPixels(xcb_window_t w)
    {
        int width = 0, height = 0;
        const auto pixels = Pixels(w, width, height);
        return pixels.empty() ? 0 : Find(pixels, width, kSpeakColor, 12, kGridTop).count;
    }

    tqtest::TempDir faults_;
    const std::string fault_file_ = faults_.file("camera-fault");
    tqtest::AppRig rig_{Options(fault_file_)};
    tqtest::XReadBack reader_{rig_.Desktop().name()};
    const tqtest::TestAccount alice_{"alice", "s3cret-pw", kAliceId, "Alice"};
    const tqtest::TestAccount carol_{"carol", "c4rol-pw", kCarolId, "Carol"};
};

TEST_F(ConferenceMediaApp, TheOtherMemberHearsTheMicrophoneAndSeesItsSpeakerMarkUntilItIsSwitchedOff)
{
    std::size_t aliceSession = 0, carolSession = 0;
    // The sine source hands out two seconds at once, which Carol's jitter buffer mostly drops;
    // Alice's microphone is a tone that comes in real time, as a sound card's does.
    ASSERT_TRUE(rig_.Pulse()->AddSteadyTone("tq_voice", tqtest::PulseAudioServer::kSineFrequency));
    // Carol is there first: the server tells who starts speaking to the members present, and
    // a steady tone is reported once. Alice comes without her camera: the tile of her name is
    // the one marked (a camera's tile made after the report would not know of it).
    auto& carol = JoinAsCarol(carolSession);
    const xcb_window_t w = carol.Window();
    auto& alice = Join(alice_, {{"CaptureDevices", {{"MicrophoneName", "tq_voice"}, {"CameraEnabled", "0"}}}},
                       aliceSession);
    const auto microphone = WaitForConnect(aliceSession, ConnectType::Capturer, Proto::DeviceType::Microphone);
    ASSERT_TRUE(microphone) << alice.Log();
    const auto heard = WaitForConnect(carolSession, ConnectType::Renderer, Proto::DeviceType::Microphone);
    ASSERT_TRUE(heard) << carol.Log();
    EXPECT_EQ(heard->author_ssrc, microphone->author_ssrc);
    auto& relay = rig_.Server().Relay(kTag);
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Learned(heard->receiver_ssrc); }, 60s)) << carol.Log();
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Counters(microphone->author_ssrc).forwarded > 50; }, 60s));

    tqtest::SinkMonitor monitor(*rig_.Pulse(), tqtest::PulseAudioServer::kMonitor, rig_.Dir() + "/monitor.raw");
    ASSERT_TRUE(monitor.Started());
    // Past the join rings: what plays now is Alice's microphone, decoded by Carol. On a loaded
    // machine Carol's loudspeaker has gaps (it plays what came in time): the tone is listened
    // to, two seconds at a time, until 60 blocks of 20 ms have carried it.
    monitor.Next(1.5);
    std::size_t tone = 0, other = 0;
    for (int look = 0; look < 15 && tone < 60; ++look)
    {
        const std::string playing = monitor.Next(2.0);
        tone += ToneBlocks(playing, tqtest::PulseAudioServer::kSineFrequency);
        other += ToneBlocks(playing, tqtest::PulseAudioServer::kSineFrequency * 1.5);
    }
    EXPECT_GE(tone, 60u) << "blocks of 20 ms carrying the tone";
    EXPECT_EQ(other, 0u);

    // Alice speaks: Carol's tile of her is framed in the speaking colour.
    EXPECT_TRUE(carol.WaitForLog("Current speaker is: " + std::to_string(kAliceId), 20s)) << carol.Log();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return SpeakMarkPixels(w) > 200; }, 10s)) << SpeakMarkPixels(w);
    // Carol's member list marks Alice's microphone (Carol has no devices, so it is the only mark).
    EXPECT_TRUE(tqtest::WaitUntil([&] { return DeviceMarkPixels(w) > 20; }, 10s)) << DeviceMarkPixels(w);
    rig_.Screenshot(w, "conference-media-speaking.png");

    // Alice switches her microphone off: the tone ends at Carol and the mark goes.
    const xcb_window_t aliceWindow = alice.Window();
    rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(aliceWindow)});
    ASSERT_TRUE(rig_.Click(aliceWindow, kMicrophoneX, kToolbarY));
    ASSERT_TRUE(rig_.Server().WaitForReceived(aliceSession, CommandType::DeviceDisconnect, 1, 20s)) << alice.Log();
    monitor.Next(1.0);
    EXPECT_EQ(ToneBlocks(monitor.Next(2.0), tqtest::PulseAudioServer::kSineFrequency), 0u);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return SpeakMarkPixels(w) < 50; }, 10s)) << SpeakMarkPixels(w);
    // The member list follows: Alice's microphone mark goes with her microphone.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return DeviceMarkPixels(w) == 0; }, 10s)) << DeviceMarkPixels(w);
    rig_.Screenshot(w, "conference-media-silent.png");
}

// A saved size the camera does not list: the camera is still asked in a colour space it has,
// and the size its driver falls back to is announced and shown.
TEST_F(ConferenceMediaApp, TheOtherMemberSeesTheCameraAtTheSizeItsDriverGives)
{
    // Alice asks for a portrait 800x1200, more than the camera's driver gives: it streams
    // 1280x720, and the change of size goes to the server and on to Carol.
    constexpr unsigned kAsked = (1200u << 16) | 800u;
    constexpr unsigned kGiven = (720u << 16) | 1280u;
    std::size_t aliceSession = 0, carolSession = 0;
    auto& carol = JoinAsCarol(carolSession);
    const xcb_window_t w = carol.Window();
    auto& alice =
        Join(alice_, {{"CaptureDevices", {{"CameraResolution", std::to_string(kAsked)}}}}, aliceSession);
    const auto camera = WaitForConnect(aliceSession, ConnectType::Capturer, Proto::DeviceType::Camera);
    ASSERT_TRUE(camera) << alice.Log();
    EXPECT_EQ(camera->resolution, kAsked);
    ASSERT_TRUE(rig_.Server().WaitForReceived(aliceSession, CommandType::ResolutionChange, 1, 20s)) << alice.Log();
    const auto changes = rig_.Server().Received(aliceSession, CommandType::ResolutionChange);
    EXPECT_NE(changes[0].find(std::to_string(kGiven)), std::string::npos) << changes[0];

    const auto seen = WaitForConnect(carolSession, ConnectType::Renderer, Proto::DeviceType::Camera);
    ASSERT_TRUE(seen) << carol.Log();
    EXPECT_EQ(seen->author_ssrc, camera->author_ssrc);
    EXPECT_TRUE(carol.WaitForLog("Camera resolution changed " + std::to_string(seen->device_id) + "," +
                                     std::to_string(kAliceId) + " -> " + std::to_string(kGiven),
                                 20s))
        << carol.Log();
    auto& relay = rig_.Server().Relay(kTag);
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Learned(seen->receiver_ssrc); }, 60s)) << carol.Log();

    // The pattern in Carol's grid: its four quarters in place, as wide as the driver's picture.
    Pattern shown;
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            shown = PatternIn(w);
            return shown.Shown(2000);
        },
        20s))
        << "red " << shown.red.count << " green " << shown.green.count << " blue " << shown.blue.count << "\n"
        << carol.Log();
    EXPECT_NEAR(shown.Aspect(), 16.0 / 9.0, 0.2);
    rig_.Screenshot(w, "conference-media-camera.png");
}

// The user's own camera in the grid, even alone in the conference: the server hands the stream
// back marked as the user's own, and the tile shows it from the local capture, mirrored.
TEST_F(ConferenceMediaApp, TheOwnCameraShowsInTheOwnGridMirrored)
{
    std::size_t aliceSession = 0;
    // 640 x 480, so that an overload has a smaller size of the driver's to step down to.
    const std::string vga = std::to_string((480u << 16) | 640u);
    auto& alice =
        Join(alice_, {{"CaptureDevices", {{"MicrophoneEnabled", "0"}, {"CameraResolution", vga}}}}, aliceSession);
    const auto camera = WaitForConnect(aliceSession, ConnectType::Capturer, Proto::DeviceType::Camera);
    ASSERT_TRUE(camera) << alice.Log();
    const auto own = WaitForConnect(aliceSession, ConnectType::Renderer, Proto::DeviceType::Camera);
    ASSERT_TRUE(own) << alice.Log();
    EXPECT_TRUE(own->my);
    EXPECT_EQ(own->device_id, camera->device_id);

    const xcb_window_t w = alice.Window();
    Pattern shown;
    // Mirrored: green left of red, blue still below red.
    const auto mirrored = [&] {
        shown = PatternIn(w);
        const double across = shown.red.x - shown.green.x, down = shown.blue.y - shown.red.y;
        return shown.red.count >= 2000 && shown.green.count >= 2000 && shown.blue.count >= 2000 &&
               across > 0 && down > 0 && std::abs(shown.red.x - shown.blue.x) < across / 4 &&
               std::abs(shown.red.y - shown.green.y) < down / 4;
    };
    EXPECT_TRUE(tqtest::WaitUntil(mirrored, 20s))
        << "red " << shown.red.count << " at " << shown.red.x << "," << shown.red.y << ", green "
        << shown.green.count << " at " << shown.green.x << "," << shown.green.y << ", blue " << shown.blue.count
        << " at " << shown.blue.x << "," << shown.blue.y << "\n"
        << alice.Log();
    rig_.Screenshot(w, "conference-media-own-camera.png");
    // The picture is the capture's own: the relay never learned where to send Alice her stream.
    auto& relay = rig_.Server().Relay(kTag);
    EXPECT_FALSE(relay.Learned(own->receiver_ssrc));

    // Receivers ask the camera to reduce its load until it changes its size (after the bitrate
    // cuts): the self view follows. Local pictures carry no size of their own, and a tile
    // that kept the old one drew the new pictures as stripes of a few rows of each.
    const auto changed = [&] {
        return !rig_.Server().Received(aliceSession, CommandType::ResolutionChange).empty();
    };
    constexpr auto kReduce = static_cast<uint32_t>(CaptureSession::ControlMessageCode::ReduceComplexity);
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            relay.SendControl(own->author_ssrc, kReduce, 0);
            return tqtest::WaitUntil(changed, 500ms);
        },
        30s))
        << alice.Log();
    EXPECT_TRUE(alice.WaitForLog("Changed camera resolution to: 320x240", 10s)) << alice.Log();
    EXPECT_TRUE(tqtest::WaitUntil(mirrored, 20s))
        << "after the size change: red " << shown.red.count << " at " << shown.red.x << "," << shown.red.y
        << ", green " << shown.green.count << " at " << shown.green.x << "," << shown.green.y << ", blue "
        << shown.blue.count << " at " << shown.blue.x << "," << shown.blue.y << "\n"
        << alice.Log();
    rig_.Screenshot(w, "conference-media-own-camera-resized.png");
}

// The camera's overload rule, which the other tests keep out of what they check (the test
// server's SteadyVideo): every overload report (here a receiver's request for less work, sent as
// the relay passes one on; the camera's own measure of its frames raises the same report) takes a
// fifth off the camera's bitrate while it is above half its ceiling, and then a camera with no
// smaller size of its driver's to step down to stops: withdrawn at the server, the user told
// with a box.
TEST_F(ConferenceMediaApp, OverloadReportsCutTheBitrateThenStopTheCameraWithANotice)
{
    std::size_t session = 0;
    // 320 x 240, the pattern camera's smallest size.
    const std::string smallest = std::to_string((240u << 16) | 320u);
    auto& alice = Join(alice_, {{"CaptureDevices", {{"MicrophoneEnabled", "0"}, {"CameraResolution", smallest}}}},
                       session);
    const xcb_window_t w = alice.Window();
    const auto camera = WaitForConnect(session, ConnectType::Capturer, Proto::DeviceType::Camera);
    ASSERT_TRUE(camera) << alice.Log();
    auto& relay = rig_.Server().Relay(kTag);
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Counters(camera->author_ssrc).received > 5; }, 60s)) << alice.Log();
    EXPECT_FALSE(BoxOpen(w));

    // A report counts once per five seconds: asked again until the camera has stopped.
    constexpr auto kReduce = static_cast<uint32_t>(CaptureSession::ControlMessageCode::ReduceComplexity);
    const auto stopped = [&] { return alice.Log().find("Stop camera: Test Pattern Camera") != std::string::npos; };
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            relay.SendControl(camera->author_ssrc, kReduce, 0);
            return tqtest::WaitUntil(stopped, 1s);
        },
        180s))
        << alice.Log();
    const std::string log = alice.Log();
    const auto cut = log.find("Camera Test Pattern Camera reduced bitrate from ");
    EXPECT_NE(cut, std::string::npos) << log;
    EXPECT_LT(cut, log.find("Stop camera: ")) << "the bitrate first";
    EXPECT_EQ(log.find("Changed camera resolution to: "), std::string::npos) << log;

    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::DeviceDisconnect, 1, 30s)) << alice.Log();
    Proto::DEVICE_DISCONNECT::Command withdrawn;
    ASSERT_TRUE(withdrawn.Parse(rig_.Server().Received(session, CommandType::DeviceDisconnect).front()));
    EXPECT_EQ(withdrawn.device_id, camera->device_id);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return BoxOpen(w); }, 10s));
    rig_.Screenshot(w, "conference-media-camera-overloaded.png");
    EXPECT_EQ(rig_.Server().Received(session, CommandType::DisconnectFromConference).size(), 0u);
}

TEST_F(ConferenceMediaApp, AScreenShareStartedInTheConferenceReachesTheOtherMember)
{
    // A screen no window of the test draws: its colours in Carol's window came through the share.
    tqtest::RootPainter painter(rig_.Desktop().name());
    ASSERT_TRUE(painter.ok());
    constexpr std::uint32_t kMagenta = 0xFF00FF, kCyan = 0x00FFFF, kYellow = 0xFFFF00, kOrange = 0xFF8000;

    std::size_t aliceSession = 0, carolSession = 0;
    auto& alice = Join(alice_, {{"CaptureDevices", {{"CameraEnabled", "0"}}}}, aliceSession);
    auto& carol = JoinAsCarol(carolSession);
    const xcb_window_t carolWindow = carol.Window();
    ASSERT_TRUE(WaitForConnect(aliceSession, ConnectType::Capturer, Proto::DeviceType::Microphone)) << alice.Log();
    const auto screenIn = [&](xcb_window_t w) {
        int width = 0, height = 0;
        const auto pixels = Pixels(w, width, height);
        return pixels.empty() ? std::size_t{0}
                              : std::min(Find(pixels, width, kMagenta, 40, kGridTop).count,
                                         Find(pixels, width, kCyan, 40, kGridTop).count);
    };
    EXPECT_LT(screenIn(carolWindow), 50u);
    // Painted once both windows are up: nothing uncovers the root window after this.
    painter.Quadrants(kMagenta, kCyan, kYellow, kOrange);

    const xcb_window_t aliceWindow = alice.Window();
    rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(aliceWindow)});
    ASSERT_TRUE(rig_.Click(aliceWindow, kScreenShareX, kToolbarY));
    EXPECT_TRUE(alice.WaitForLog("Start demonstration: ", 10s)) << alice.Log();

    // Announced as the screen: its type, the locale's name, the screen's size, I420.
    ASSERT_TRUE(rig_.Server().WaitForReceived(aliceSession, CommandType::DeviceParams, 2, 20s)) << alice.Log();
    Proto::DEVICE_PARAMS::Command params;
    ASSERT_TRUE(params.Parse(rig_.Server().Received(aliceSession, CommandType::DeviceParams).back()));
    EXPECT_EQ(params.device_type, Proto::DeviceType::Demonstration);
    EXPECT_EQ(params.name, "Screen");
    EXPECT_EQ(params.resolution, (1080u << 16) | 1920u);
    EXPECT_EQ(params.color_space, Video::ColorSpace::I420);
    const auto share = WaitForConnect(aliceSession, ConnectType::Capturer, Proto::DeviceType::Demonstration);
    ASSERT_TRUE(share) << alice.Log();

    // Carol receives it and shows the screen.
    const auto seen = WaitForConnect(carolSession, ConnectType::Renderer, Proto::DeviceType::Demonstration);
    ASSERT_TRUE(seen) << carol.Log();
    EXPECT_EQ(seen->author_ssrc, share->author_ssrc);
    // Starting the full-screen encoder under sanitizers on a loaded machine takes its time.
    auto& relay = rig_.Server().Relay(kTag);
    EXPECT_TRUE(relay.WaitFor([&] { return relay.Counters(share->author_ssrc).forwarded > 10; }, 60s));
    std::vector<xcb_window_t> windows;
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            windows = tqtest::ViewableWindowsByPid(rig_.Peer(), carol.Pid());
            for (const xcb_window_t w : windows)
                if (screenIn(w) > 500)
                    return true;
            return false;
        },
        20s))
        << carol.Log();
    rig_.Screenshot(0, "conference-media-screen-share.png");

    // Switched off again: withdrawn at the server.
    rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(aliceWindow)});
    ASSERT_TRUE(rig_.Click(aliceWindow, kScreenShareX, kToolbarY));
    ASSERT_TRUE(rig_.Server().WaitForReceived(aliceSession, CommandType::DeviceDisconnect, 1, 20s)) << alice.Log();
    Proto::DEVICE_DISCONNECT::Command withdrawn;
    ASSERT_TRUE(withdrawn.Parse(rig_.Server().Received(aliceSession, CommandType::DeviceDisconnect).front()));
    EXPECT_EQ(withdrawn.device_id, share->device_id);
}

TEST_F(ConferenceMediaApp, AFailingCameraIsWithdrawnAloneWithItsNotice)
{
    struct Case
    {
        int error;
        const char* log;  // what the program says
        bool box;         // the user is told with a box
    };
    const Case cases[] = {
        {EIO, "Camera Test Pattern Camera error, hr: 0X000005, message: ", true},
        {ENODEV, "Device Test Pattern Camera ended", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::strerror(c.error));
        std::remove(fault_file_.c_str());
        std::size_t session = 0;
        auto& alice = Join(alice_, {}, session, std::string("alice-") + std::to_string(c.error));
        const xcb_window_t w = alice.Window();
        const auto camera = WaitForConnect(session, ConnectType::Capturer, Proto::DeviceType::Camera);
        const auto microphone = WaitForConnect(session, ConnectType::Capturer, Proto::DeviceType::Microphone);
        ASSERT_TRUE(camera && microphone) << alice.Log();
        auto& relay = rig_.Server().Relay(kTag);
        ASSERT_TRUE(relay.WaitFor([&] { return relay.Counters(camera->author_ssrc).received > 10; }, 60s));

        ASSERT_TRUE(tqtest::PatternCamera::InjectFault(fault_file_, c.error));
        EXPECT_TRUE(alice.WaitForLog(c.log, 20s)) << alice.Log();
        // The camera, and only the camera, is withdrawn at the server.
        ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::DeviceDisconnect, 1, 20s)) << alice.Log();
        Proto::DEVICE_DISCONNECT::Command withdrawn;
        ASSERT_TRUE(withdrawn.Parse(rig_.Server().Received(session, CommandType::DeviceDisconnect).front()));
        EXPECT_EQ(withdrawn.device_id, camera->device_id);
        // The microphone goes on sending.
        const auto sent = relay.Counters(microphone->author_ssrc).received;
        EXPECT_TRUE(relay.WaitFor([&] { return relay.Counters(microphone->author_ssrc).received > sent + 20; }, 60s));
        std::this_thread::sleep_for(1s); // a second report of the same failure would come now
        EXPECT_EQ(rig_.Server().Received(session, CommandType::DeviceDisconnect).size(), 1u);
        EXPECT_EQ(rig_.Server().Received(session, CommandType::DisconnectFromConference).size(), 0u);
        // Told once, with the code and the driver's message, when the camera broke; a camera
        // that went away only ends.
        EXPECT_EQ(tqtest::WaitUntil([&] { return BoxOpen(w); }, c.box ? 10s : 2s), c.box);
        rig_.Screenshot(w, std::string("conference-media-camera-") + std::to_string(c.error) + ".png");
        const std::string log = alice.Log();
        EXPECT_EQ(log.find(c.log), log.rfind(c.log)) << "reported once";

        rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(w)});
        ::kill(alice.Pid(), SIGTERM);
        alice.ExitCode(60s);
        TearDown();
    }
}

TEST_F(ConferenceMediaApp, AFailingScreenCaptureStopsTheShareAndLeavesTheCameraRunning)
{
    std::size_t session = 0;
    auto& alice = Join(alice_, {}, session);
    const xcb_window_t w = alice.Window();
    const auto camera = WaitForConnect(session, ConnectType::Capturer, Proto::DeviceType::Camera);
    ASSERT_TRUE(camera) << alice.Log();
    // The share's full-screen pictures are encoded beside the camera's: on two loaded cores
    // under the sanitizers the camera's frames then took longer than its 200 ms and the
    // overload rule stopped it. At a frame a second the rule stays out of what is checked
    // here (that a broken share leaves the camera alone).
    rig_.Server().Relay(kTag).AskFrameRate(camera->author_ssrc, 1);
    rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(w)});
    ASSERT_TRUE(rig_.Click(w, kScreenShareX, kToolbarY));
    const auto share = WaitForConnect(session, ConnectType::Capturer, Proto::DeviceType::Demonstration);
    ASSERT_TRUE(share) << alice.Log();

    // The server sets the share up again for pictures larger than a screen capture makes: the
    // capture fails, and reports it the way a camera does. Stopping the old capture first can
    // take the UI thread many seconds on a loaded machine, hence the long limits.
    Proto::DEVICE_PARAMS::Command params(share->device_id, share->author_ssrc, Proto::DeviceType::Demonstration, 0,
                                         "Screen", "", (2200u << 16) | 4000u, Video::ColorSpace::I420);
    rig_.Server().SendText(session, params.Serialize());
    EXPECT_TRUE(alice.WaitForLog("Camera Screen error, hr: 0X000016, message: pictures of 4000x2200", 180s))
        << alice.Log();
    EXPECT_TRUE(alice.WaitForLog("Stop demonstration: ", 60s)) << alice.Log();
    // The box is drawn well after the log line on a loaded machine (the window's drawing was
    // seen over ten seconds behind it).
    EXPECT_TRUE(tqtest::WaitUntil([&] { return BoxOpen(w); }, 60s));
    rig_.Screenshot(w, "conference-media-screen-failed.png");

    // Only the share is withdrawn; the camera goes on sending.
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::DeviceDisconnect, 1, 60s)) << alice.Log();
    auto& relay = rig_.Server().Relay(kTag);
    const auto sent = relay.Counters(camera->author_ssrc).received;
    EXPECT_TRUE(relay.WaitFor([&] { return relay.Counters(camera->author_ssrc).received > sent + 5; }, 60s))
        << alice.Log();
    for (const std::string& text : rig_.Server().Received(session, CommandType::DeviceDisconnect))
    {
        Proto::DEVICE_DISCONNECT::Command withdrawn;
        ASSERT_TRUE(withdrawn.Parse(text));
        EXPECT_NE(withdrawn.device_id, camera->device_id) << text;
    }
    EXPECT_EQ(alice.Log().find("Stop camera: "), std::string::npos) << alice.Log();
}

} // namespace

} // namespace client_conference_media_app
