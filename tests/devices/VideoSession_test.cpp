// The video sessions end to end: the screen of a real Xvfb captured by a capture video
// session, sent through the test media relay on loopback and received, decoded and
// scaled by a renderer video session, whose jitter buffer a tile would pull from; the
// conference recorder fed by a renderer, and the encoder's settings changed while started.

#include "devices/CaptureVideoSession.h"
#include "devices/ControlMessage.h"
#include "devices/Device.h"
#include "devices/RendererVideoSession.h"

#include "app/TimeMeter.h"
#include "media/Decryptor.h"
#include "media/Recorder.h"
#include "media/Resolution.h"
#include "tests/devices/DevicesTestUtil.h"
#include "tests/media/RecorderTestUtil.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PatternCamera.h"
#include "tests/support/TestCA.h"
#include "tests/support/RootPainter.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMediaRelay.h"
#include "tests/support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using tqtest::TestMediaRelay;

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr unsigned kAuthor = 1001;
constexpr unsigned kReceiver = 2002;
constexpr int kSessionTileW = 640;
constexpr int kSessionTileH = 360;

struct Bgr
{
    int b, g, r;
};

Bgr Probe(const Transport::OwnedRTPPacket& frame, int x, int y)
{
    const uint8_t* p = frame.Data() + (static_cast<size_t>(y) * kSessionTileW + x) * 4;
    return {p[0], p[1], p[2]};
}

bool Near(Bgr got, unsigned long rgb, int tolerance = 48)
{
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return std::abs(got.r - r) <= tolerance && std::abs(got.g - g) <= tolerance && std::abs(got.b - b) <= tolerance;
}

class VideoSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb_.name().empty());
        ::setenv("DISPLAY", xvfb_.name().c_str(), 1);
        ASSERT_TRUE(painter_.ok());
        painter_.Quadrants(0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);
        relay_.Route(kReceiver, kAuthor);
    }

    std::shared_ptr<CaptureSession::CaptureVideoSession> MakeCapture()
    {
        auto s = std::make_shared<CaptureSession::CaptureVideoSession>(clock_);
        s->SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen", "", {}});
        s->SetDeviceNotifyCallback(notes_.Callback());
        s->SetResolution(Video::rHD);
        s->SetRTPParams("127.0.0.1", relay_.Port());
        return s;
    }
    std::shared_ptr<RendererSession::RendererVideoSession> MakeRenderer()
    {
        auto s = std::make_shared<RendererSession::RendererVideoSession>(clock_);
        s->SetName("remote screen");
        s->SetDeviceType(Proto::DeviceType::Demonstration);
        s->SetResolution(Video::rHD);
        s->SetTileSize(kSessionTileW, kSessionTileH);
        s->SetDeviceNotifyCallback(notes_.Callback());
        s->SetRTPParams("127.0.0.1", relay_.Port());
        return s;
    }
    // Pulls frames as a tile would, until one satisfies `wanted`.
    bool PullUntil(RendererSession::RendererVideoSession& r, const std::function<bool(const Transport::OwnedRTPPacket&)>& wanted,
                   std::chrono::milliseconds timeout = 20s)
    {
        Transport::OwnedRTPPacket frame;
        return tqtest::WaitUntil(
            [&] {
                r.GetFrame(frame);
                if (frame.size_ == 0)
                    return false;
                ++pulled_;
                EXPECT_EQ(frame.size_, static_cast<uint32_t>(kSessionTileW * kSessionTileH * 4));
                return frame.size_ == static_cast<uint32_t>(kSessionTileW * kSessionTileH * 4) && wanted(frame);
            },
            timeout);
    }
    static bool ShowsQuadrants(const Transport::OwnedRTPPacket& f, unsigned long a, unsigned long b, unsigned long c,
                               unsigned long e)
    {
        return Near(Probe(f, 160, 90), a) && Near(Probe(f, 480, 90), b) && Near(Probe(f, 160, 270), c) &&
               Near(Probe(f, 480, 270), e);
    }

    tqtest::XvfbDisplay xvfb_{"1280x720x24"};
    tqtest::RootPainter painter_{xvfb_.name()};
    TestMediaRelay relay_;
    Common::TimeMeter clock_;
    devtest::NotifyLog notes_;
    size_t pulled_ = 0;
};

TEST_F(VideoSessionTest, TheSharedScreenArrivesAtTheTileSizeWithItsPattern)
{
    auto capture = MakeCapture();
    auto renderer = MakeRenderer();
    renderer->Start(kReceiver, kAuthor, 7, kKey);
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kReceiver); }));
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
    ASSERT_TRUE(capture->Started());

    EXPECT_TRUE(PullUntil(*renderer, [](const auto& f) {
        return ShowsQuadrants(f, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);
    }));
    // What crossed the relay was encrypted: the plain VP8 frames of a static screen are
    // far shorter than the pictures, but nothing says more than the decryptor taking them.
    EXPECT_GT(relay_.Counters(kAuthor).forwarded, 0u);
    EXPECT_EQ(capture->GetRTPSocket().GetCounters().foreign_, 0u);

    renderer->Stop();
    capture->Stop();
    EXPECT_TRUE(notes_.All().empty());
}

