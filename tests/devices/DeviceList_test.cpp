// Device records and lists: matching a remembered device, choosing size and format,
// camera enumeration from a replayed driver, and the sound server's microphones and
// loudspeakers from a private PulseAudio server.

#include "devices/AudioRenderer.h"
#include "devices/Device.h"
#include "devices/PACommon.h"
#include "devices/V4LCommon.h"

#include "media/Resolution.h"
#include "tests/support/FakeV4L2.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/TempDir.h"
#include "toolkit/locale_selector.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace
{

using Video::ColorSpace;
using tqtest::FakeV4L2;

// Turns width and height into the single resolution number used by the format lists, so the tables
// can be written in pixels.
unsigned R(uint16_t w, uint16_t h)
{
    return Video::GetResolution({w, h});
}

// A record matches on its exact name or its exact system id, with upper and lower case kept apart.
// The screen's system id is empty, so a plain comparison with an empty text would match it; that
// case must be refused.
TEST(DeviceRecord, MatchesARememberedNameOrSystemIdButNeverAnEmptyText)
{
    Client::Device camera{Proto::DeviceType::Camera, "HD Cam", "/dev/video0", {}};
    Client::Device screen{Proto::DeviceType::Demonstration, "Screen", "", {}};
    EXPECT_TRUE(camera == "HD Cam");
    EXPECT_TRUE(camera == "/dev/video0");
    EXPECT_FALSE(camera == "hd cam");
    EXPECT_FALSE(camera == "");
    EXPECT_FALSE(screen == "");
}

TEST(DeviceChoice, BestResolutionPrefersTheFirstSizeWiderThanFourToThree)
{
    // One choice: the sizes in the order offered, the height asked for and the expected size, with
    // 0 where no size has that height.
    struct Case
    {
        std::vector<unsigned> sizes;
        unsigned short height;
        unsigned want;
    };
    // The ratio decides among sizes of the right height. 848 x 480 is about 1.77 and beats 640 x
    // 480, which is exactly 4:3 and serves as the fallback when nothing wider is offered. With
    // 1280 x 720 and 640 x 360 no height equals 480, so the answer is 0, not the nearest size.
    const std::vector<Case> cases = {
        {{R(640, 480), R(848, 480)}, 480, R(848, 480)},
        {{R(640, 480)}, 480, R(640, 480)},
        {{R(1280, 720), R(640, 360)}, 480, 0},
        {{R(864, 480), R(848, 480), R(640, 480)}, 480, R(864, 480)}, // both wider: the first wins
        {{R(320, 240), R(640, 480), R(432, 240)}, 240, R(432, 240)},
        {{}, 240, 0},
    };
    for (const auto& c : cases)
    {
        std::vector<Video::VideoFormat> formats;
        for (unsigned s : c.sizes)
            formats.push_back({s, {ColorSpace::YUYV}});
        EXPECT_EQ(Client::GetBestResolution(formats, c.height), c.want) << c.height;
    }
}

// Unsupported stands for two cases: a size listed without a colour space, as 640 x 480 here, and a
// size missing from the list, as 320 x 240.
TEST(DeviceChoice, BestColourSpaceIsTheLowestOfferedAtThatSize)
{
    const std::vector<Video::VideoFormat> formats = {{R(1280, 720), {ColorSpace::MJPG, ColorSpace::YUYV}},
                                                     {R(640, 480), {}}};
    EXPECT_EQ(Client::GetBestColorSpace(formats, R(1280, 720)), ColorSpace::MJPG);
    EXPECT_EQ(Client::GetBestColorSpace(formats, R(640, 480)), ColorSpace::Unsupported);
    EXPECT_EQ(Client::GetBestColorSpace(formats, R(320, 240)), ColorSpace::Unsupported);
}

TEST(CameraEnumeration, ListsCaptureNodesWithTheirSizesAndNameableFormats)
{
    FakeV4L2 fake;
    FakeV4L2::Node cam;
    cam.card = "HD Cam";
    // YUYV listed before MJPG and with a size MJPG lacks; H264 adds sizes but no format.
    cam.formats = {{V4L2_PIX_FMT_YUYV, "YUYV", {{640, 480}, {1280, 720}}},
                   {V4L2_PIX_FMT_MJPEG, "MJPG", {{1280, 720}, {1920, 1080}}},
                   {V4L2_PIX_FMT_H264, "H.264", {{1920, 1080}, {3840, 2160}}}};
    fake.AddNode("/dev/video0", cam);
    FakeV4L2::Node metadata;
    // A node with metadata capture and no video capture must not become a camera.
    metadata.capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    fake.AddNode("/dev/video1", metadata);
    FakeV4L2::Node yu12;
    yu12.card = "Planar Cam";
    // YU12 has no colour space in the result: the camera is still listed with its size, but with
    // an empty set of formats.
    yu12.formats = {{V4L2_PIX_FMT_YUV420, "YU12", {{640, 480}}}};
    fake.AddNode("/dev/video2", yu12);
    FakeV4L2::Node stepwise;
    // The last field marks sizes given as a range instead of a list. With no single sizes to show,
    // the node is left out, as is the one without formats below.
    stepwise.formats = {{V4L2_PIX_FMT_YUYV, "YUYV", {}, true}};
    fake.AddNode("/dev/video3", stepwise);
    FakeV4L2::Node no_formats;
    fake.AddNode("/dev/video4", no_formats);
    // A usable camera at number 10, which must stay unseen: the search ends at /dev/video9.
    FakeV4L2::Node far;
    far.formats = {{V4L2_PIX_FMT_YUYV, "YUYV", {{640, 480}}}};
    fake.AddNode("/dev/video10", far);

    std::vector<Client::Device> list{Client::Device{Proto::DeviceType::Microphone, "kept", "", {}}};
    EXPECT_TRUE(V4L::GetCameras(list, fake));

    ASSERT_EQ(list.size(), 3u) << "the list is appended to, never cleared";
    EXPECT_EQ(list[0].name, "kept");
    const auto& hd = list[1];
    EXPECT_EQ(hd.type, Proto::DeviceType::Camera);
    EXPECT_EQ(hd.name, "HD Cam");
    EXPECT_EQ(hd.system_id, "/dev/video0");
    // Formats are merged by size. 1280 x 720 is offered by both YUYV and MJPG, so it appears once
    // with both, MJPG first although the driver named YUYV first. 3840 x 2160 comes from H.264
    // alone and keeps an empty set.
    const std::vector<Video::VideoFormat> want = {{R(640, 480), {ColorSpace::YUYV}},
                                                  {R(1280, 720), {ColorSpace::MJPG, ColorSpace::YUYV}},
                                                  {R(1920, 1080), {ColorSpace::MJPG}},
                                                  {R(3840, 2160), {}}};
    EXPECT_EQ(hd.formats, want);
    EXPECT_EQ(Client::GetBestColorSpace(hd.formats, Video::rHD), ColorSpace::MJPG);

    EXPECT_EQ(list[2].name, "Planar Cam");
    EXPECT_EQ(list[2].formats, (std::vector<Video::VideoFormat>{{R(640, 480), {}}}));
    EXPECT_EQ(Client::GetBestColorSpace(list[2].formats, R(640, 480)), ColorSpace::Unsupported);

    for (const auto& path : fake.Opened())
        EXPECT_NE(path, "/dev/video10");
    // Ten opens fit one try for each of /dev/video0 to /dev/video9, including the numbers without
    // a node.
    EXPECT_EQ(fake.Opened().size(), 10u);
    EXPECT_EQ(fake.OpenDescriptors(), 0u) << "every node examined is closed again";
}

TEST(CameraEnumeration, TheScreenEntryComesLastWithItsLocalisedName)
{
    // The screen's name comes from the locale file, so the locale has to be loaded before the
    // cameras are.
    lyr::set_app_locales({{lyr::locale_type::eng, "English", tqtest::SourceDir() + "/res/en_locale.json", 0}});
    lyr::error error;
    ASSERT_TRUE(lyr::set_locale_from_type(lyr::locale_type::eng, error)) << error.message;
    std::vector<Client::Device> list;
    Client::LoadCameras(list);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back().type, Proto::DeviceType::Demonstration);
    EXPECT_EQ(list.back().name, "Screen");
    EXPECT_TRUE(list.back().system_id.empty());
    EXPECT_TRUE(list.back().formats.empty());
    // This listing has no fake driver, so the number of real cameras is left open; just the order
    // is checked. Writing i + 1 < size avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < list.size(); ++i)
        EXPECT_EQ(list[i].type, Proto::DeviceType::Camera);
}