// Where the environment chooses the test pattern camera, the camera list offers it and a
// camera session started on it sends its four quadrants; without the choice it is not
// there.
// Media is sealed with the conference key on the wire: the relay's copies decrypt with that
// key into payloads other than the bytes it carried, fail with any other key, and a renderer
// holding another key shows nothing while the right one shows the screen.
TEST_F(VideoSessionTest, WhatCrossesTheRelayIsSealedWithTheConferenceKey)
{
    constexpr const char* kOtherKey = "ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    constexpr unsigned kStranger = 2003;
    relay_.Route(kStranger, kAuthor);
    std::mutex copies_mutex;
    std::vector<std::string> copies; // guarded by copies_mutex
    relay_.SetRule([&](const tqtest::RelayPacket& p) {
        std::lock_guard lock(copies_mutex);
        if (!p.rtcp && p.ssrc == kAuthor && copies.size() < 30)
            copies.emplace_back(p.bytes);
        return tqtest::RelayVerdict{};
    });

    auto capture = MakeCapture();
    auto renderer = MakeRenderer();
    auto stranger = MakeRenderer();
    renderer->Start(kReceiver, kAuthor, 7, kKey);
    stranger->Start(kStranger, kAuthor, 7, kOtherKey);
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kReceiver) && relay_.Learned(kStranger); }));
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
    EXPECT_TRUE(PullUntil(*renderer, [](const auto& f) {
        return ShowsQuadrants(f, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);
    }));
    Transport::OwnedRTPPacket frame;
    stranger->GetFrame(frame);
    EXPECT_EQ(frame.size_, 0u) << "a renderer with another key showed a picture";
    renderer->Stop();
    stranger->Stop();
    capture->Stop();
    relay_.SetRule({}); // the rule reads this test's locals

    std::lock_guard lock(copies_mutex);
    ASSERT_FALSE(copies.empty());
    devtest::FrameSink opened, forged;
    Crypto::Decryptor right, other;
    right.SetReceiver(&opened);
    other.SetReceiver(&forged);
    ASSERT_TRUE(right.Start(kKey));
    ASSERT_TRUE(other.Start(kOtherKey));
    for (const auto& bytes : copies)
    {
        Transport::RTPPacket packet;
        ASSERT_TRUE(packet.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())));
        const std::vector<uint8_t> carried(packet.payload_, packet.payload_ + packet.payload_length_);
        const size_t before = opened.Count();
        right.Send(packet, nullptr);
        ASSERT_EQ(opened.Count(), before + 1) << "a copy the conference key does not open";
        const auto plain = opened.Frames().back().payload;
        EXPECT_NE(plain, std::vector<uint8_t>(carried.begin(), carried.begin() + plain.size()))
            << "the relay carried the plain payload";
        other.Send(packet, nullptr);
    }
    EXPECT_EQ(forged.Count(), 0u);
    EXPECT_EQ(other.GetDropped(), copies.size());
}

// The pattern camera is listed only while a test asks for it, and each pattern camera asked
// for is listed under its own name and node and sends its own picture: the second one the
// pattern upside down, so a switch between them shows in what arrives.
TEST_F(VideoSessionTest, EachPatternCameraIsListedAndItsOwnPictureArrivesThroughACameraSession)
{
    const auto listed = [] {
        std::vector<Client::Device> list;
        Client::LoadCameras(list);
        std::vector<Client::Device> pattern;
        for (const auto& d : list)
            if (d.name.rfind("Test Pattern Camera", 0) == 0)
                pattern.push_back(d);
        return pattern;
    };
    EXPECT_TRUE(listed().empty());

    struct Case
    {
        int cameras;      // asked for
        std::size_t used; // the one captured
        const char* name;
        const char* node;
        unsigned long topLeft, topRight, bottomLeft, bottomRight;
    };
    const Case cases[] = {
        {1, 0, "Test Pattern Camera", "/dev/video0", 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
        {2, 1, "Test Pattern Camera 2", "/dev/video1", 0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A stream of its own per case: the relay knows where the earlier renderer was.
        const unsigned author = kAuthor + 10 * c.cameras, receiver = kReceiver + 10 * c.cameras;
        relay_.Route(receiver, author);
        tqtest::PatternCamera chosen(c.cameras);
        const auto cameras = listed();
        ASSERT_EQ(cameras.size(), static_cast<std::size_t>(c.cameras));
        const Client::Device& camera = cameras[c.used];
        EXPECT_EQ(camera.name, c.name);
        EXPECT_EQ(camera.type, Proto::DeviceType::Camera);
        EXPECT_EQ(camera.system_id, c.node);
        ASSERT_FALSE(camera.formats.empty());

        auto capture = std::make_shared<CaptureSession::CaptureVideoSession>(clock_);
        capture->SetDevice(camera);
        capture->SetDeviceNotifyCallback(notes_.Callback());
        capture->SetResolution(Video::rHD);
        capture->SetRTPParams("127.0.0.1", relay_.Port());
        auto renderer = std::make_shared<RendererSession::RendererVideoSession>(clock_);
        renderer->SetName("remote camera");
        renderer->SetDeviceType(Proto::DeviceType::Camera);
        renderer->SetResolution(Video::rHD);
        renderer->SetTileSize(kSessionTileW, kSessionTileH);
        renderer->SetDeviceNotifyCallback(notes_.Callback());
        renderer->SetRTPParams("127.0.0.1", relay_.Port());

        // A screen painted otherwise shows that the picture is the camera's.
        painter_.Quadrants(0x000000, 0x000000, 0x000000, 0x000000);
        renderer->Start(receiver, author, 7, kKey);
        ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(receiver); }));
        capture->Start(author, Video::ColorSpace::I420, 7, kKey);
        ASSERT_TRUE(capture->Started());
        EXPECT_TRUE(PullUntil(*renderer, [&](const auto& f) {
            return ShowsQuadrants(f, c.topLeft, c.topRight, c.bottomLeft, c.bottomRight);
        }));
        renderer->Stop();
        capture->Stop();
        EXPECT_TRUE(notes_.All().empty());
    }
    // Gone with the test's asking.
    EXPECT_TRUE(listed().empty());
}

// The stream has the size the session was set up for, whatever the screen's: a larger
// screen is scaled down instead of being read as a sheared picture, a smaller one scaled up
// instead of being dropped, both over the network and in the own preview.
TEST_F(VideoSessionTest, AScreenOfAnySizeArrivesAtTheSessionsSize)
{
    for (const char* size : {"1280x720x24", "1920x1080x24", "2560x1440x24"})
    {
        SCOPED_TRACE(size);
        tqtest::XvfbDisplay xvfb(size);
        ASSERT_FALSE(xvfb.name().empty());
        ::setenv("DISPLAY", xvfb.name().c_str(), 1);
        tqtest::RootPainter painter(xvfb.name());
        ASSERT_TRUE(painter.ok());
        painter.Quadrants(0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);

        auto capture = MakeCapture();
        capture->SetResolution(Video::rHD1080p);
        auto renderer = MakeRenderer();
        renderer->SetResolution(Video::rHD1080p);
        auto own = std::make_shared<RendererSession::RendererVideoSession>(clock_);
        own->SetMy(true);
        own->SetDeviceType(Proto::DeviceType::Demonstration);
        own->SetResolution(Video::rHD1080p);
        own->SetTileSize(kSessionTileW, kSessionTileH);

        renderer->Start(kReceiver, kAuthor, 7, kKey);
        ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kReceiver); }));
        capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
        own->SetLocalCVS(capture);
        own->Start(kReceiver, kAuthor, 7, kKey);
        const auto quadrants = [](const auto& f) { return ShowsQuadrants(f, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF); };
        EXPECT_TRUE(PullUntil(*renderer, quadrants)) << "through the relay";
        EXPECT_TRUE(PullUntil(*own, quadrants)) << "in the own preview";

        own->Stop();
        renderer->Stop();
        capture->Stop();
        ::setenv("DISPLAY", xvfb_.name().c_str(), 1);
    }
    EXPECT_TRUE(notes_.All().empty());
}

// The shared screen over either media path, and a lost chunk on the way: over UDP through
// the relay, or over the media WebSocket, where both sessions log on to the test server's
// media link with the signed-in user's token and the server relays their packets through
// the conference relay, key-frame requests included.
enum class ScreenPath
{
    Udp,
    MediaWebSocket,
};

class VideoSessionPathTest : public VideoSessionTest, public ::testing::WithParamInterface<ScreenPath>
{
};

TEST_P(VideoSessionPathTest, ALostChunkBringsAKeyFrameRequestAndThePictureRecovers)
{
    tqtest::LogCapture system("System");
    std::optional<devtest::MediaLinkServer> link;
    TestMediaRelay* relay = &relay_;
    auto capture = MakeCapture();
    auto renderer = MakeRenderer();
    if (GetParam() == ScreenPath::MediaWebSocket)
    {
        link.emplace(kReceiver, kAuthor);
        ASSERT_FALSE(link->token.empty());
        relay = &link->relay;
        capture->SetWSMParams(link->media_server, link->token, link->media_address);
        renderer->SetWSMParams(link->media_server, link->token, link->media_address);
    }
    renderer->Start(kReceiver, kAuthor, 7, kKey);
    ASSERT_TRUE(relay->WaitFor([&] { return relay->Learned(kReceiver); }));
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
    ASSERT_TRUE(PullUntil(*renderer, [](const auto& f) {
        return ShowsQuadrants(f, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);
    }));
    if (link)
    {
        // Both sessions' media travelled on media links of the server.
        size_t links = 0;
        for (size_t c = 0; c < link->server.ConnectionCount(); ++c)
            links += link->server.Channel(c) == tqtest::ChannelKind::Media && link->server.BinaryReceived(c) > 0;
        EXPECT_EQ(links, 2u);
    }

    // The next chunks of the author disappear; the new picture drawn meanwhile can only be
    // shown after a key frame.
    const auto dropped = devtest::LoseNextPackets(*relay, kAuthor, 3);
    painter_.Quadrants(0xFF00FF, 0x00FFFF, 0xFFFF00, 0x000000);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return dropped->load() == 3; }, 20s));

    EXPECT_TRUE(PullUntil(*renderer, [](const auto& f) {
        return ShowsQuadrants(f, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x000000);
    }));
    // The sender heard the request naming a frame the receiver did get.
    EXPECT_TRUE(devtest::SenderHeardKeyFrameRequestAfterLoss(system));
    EXPECT_GE(renderer->GetKeyFrameRequests(), 2u); // the one at Start, then the loss
    EXPECT_TRUE(system.Contains("Video renderer (device id: 7) send forcing key frame (seq: "));

    renderer->Stop();
    capture->Stop();
    EXPECT_TRUE(notes_.All().empty());
}