// GoogleTest builds a new fixture for each test, so each has its own sound server and one test may
// kill it without harm to the others.
class SoundServerLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, and the server's log says why
        // it did not come up.
        ASSERT_TRUE(server_.ok()) << server_.Log();
        server_.UseAsDefault();
    }
    tqtest::PulseAudioServer server_;
};

TEST_F(SoundServerLists, MicrophonesAreTheSourcesThatAreNotMonitors)
{
    std::vector<Client::Device> list;
    EXPECT_TRUE(Client::LoadMicrophones(list));
    // PulseAudio gives a sink a monitor source of its own; a list of one shows that it was
    // filtered out.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, Proto::DeviceType::Microphone);
    EXPECT_EQ(list[0].system_id, tqtest::PulseAudioServer::kSine);
    EXPECT_FALSE(list[0].name.empty());
    EXPECT_TRUE(list[0].formats.empty());
}

TEST_F(SoundServerLists, LoudspeakersAreEverySink)
{
    const auto list = AudioRenderer::AudioRenderer::GetSoundRenderers();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, Proto::DeviceType::AudioRenderer);
    EXPECT_EQ(list[0].system_id, tqtest::PulseAudioServer::kSink);
    EXPECT_EQ(list[0].name, tqtest::PulseAudioServer::kSinkDescription);
}

TEST_F(SoundServerLists, AnUnreachableServerGivesEmptyLists)
{
    server_.Kill();
    std::vector<Client::Device> mics;
    // The call still returns true, so callers cannot tell a dead server from a machine without
    // microphones by the result.
    EXPECT_TRUE(Client::LoadMicrophones(mics));
    EXPECT_TRUE(mics.empty());
    EXPECT_TRUE(AudioRenderer::AudioRenderer::GetSoundRenderers().empty());
}

TEST(SoundServerSilent, AServerThatNeverAnswersEndsTheListingAfterItsLimit)
{
    // A socket that accepts connections (into its backlog) and never says a word.
    tqtest::TempDir dir;
    const std::string path = dir.file("silent");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays null-terminated even if
    // it had to be cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing ever calls accept: the kernel completes the connection from the backlog, so the
    // client connects and then waits for a reply that does not come.
    ASSERT_EQ(::listen(fd, 16), 0);
    ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

    tqtest::LogCapture errors("Error");
    std::vector<Client::Device> mics;
    // The call must come back by its own time limit. It returns true with an empty list, as with
    // an unreachable server, and the log line below tells the cause.
    EXPECT_TRUE(Client::LoadMicrophones(mics));
    EXPECT_TRUE(mics.empty());
    EXPECT_TRUE(errors.Contains("MicLister :: the sound server did not answer"));
    ::unsetenv("PULSE_SERVER");
    ::close(fd);
}

} // namespace