INSTANTIATE_TEST_SUITE_P(BothMediaPaths, VideoSessionPathTest,
                         ::testing::Values(ScreenPath::Udp, ScreenPath::MediaWebSocket),
                         [](const ::testing::TestParamInfo<ScreenPath>& info) {
                             return info.param == ScreenPath::Udp ? std::string("Udp") : std::string("MediaWebSocket");
                         });

TEST_F(VideoSessionTest, TheOwnPreviewReachesTheOwnRendererWithoutTheNetwork)
{
    auto capture = MakeCapture();
    auto own = std::make_shared<RendererSession::RendererVideoSession>(clock_);
    own->SetMy(true);
    own->SetDeviceType(Proto::DeviceType::Demonstration);
    own->SetResolution(Video::rHD);
    own->SetTileSize(kSessionTileW, kSessionTileH);
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
    own->SetLocalCVS(capture);
    own->Start(kReceiver, kAuthor, 7, kKey);
    EXPECT_TRUE(PullUntil(*own, [](const auto& f) {
        return ShowsQuadrants(f, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);
    }));
    EXPECT_EQ(relay_.Counters(kReceiver).received, 0u) << "an own stream pings nobody";

    // The capture stamps of the frames crossing the relay (milliseconds on the sessions' clock,
    // in the RTP header), seen through a remote receiver of the same stream.
    std::mutex stamps_mutex;
    std::vector<uint32_t> stamps; // guarded by stamps_mutex, each frame once
    relay_.SetRule([&](const tqtest::RelayPacket& p) {
        if (!p.rtcp && p.ssrc == kAuthor && p.bytes.size() >= 12)
        {
            const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(p.bytes[i])); };
            const uint32_t stamp = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
            std::lock_guard lock(stamps_mutex);
            if (stamps.empty() || stamps.back() != stamp)
                stamps.push_back(stamp);
        }
        return tqtest::RelayVerdict{};
    });
    auto watcher = MakeRenderer();
    watcher->Start(kReceiver, kAuthor, 7, kKey);
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kReceiver); }));

    // Paused, the picture freezes: nothing new reaches the buffer.
    own->Pause();
    const uint64_t paused_at = clock_.Measure();
    Transport::OwnedRTPPacket frame;
    for (int i = 0; i < 10; ++i)
        own->GetFrame(frame);
    // Two frames captured after the pause: the capture thread sends the second only once the
    // first has passed the preview, so the first had its chance at the paused buffer.
    EXPECT_TRUE(relay_.WaitFor([&] {
        std::lock_guard lock(stamps_mutex);
        return std::count_if(stamps.begin(), stamps.end(), [&](uint32_t t) { return t > paused_at; }) >= 2;
    }));
    EXPECT_EQ(own->GetJB()->GetQueueSize(), 0u);
    watcher->Stop();
    relay_.SetRule({});
    own->Resume();
    EXPECT_TRUE(PullUntil(*own, [](const auto&) { return true; }));
    // Paused and restarted, the picture moves again.
    own->Pause();
    own->Stop();
    own->SetLocalCVS(capture);
    own->Start(kReceiver, kAuthor, 7, kKey);
    EXPECT_TRUE(PullUntil(*own, [](const auto&) { return true; }));

    own->Stop();
    capture->Stop();
}

TEST_F(VideoSessionTest, RemoteInputReachesTheSenderAsControlMessages)
{
    tqtest::LogCapture errors("Error");
    auto capture = MakeCapture();
    auto renderer = MakeRenderer();
    std::atomic<int> rc_messages{0};
    relay_.SetRule([&](const tqtest::RelayPacket& p) {
        if (p.rtcp && p.bytes.size() == 20 && static_cast<uint8_t>(p.bytes[11]) == 6)
            ++rc_messages;
        return tqtest::RelayVerdict{};
    });
    renderer->Start(kReceiver, kAuthor, 7, kKey);
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kReceiver); }));
    capture->SetRCActions(true);
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
    ASSERT_TRUE(PullUntil(*renderer, [](const auto&) { return true; }));

    renderer->MouseMove(1920, 1080);
    renderer->MouseLeftDown(1, 2);
    renderer->MouseWheel(-120);
    const char key[4] = {24, 0, 0, 0};
    renderer->KeyDown(50, key, 1);
    renderer->KeyUp(50, key, 1);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return capture->GetControlCounters().remote_input == 5; }, 10s));
    EXPECT_EQ(rc_messages.load(), 5);
    EXPECT_EQ(capture->GetControlCounters().refused_input, 0u);

    // Taken back: the screen gets nothing more.
    capture->SetRCActions(false);
    renderer->MouseMove(5, 5);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return capture->GetControlCounters().refused_input == 1; }, 10s));

    renderer->Stop();
    capture->Stop();
}

// Every cycle repeats the same calls; every tenth also drops the preview and pauses the
// renderer. Twenty cycles run the plain kind eighteen times and the other twice; more cycles
// only repeat the same calls, and made the test outlast its time limit on a loaded machine,
// each start setting up an HD encoder and decoder.
TEST_F(VideoSessionTest, RepeatedStartStopCyclesOfEachSessionWhileTrafficFlows)
{
    auto capture = MakeCapture();
    auto renderer = MakeRenderer();
    renderer->Start(kReceiver, kAuthor, 7, kKey);
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
    ASSERT_TRUE(PullUntil(*renderer, [](const auto&) { return true; }));
    for (int i = 0; i < 20; ++i)
    {
        renderer->Stop();
        renderer->Start(kReceiver, kAuthor, 7, kKey);
        capture->Stop();
        capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
        if (i % 10 == 0)
        {
            capture->SetLocalReceiver(nullptr);
            renderer->Pause();
            renderer->Resume();
        }
    }
    ASSERT_TRUE(renderer->Started());
    ASSERT_TRUE(capture->Started());
    EXPECT_TRUE(PullUntil(*renderer, [](const auto& f) {
        return ShowsQuadrants(f, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);
    }));
    capture.reset(); // destroyed while started
    renderer.reset();
}

// A member (or several) asking for a key frame with every frame and for less load without
// end: the sender forces at most one key frame per 300 ms and tells its owner of the load
// once per 5 s. Key frames are counted as they cross the relay, by their VP8 frame tag.
TEST_F(VideoSessionTest, AFloodOfKeyFrameAndLoadRequestsIsSpacedAtTheSender)
{
    std::atomic<int> key_frames{0};
    relay_.SetRule([&](const tqtest::RelayPacket& p) {
        // A frame's first chunk (descriptor 0x08) carries the frame tag; bit 0 clear: key.
        if (!p.rtcp && p.ssrc == kAuthor && p.bytes.size() > 25 && static_cast<uint8_t>(p.bytes[24]) == 0x08 &&
            (static_cast<uint8_t>(p.bytes[25]) & 1) == 0)
            ++key_frames;
        return tqtest::RelayVerdict{};
    });
    // No key: the chunks cross the relay readable. The relay looks at what it forwards, so
    // a receiver renders the stream.
    auto renderer = MakeRenderer();
    renderer->Start(kReceiver, kAuthor, 7, "");
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kReceiver); }));
    auto capture = MakeCapture();
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, "");
    ASSERT_TRUE(PullUntil(*renderer, [](const auto&) { return true; }));
    ASSERT_GE(key_frames.load(), 1) << "the start's key frame";
    const int before = key_frames.load();

    // Fifty of each within about a second (longer on a loaded machine: the bound below is
    // taken from the time they really took).
    const auto started = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 50; ++i)
    {
        ASSERT_TRUE(relay_.SendControl(kAuthor, 1, 1000 + i));
        ASSERT_TRUE(relay_.SendControl(kAuthor, 3, 0));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(tqtest::WaitUntil([&] { return capture->GetControlCounters().coalesced_overloads == 49; }, 20s));
    // The last waiting request is served too.
    const auto sent = relay_.Counters(kAuthor).received;
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Counters(kAuthor).received > sent + 20; }));
    const int forced = key_frames.load() - before;
    const auto spent = std::chrono::steady_clock::now() - started;
    EXPECT_GE(forced, 2);
    EXPECT_LE(forced, static_cast<int>(spent / 300ms) + 2)
        << "at most one a 300 ms, and the last waiting one, over " << std::chrono::duration<double>(spent).count()
        << " s";
    EXPECT_EQ(notes_.Count(Client::DeviceNotifyType::Overload), 1u);
    EXPECT_GT(capture->GetControlCounters().deferred_key_frames, 40u);
    capture->Stop();
    renderer->Stop();
}

// The owner's setters on the UI thread while frames, control messages and notices flow on
// the capture, receive and relay threads (run under ThreadSanitizer): the device record,
// the names the threads log and report, the preview's receiver and the notify callbacks.
TEST_F(VideoSessionTest, TheOwnersSettersRaceNothingWhileMediaFlows)
{
    tqtest::LogCapture system("System"); // trace lines are formatted, names included
    // A small stream: more frames, so more of them cross the setters.
    auto capture = MakeCapture();
    capture->SetResolution(Video::r640x360);
    auto renderer = MakeRenderer();
    renderer->SetResolution(Video::r640x360);
    renderer->Start(kReceiver, kAuthor, 7, kKey);
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kReceiver); }));
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
    ASSERT_TRUE(PullUntil(*renderer, [](const auto&) { return true; }));

    std::atomic<bool> done{false};
    // Control messages for the sender the whole time: key frames, load and frame rate.
    std::thread member([&] {
        for (uint32_t i = 1; !done.load(); ++i)
        {
            relay_.SendControl(kAuthor, 1, i);
            relay_.SendControl(kAuthor, 3, 0);
            relay_.SendControl(kAuthor, 4, 20 + i % 5);
            std::this_thread::sleep_for(2ms);
        }
    });
    // What the receive thread reports when the chain falls behind, as often as it can.
    std::thread receive([&] {
        while (!done.load())
            renderer->SlowRenderingCallback(25);
    });
    devtest::FrameSink preview(false);
    devtest::NotifyLog other;
    for (int i = 0; i < 1000; ++i)
    {
        capture->SetDevice(Client::Device{Proto::DeviceType::Demonstration, "Screen " + std::to_string(i), "", {}});
        capture->SetDeviceNotifyCallback(i % 2 ? notes_.Callback() : other.Callback());
        capture->SetLocalReceiver(i % 2 ? &preview : nullptr);
        renderer->SetName("remote screen " + std::to_string(i));
        renderer->SetDeviceNotifyCallback(i % 2 ? notes_.Callback() : other.Callback());
    }
    // The media threads read the names the setters gave: on a loaded machine they may not
    // have run at all while the loop did, so they go on until each has used a given name.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return system.Contains("Camera[Screen ") && system.Contains("RendererVideoSession[remote screen "); },
        20s));
    done = true;
    member.join();
    receive.join();
    // The traffic flowed meanwhile and still does.
    capture->SetLocalReceiver(&preview);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return preview.Count() > 0; }, 20s));
    capture->SetLocalReceiver(nullptr);
    renderer->Stop();
    capture->Stop();
}

TEST_F(VideoSessionTest, ASlowReceiveChainAsksTheSenderForLessOrTellsTheOwner)
{
    // Reduce-complexity requests (application record code 3) of the receiver on their way to the sender.
    std::atomic<int> reduce_requests{0};
    relay_.SetRule([&](const tqtest::RelayPacket& p) {
        if (p.rtcp && p.ssrc == kReceiver && p.bytes.size() >= 12 && static_cast<uint8_t>(p.bytes[11]) == 3)
            ++reduce_requests;
        return tqtest::RelayVerdict{};
    });
    auto capture = MakeCapture();
    auto renderer = MakeRenderer();
    renderer->Start(kReceiver, kAuthor, 7, kKey);
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kReceiver); }));
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
    ASSERT_TRUE(PullUntil(*renderer, [](const auto&) { return true; }));

    // 720 lines: the sender is asked to reduce complexity and tells its owner.
    renderer->SlowRenderingCallback(25);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return notes_.Count(Client::DeviceNotifyType::Overload) == 1; }, 10s));
    EXPECT_EQ(notes_.Count(Client::DeviceNotifyType::RendererTooSlow), 0u);

    // 120 lines is not more than 120: only the renderer's owner hears of it.
    renderer->SetResolution(Video::GetResolution({160, 120}));
    renderer->SlowRenderingCallback(25);
    EXPECT_EQ(notes_.Count(Client::DeviceNotifyType::RendererTooSlow), 1u);
    // The sender would fold a second request into its notice of 5 s ago, so what crossed the
    // relay is counted; a remote input sent next travels the same way behind anything the
    // renderer sent before, and the sender refuses it (remote control is not granted).
    renderer->MouseMove(5, 5);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return capture->GetControlCounters().refused_input == 1; }, 10s));
    EXPECT_EQ(reduce_requests.load(), 1);
    EXPECT_EQ(capture->GetControlCounters().coalesced_overloads, 0u);
    EXPECT_EQ(notes_.Count(Client::DeviceNotifyType::Overload), 1u);

    renderer->Stop();
    capture->Stop();
    relay_.SetRule({}); // it counts into this test's local
}

TEST_F(VideoSessionTest, AnAvatarAndAStoppedRendererSendNothing)
{
    auto avatar = MakeRenderer();
    avatar->SetDeviceType(Proto::DeviceType::Avatar);
    avatar->Start(kReceiver, kAuthor, 9, kKey);
    EXPECT_TRUE(avatar->Started());
    avatar->Pause();
    avatar->Resume();

    // A stopped renderer no longer asks for key frames, not even when its size changes
    // (which, started, asks for one at once). Started after the avatar, its ping is also the
    // marker that anything the avatar sent on starting has reached the relay.
    relay_.Route(kReceiver + 1, kAuthor);
    auto stopped = MakeRenderer();
    stopped->Start(kReceiver + 1, kAuthor, 9, kKey);
    stopped->SetResolution(Video::r640x360);
    const auto asked = stopped->GetKeyFrameRequests();
    EXPECT_GE(asked, 2u) << "one at the start, one for the new size";
    stopped->Stop();
    stopped->SetResolution(Video::rHD);
    EXPECT_EQ(stopped->GetKeyFrameRequests(), asked);

    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kReceiver + 1); }));
    EXPECT_EQ(avatar->GetKeyFrameRequests(), 0u);
    EXPECT_EQ(relay_.Counters(kReceiver).received, 0u);
    avatar->Stop();
}

// A received stream reaches the conference recorder once the recorder knows it: a session
// given the recorder before its Start adds itself, one given it while started is recorded
// only after AddToRecorder, and without that the recording stays black. Checked in the file
// a user plays: its last picture decoded, the shared screen's quadrants filling it (the one
// stream of a recording gets the whole picture) or nothing.
TEST_F(VideoSessionTest, AReceivedStreamIsRecordedOnceTheRecorderKnowsIt)
{
    auto capture = MakeCapture();
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, kKey);
    ASSERT_TRUE(capture->Started());
    struct Case
    {
        const char* name;
        bool given_before_start;
        bool added;
        bool recorded;
    };
    const Case cases[] = {
        {"given before Start", true, false, true},
        {"given while started and added", false, true, true},
        {"given while started, never added", false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        tqtest::TempDir dir;
        const std::string path = dir.file("call.mkv");
        Recorder::Recorder recorder;
        ASSERT_TRUE(recorder.Start(path, false));
        auto renderer = MakeRenderer();
        if (c.given_before_start)
            renderer->SetRecorder(&recorder);
        renderer->Start(kReceiver, kAuthor, 7, kKey);
        if (!c.given_before_start)
            renderer->SetRecorder(&recorder);
        if (c.added)
            renderer->AddToRecorder();
        ASSERT_TRUE(PullUntil(*renderer, [](const auto& f) {
            return ShowsQuadrants(f, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF);
        }));
        // Three more seconds of the recording while the picture arrives.
        const uint64_t from = recorder.MediaTime();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return recorder.MediaTime() >= from + 3'000'000'000u; }, 60s));
        ASSERT_TRUE(recorder.Stop());
        renderer->Stop();

        // The last picture, written well after the stream arrived (a writer held up by a
        // loaded machine leaves pictures out, so how many there are is not known).
        const rtest::WebMContents webm = rtest::ReadWebM(path);
        ASSERT_TRUE(webm.parsed);
        const auto* video = webm.TrackWithCodec("V_VP8");
        ASSERT_NE(video, nullptr);
        const auto pictures = webm.BlocksOf(video->number);
        ASSERT_FALSE(pictures.empty());
        ASSERT_GT(pictures.back().timeMs, static_cast<int64_t>(from / 1'000'000) + 500);
        const std::string frame = rtest::DecodeVideoFrame(path, static_cast<int>(pictures.size()) - 1, dir);
        ASSERT_EQ(frame.size(), 1280u * 720u * 3u);
        const auto at = [&](int x, int y) {
            const size_t i = (static_cast<size_t>(y) * 1280 + x) * 3;
            return Bgr{uint8_t(frame[i + 2]), uint8_t(frame[i + 1]), uint8_t(frame[i])};
        };
        const struct
        {
            int x, y;
            unsigned long rgb;
        } probes[] = {{320, 180, 0xFF0000}, {960, 180, 0x00FF00}, {320, 540, 0x0000FF}, {960, 540, 0xFFFFFF}};
        for (const auto& p : probes)
            EXPECT_TRUE(Near(at(p.x, p.y), c.recorded ? p.rgb : 0x000000)) << "at " << p.x << ", " << p.y;
    }
    capture->Stop();
    EXPECT_TRUE(notes_.All().empty());
}

// The encoder's settings changed while the session runs show in what it sends, read from
// the chunks crossing the relay (no key: they cross readable). A key frame forced at
// 4 Mbit/s is over twice one at 200 kbit/s (a noise picture no encoder can squeeze); a
// new resolution restarts the picture at that size, stated in the next key frame's header,
// and the receiver shows the screen again; with no codec nothing goes out while the capture
// goes on, and VP8 again starts with a key frame the receiver shows.
TEST_F(VideoSessionTest, SettingsChangedWhileStartedShowInWhatTheEncoderSends)
{
    struct SentFrame
    {
        uint32_t number = 0;
        bool key = false;
        unsigned width = 0, height = 0; // from a key frame's header
        size_t bytes = 0;               // of all its chunks
    };
    std::mutex sent_mutex;
    std::vector<SentFrame> sent; // guarded by sent_mutex, in the order they crossed
    relay_.SetRule([&](const tqtest::RelayPacket& p) {
        // Chunk: RTP header, extension (frame CRC, frame number at 20), descriptor at 24
        // (0x08 starts a frame), the frame's bytes from 25: its tag, and in a key frame the
        // start code 9d 01 2a and the 14-bit width and height.
        const auto* b = reinterpret_cast<const uint8_t*>(p.bytes.data());
        if (p.rtcp || p.ssrc != kAuthor || p.bytes.size() <= 25)
            return tqtest::RelayVerdict{};
        const uint32_t number = uint32_t(b[20]) << 24 | uint32_t(b[21]) << 16 | uint32_t(b[22]) << 8 | b[23];
        std::lock_guard lock(sent_mutex);
        if (b[24] == 0x08)
        {
            SentFrame f;
            f.number = number;
            f.key = (b[25] & 1) == 0;
            if (f.key && p.bytes.size() >= 35 && b[28] == 0x9d && b[29] == 0x01 && b[30] == 0x2a)
            {
                f.width = (b[31] | b[32] << 8) & 0x3fff;
                f.height = (b[33] | b[34] << 8) & 0x3fff;
            }
            sent.push_back(f);
        }
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->number == number)
            {
                it->bytes += p.bytes.size() - 25;
                break;
            }
        return tqtest::RelayVerdict{};
    });
    // The rule reads this test's locals: it goes before they do, whatever ends the test.
    const std::shared_ptr<void> unrule(nullptr, [&](void*) { relay_.SetRule({}); });
    const auto mark = [&] {
        std::lock_guard lock(sent_mutex);
        return sent.size();
    };
    // The first key frame sent from `from` on, once the frame after it shows it complete.
    const auto next_key_frame = [&](size_t from) {
        SentFrame key;
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                std::lock_guard lock(sent_mutex);
                for (size_t i = from; i + 1 < sent.size(); ++i)
                    if (sent[i].key)
                    {
                        key = sent[i];
                        return true;
                    }
                return false;
            },
            20s));
        return key;
    };

    // The receiver is told the sender's size, as the conference tells it (its picture
    // buffers are laid out for that size).
    auto capture = MakeCapture();
    capture->SetResolution(Video::r640x360);
    auto renderer = MakeRenderer();
    renderer->SetResolution(Video::r640x360);
    renderer->Start(kReceiver, kAuthor, 7, "");
    ASSERT_TRUE(relay_.WaitFor([&] { return relay_.Learned(kReceiver); }));
    painter_.Noise(46);
    capture->Start(kAuthor, Video::ColorSpace::I420, 7, "");
    ASSERT_TRUE(PullUntil(*renderer, [](const auto&) { return true; }));

    size_t forced[2] = {0, 0};
    const int bitrates[2] = {200, 4000};
    for (int i = 0; i < 2; ++i)
    {
        capture->SetBitrate(bitrates[i]);
        const size_t from = mark();
        capture->ForceKeyFrame();
        forced[i] = next_key_frame(from).bytes;
    }
    EXPECT_GT(forced[1], 2 * forced[0]) << forced[0] << " bytes at 200 kbit/s, " << forced[1] << " at 4000";

    struct Size
    {
        unsigned resolution;
        unsigned long quadrants[4];
    };
    const Size sizes[] = {{Video::r432x240, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
                          {Video::r864x480, {0xFF00FF, 0x00FFFF, 0xFFFF00, 0x000000}}};
    for (const auto& size : sizes)
    {
        const auto values = Video::GetValues(size.resolution);
        SCOPED_TRACE(std::to_string(values.width) + "x" + std::to_string(values.height));
        // The encoder starts over at the new size, with a key frame; the receiver, told
        // the new size after (its request for a key frame comes later), shows it.
        capture->SetResolution(size.resolution);
        const size_t from = mark();
        renderer->SetResolution(size.resolution);
        const SentFrame key = next_key_frame(from);
        EXPECT_EQ(key.width, values.width);
        EXPECT_EQ(key.height, values.height);
        const auto& q = size.quadrants;
        painter_.Quadrants(q[0], q[1], q[2], q[3]);
        EXPECT_TRUE(PullUntil(*renderer, [&](const auto& f) { return ShowsQuadrants(f, q[0], q[1], q[2], q[3]); }));
    }

    // No codec: the capture goes on (the preview shows it), the relay hears nothing more.
    devtest::FrameSink preview(false);
    capture->SetLocalReceiver(&preview);
    // The capture never outlives the preview it feeds, whatever ends the test.
    const std::shared_ptr<void> detach(nullptr, [&](void*) { capture->SetLocalReceiver(nullptr); });
    capture->SetEncoderType(Video::CodecType::None);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return preview.Count() >= 5; }, 60s));
    const auto silent_from = relay_.Counters(kAuthor).received;
    painter_.Quadrants(0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00);
    // Enough frames captured that an encoder would have sent some: as many as a loaded
    // machine captures, not within a set time.
    const size_t shown = preview.Count();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return preview.Count() >= shown + 25; }, 120s));
    EXPECT_EQ(relay_.Counters(kAuthor).received, silent_from);

    const size_t from = mark();
    capture->SetEncoderType(Video::CodecType::VP8);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return mark() > from; }, 20s));
    {
        std::lock_guard lock(sent_mutex);
        EXPECT_TRUE(sent[from].key) << "VP8 again starts with a key frame";
        EXPECT_EQ(sent[from].width, 864u);
    }
    EXPECT_TRUE(PullUntil(*renderer, [](const auto& f) {
        return ShowsQuadrants(f, 0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00);
    }));

    capture->Stop();
    renderer->Stop();
    relay_.SetRule({}); // the rule reads this test's locals
    EXPECT_TRUE(notes_.All().empty());
}

} // namespace
