// bench_four_party_cpu [options]: CPU per frame of the real tqclient in a four-party
// conference of the test conferencing server: the client sends its camera at 1280x720 (the
// built-in test pattern camera, which the program's driver seam offers) and shows three
// simulated remote members, each sending a moving 1280x720 picture (bench/MovingCameras.h,
// 25 frames a second) through the conference relay, in a grid of four tiles with its own
// camera's. The client runs on a desktop of its own (Xvfb + openbox, the test rig's); its
// microphone is off, as the floor has no audio.
//
// The reference, the codec floor, runs in a process of its own (forked before anything else
// starts, so it holds nothing but the floor), in turns with the client, with the same work
// per frame on the same thread counts: the grab as the pattern driver does it (the picture
// made and copied into the capture buffer), YUYV -> I420, VP8 encode with our encoder's
// settings (up to 4 threads), the own tile's I420 -> ARGB and scaling, and three decoders
// configured as ours (up to 3 threads each at 720p) decoding the members' very frames on
// three threads at once, as the client's three receive threads do, each picture converted
// to ARGB and scaled to its tile's size in the client's grid. Nothing less does that work:
// it is the floor, and whatever the client spends above it (receive, decryption, jitter
// buffer, the grid's repaints, the event loop) is ours.
//
// Turns: in ours, the members send F frames (125 by default) and the client's CPU (utime +
// stime of all its threads, from /proc) is read from the first frame until its tiles have
// drawn what it got (their count line in its log, which is why it logs at the debug level:
// nothing else in its media path logs there); it is divided by the frames the tiles drew. In
// the floor's turn the client is stopped (SIGSTOP) and the members are silent, and the floor's
// process does F steps on a steady 25-a-second clock, timing the own camera's part of a step
// (grab, encode, own tile) apart from the members' (three decodes and tiles). The floor of
// the round is what its process spends on the very work the client did: the own camera's part
// once per frame the client's camera sent in its turn (counted at the relay; the camera goes
// on while the members are silent), the members' part once per frame drawn. The test server,
// the relay and the members' cameras live in this process and count for neither. A stop
// lasts one floor turn (about 5 s), and the client runs between two, so it stays within its
// 9 s keep-alive and never leaves the conference. The order turns every round.
//
// A round is discarded, with its reason, when the client reconnected (a new signalling
// session), when it decoded or drew fewer frames than a member sent, or when it asked a
// member for a key frame or to reduce complexity (each seen at the relay): the ratio of such
// a round says nothing about our code.
//
// Goal: ours at most 1.15 x the floor.
// Options: --rounds N (6), --frames F (125 per turn), --kbps K (1024: the members' streams and
// our camera's encoder), --serial (the floor decodes the three one after another on one
// thread, for a look at what the threads' waiting for each other costs: not the floor, as
// the client decodes on three threads).

#include "app/Logger.h"
#include "bench/BareVP8Encoder.h"
#include "bench/MovingCameras.h"
#include "bench/ProcessStats.h"
#include "devices/ControlMessage.h"
#include "devices/TestPatternV4L2.h"
#include "devices/V4LCommon.h"
#include "media/CodecThreads.h"
#include "media/RendererPositioner.h"
#include "media/Resolution.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"
#include "transport/RTCPPacket.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using FourClock = std::chrono::steady_clock;

constexpr const char* kFourTag = "four";
constexpr int64_t kFourUserId = 88;
constexpr int kRemote = 3;
constexpr int kPicW = 1280;
constexpr int kPicH = 720;
// The members' grid: the client's window below its toolbar.
constexpr int kGridTop = 80;
// After the members fall silent, until the client has drawn what it got.
constexpr auto kDrain = 400ms;
// The tiles' count line comes at most once a second.
constexpr auto kCountLine = 1300ms;

int64_t RemoteId(int i)
{
    return 600 + i;
}
uint32_t RemoteSsrc(int i)
{
    return 0x7300u + static_cast<uint32_t>(i);
}
uint32_t RemoteDevice(int i)
{
    return 9100u + static_cast<uint32_t>(i);
}

double OwnCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string Load()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct TileRect
{
    int w = 0;
    int h = 0;
};

// --- the floor, in a process of its own ---------------------------------------------------

class CodecFloor
{
public:
    CodecFloor(const std::vector<std::vector<uint8_t>>& loop, unsigned kbps, TileRect own,
               std::array<TileRect, kRemote> tiles, bool serial)
        : loop_(loop), own_(own), tiles_(tiles), serial_(serial)
    {
        if (!bench::InitBareVP8Encoder(encoder_, {kPicW, kPicH, kbps, VPX_KF_DISABLED, 0, false}))
            return;
        encoderUp_ = true;
        vpx_codec_dec_cfg_t config{};
        config.threads = Video::CodecThreads(3); // as our decoder at 720p
        config.w = kPicW;
        config.h = kPicH;
        for (int i = 0; i < kRemote; ++i)
        {
            Lane& lane = lanes_[i];
            if (vpx_codec_dec_init(&lane.decoder, vpx_codec_vp8_dx(), &config, VPX_CODEC_USE_POSTPROC) != VPX_CODEC_OK)
                return;
            lane.up = true;
            lane.scaled.resize(static_cast<size_t>(tiles_[i].w) * tiles_[i].h * 4);
            lane.thread = std::thread([this, i] { RunLane(i); });
        }
        ownScaled_.resize(static_cast<size_t>(own_.w) * own_.h * 4);
        ok_ = true;
    }
    ~CodecFloor()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        go_.notify_all();
        for (auto& lane : lanes_)
        {
            if (lane.thread.joinable())
                lane.thread.join();
            if (lane.up)
                vpx_codec_destroy(&lane.decoder);
        }
        if (encoderUp_)
            vpx_codec_destroy(&encoder_);
    }
    bool ok() const { return ok_; }

    // `frames` whole steps, then `sendOnly` steps of the own camera alone, on a steady
    // 25-a-second clock; CPU seconds of this process, or -1.
    double Turn(int frames, int sendOnly)
    {
        const double t0 = OwnCpuSeconds();
        auto next = FourClock::now();
        for (int n = 0; n < frames + sendOnly; ++n)
        {
            if (!Step(n < frames))
                return -1;
            next += tqbench::MovingCameras::kFrameInterval;
            std::this_thread::sleep_until(next);
        }
        return OwnCpuSeconds() - t0;
    }

    // This process's CPU seconds by stage, over every step so far: the grab and its
    // conversion, the encode, the own tile, the three decodes with their tiles.
    std::array<double, 4> stages{};

private:
    struct Lane
    {
        vpx_codec_ctx_t decoder{};
        bool up = false;
        std::vector<uint8_t> argb = std::vector<uint8_t>(static_cast<size_t>(kPicW) * kPicH * 4);
        std::vector<uint8_t> scaled;
        std::thread thread;
    };

    bool Step(bool receive)
    {
        double mark = OwnCpuSeconds();
        const auto stage = [&](int i) {
            const double now = OwnCpuSeconds();
            stages[i] += now - mark;
            mark = now;
        };
        // The grab, as the pattern driver gives a picture: made, then copied into the buffer.
        const std::vector<uint8_t> picture = V4L::TestPatternV4L2::Pattern(kPicW, kPicH);
        std::copy(picture.begin(), picture.end(), captured_.begin());
        uint8_t* y = i420_.data();
        uint8_t* u = y + kPicW * kPicH;
        uint8_t* v = u + kPicW * kPicH / 4;
        libyuv::YUY2ToI420(captured_.data(), kPicW * 2, y, kPicW, u, kPicW / 2, v, kPicW / 2, kPicW, kPicH);
        stage(0);
        vpx_image_t image;
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, kPicW, kPicH, 1, i420_.data());
        if (vpx_codec_encode(&encoder_, &image, pts_, 40, pts_ == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME) !=
            VPX_CODEC_OK)
            return false;
        ++pts_;
        vpx_codec_iter_t iter = nullptr;
        while (vpx_codec_get_cx_data(&encoder_, &iter) != nullptr)
        {
        }
        stage(1);
        // The own tile: the captured picture shown beside the members'.
        libyuv::I420ToARGB(y, kPicW, u, kPicW / 2, v, kPicW / 2, ownArgb_.data(), kPicW * 4, kPicW, kPicH);
        libyuv::ARGBScale(ownArgb_.data(), kPicW * 4, kPicW, kPicH, ownScaled_.data(), own_.w * 4, own_.w, own_.h,
                          libyuv::kFilterBilinear);
        stage(2);
        if (!receive)
            return true;
        const std::vector<uint8_t>& frame = loop_[static_cast<size_t>(frameIndex_++) % loop_.size()];
        if (serial_)
        {
            for (int i = 0; i < kRemote; ++i)
                Decode(i, frame);
            stage(3);
            return true;
        }
        // The three members' frames, decoded on three threads at once.
        std::unique_lock lock(mutex_);
        frame_ = &frame;
        pending_ = kRemote;
        ++generation_;
        go_.notify_all();
        done_.wait(lock, [&] { return pending_ == 0; });
        lock.unlock();
        stage(3);
        return true;
    }

    void Decode(int i, const std::vector<uint8_t>& frame)
    {
        Lane& lane = lanes_[i];
        const TileRect tile = tiles_[i];
        vpx_codec_decode(&lane.decoder, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0);
        vpx_codec_iter_t it = nullptr;
        while (const vpx_image_t* img = vpx_codec_get_frame(&lane.decoder, &it))
        {
            libyuv::I420ToARGB(img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                               img->stride[2], lane.argb.data(), kPicW * 4, kPicW, kPicH);
            libyuv::ARGBScale(lane.argb.data(), kPicW * 4, kPicW, kPicH, lane.scaled.data(), tile.w * 4, tile.w,
                              tile.h, libyuv::kFilterBilinear);
        }
    }

    void RunLane(int i)
    {
        uint64_t seen = 0;
        for (;;)
        {
            const std::vector<uint8_t>* frame = nullptr;
            {
                std::unique_lock lock(mutex_);
                go_.wait(lock, [&] { return quit_ || generation_ != seen; });
                if (quit_)
                    return;
                seen = generation_;
                frame = frame_;
            }
            Decode(i, *frame);
            std::lock_guard lock(mutex_);
            if (--pending_ == 0)
                done_.notify_one();
        }
    }

    const std::vector<std::vector<uint8_t>>& loop_;
    const TileRect own_;
    const std::array<TileRect, kRemote> tiles_;
    const bool serial_;
    vpx_codec_ctx_t encoder_{};
    bool encoderUp_ = false;
    bool ok_ = false;
    int64_t pts_ = 0;
    uint64_t frameIndex_ = 0;
    std::vector<uint8_t> captured_ = std::vector<uint8_t>(static_cast<size_t>(kPicW) * kPicH * 2);
    std::vector<uint8_t> i420_ = std::vector<uint8_t>(static_cast<size_t>(kPicW) * kPicH * 3 / 2);
    std::vector<uint8_t> ownArgb_ = std::vector<uint8_t>(static_cast<size_t>(kPicW) * kPicH * 4);
    std::vector<uint8_t> ownScaled_;
    std::array<Lane, kRemote> lanes_;

    std::mutex mutex_;
    std::condition_variable go_, done_;
    // guarded by mutex_
    uint64_t generation_ = 0;
    int pending_ = 0;
    bool quit_ = false;
    const std::vector<uint8_t>* frame_ = nullptr;
};

bool WriteAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0)
    {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

struct FloorSetup
{
    unsigned kbps = 0;
    TileRect own;
    std::array<TileRect, kRemote> tiles;
    bool serial = false;
    uint32_t frames = 0; // in the loop that follows, each as its size then its bytes
};

struct FloorTurn
{
    int32_t frames = 0; // < 0: the floor ends
    int32_t sendOnly = 0;
};

struct FloorResult
{
    double cpu = -1;
    std::array<double, 4> stages{};
};

// The floor's process: forked before any thread of the benchmark exists, it is given the
// members' loop and the tiles' sizes, then runs one turn per request.
class FloorProcess
{
public:
    FloorProcess()
    {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(down[1]);
            ::close(up[0]);
            ::_exit(Serve(down[0], up[1]));
        }
        ::close(down[0]);
        ::close(up[1]);
        to_ = down[1];
        from_ = up[0];
    }
    ~FloorProcess()
    {
        if (pid_ <= 0)
            return;
        const FloorTurn end{-1, 0};
        WriteAll(to_, &end, sizeof end);
        ::close(to_);
        ::close(from_);
        ::waitpid(pid_, nullptr, 0);
    }
    FloorProcess(const FloorProcess&) = delete;
    FloorProcess& operator=(const FloorProcess&) = delete;

    pid_t Pid() const { return pid_; }

    bool Start(const std::vector<std::vector<uint8_t>>& loop, unsigned kbps, TileRect own,
               std::array<TileRect, kRemote> tiles, bool serial)
    {
        FloorSetup setup;
        setup.serial = serial;
        setup.kbps = kbps;
        setup.own = own;
        setup.tiles = tiles;
        setup.frames = static_cast<uint32_t>(loop.size());
        if (pid_ <= 0 || !WriteAll(to_, &setup, sizeof setup))
            return false;
        for (const auto& frame : loop)
        {
            const uint32_t size = static_cast<uint32_t>(frame.size());
            if (!WriteAll(to_, &size, sizeof size) || !WriteAll(to_, frame.data(), size))
                return false;
        }
        bool up = false;
        return ReadAll(from_, &up, sizeof up) && up;
    }

    FloorResult Turn(int frames, int sendOnly)
    {
        FloorResult result;
        const FloorTurn turn{frames, sendOnly};
        if (!WriteAll(to_, &turn, sizeof turn) || !ReadAll(from_, &result, sizeof result))
            result.cpu = -1;
        return result;
    }

private:
    static int Serve(int in, int out)
    {
        FloorSetup setup;
        if (!ReadAll(in, &setup, sizeof setup))
            return 1;
        std::vector<std::vector<uint8_t>> loop(setup.frames);
        for (auto& frame : loop)
        {
            uint32_t size = 0;
            if (!ReadAll(in, &size, sizeof size))
                return 1;
            frame.resize(size);
            if (!ReadAll(in, frame.data(), size))
                return 1;
        }
        CodecFloor floor(loop, setup.kbps, setup.own, setup.tiles, setup.serial);
        const bool up = floor.ok();
        if (!WriteAll(out, &up, sizeof up) || !up)
            return 1;
        for (;;)
        {
            FloorTurn turn;
            if (!ReadAll(in, &turn, sizeof turn) || turn.frames < 0)
                return 0;
            const auto stages0 = floor.stages;
            FloorResult result;
            result.cpu = floor.Turn(turn.frames, turn.sendOnly);
            for (size_t i = 0; i < result.stages.size(); ++i)
                result.stages[i] = floor.stages[i] - stages0[i];
            if (!WriteAll(out, &result, sizeof result))
                return 1;
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

// --- what the client did ------------------------------------------------------------------

// The frames decoded and drawn for each tile so far, from the newest count line of each in
// the client's log, by device id.
struct TileCounts
{
    uint64_t decoded = 0;
    uint64_t drawn = 0;
};

std::map<uint32_t, TileCounts> ReadTileCounts(const std::string& log)
{
    static const std::regex line(R"(VideoRenderer\[[^\]\n]*,(\d+)\] :: frames decoded (\d+), drawn (\d+))");
    std::map<uint32_t, TileCounts> counts;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    {
        const auto& m = *it;
        counts[static_cast<uint32_t>(std::stoul(m[1].str()))] = {std::stoull(m[2].str()), std::stoull(m[3].str())};
    }
    return counts;
}

// What the client asked of the members' cameras, seen at the relay: key frames and less
// complexity (its control messages from the renderers' receiver SSRCs).
struct Requests
{
    std::atomic<uint64_t> keyFrames{0};
    std::atomic<uint64_t> reduce{0};
};

// The author SSRC of the client's own camera, from the server's device_connect to it.
std::optional<uint32_t> OwnCameraSsrc(tqtest::ConferenceTestServer& server, size_t session)
{
    std::optional<uint32_t> found;
    server.WaitFor(
        [&] {
            for (const std::string& text : server.Sent(session, Proto::CommandType::DeviceConnect))
            {
                Proto::DEVICE_CONNECT::Command command;
                if (command.Parse(text) && command.connect_type == Proto::DEVICE_CONNECT::ConnectType::Capturer &&
                    command.device_type == Proto::DeviceType::Camera)
                    found = command.author_ssrc;
            }
            return found.has_value();
        },
        30s);
    return found;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists: the floor's process holds nothing but the floor.
    FloorProcess floorProcess;
    if (floorProcess.Pid() <= 0)
    {
        std::fprintf(stderr, "the floor's process did not start\n");
        return 1;
    }
    int rounds = 6, frames = 125;
    unsigned kbps = 1024;
    bool serial = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--serial")
            serial = true;
    for (int i = 1; i + 1 < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--frames")
            frames = std::clamp(std::atoi(argv[i + 1]), 25, 175); // a floor turn stays within the keep-alive
        else if (arg == "--kbps")
            kbps = static_cast<unsigned>(std::max(100, std::atoi(argv[i + 1])));
        else
            continue;
        ++i;
    }
    Common::CreateLogger("", 6);
    tqtest::AppRig::Options options;
    options.server = true;
    options.env[V4L::kCameraDriverVariable] = V4L::kPatternCameraDriver;
    tqtest::AppRig rig(options);
    if (!rig.ok())
    {
        std::fprintf(stderr, "the rig (desktop, PulseAudio, server) did not start\n");
        return 1;
    }
    const tqtest::TestAccount me{"four", "four-pw", kFourUserId, "Four Bench"};
    rig.Server().AddAccount(me);
    Proto::Conference conference(kFourTag);
    conference.name = "Four";
    conference.founder_id = kFourUserId;
    conference.founder = me.login;
    rig.Server().AddConference(conference);
    auto& relay = rig.Server().Relay(kFourTag);
    tqbench::MovingCameras cameras(relay.Port(), kPicW, kPicH, kbps);
    if (!cameras.ok())
    {
        std::fprintf(stderr, "the members' cameras did not start\n");
        return 1;
    }
    for (int i = 0; i < kRemote; ++i)
    {
        tqbench::AddCameraMember(rig.Server(), kFourTag, RemoteId(i), i, RemoteDevice(i), RemoteSsrc(i), Video::rHD);
        cameras.Add(RemoteSsrc(i));
    }
    // The client's requests to the members, as the relay passes them on.
    auto requests = std::make_shared<Requests>();
    relay.SetRule([requests](const tqtest::RelayPacket& packet) {
        Transport::RTCPPacket rtcp;
        if (packet.rtcp &&
            rtcp.Parse(reinterpret_cast<const uint8_t*>(packet.bytes.data()), static_cast<uint32_t>(packet.bytes.size())) &&
            CaptureSession::IsControlMessage(rtcp))
        {
            if (rtcp.record_.code_ == CaptureSession::ForceKeyFrame)
                ++requests->keyFrames;
            else if (rtcp.record_.code_ == CaptureSession::ReduceComplexity)
                ++requests->reduce;
        }
        return tqtest::RelayVerdict{};
    });
    const tqtest::Settings settings =
        tqtest::Merge(rig.SignIn(me), {
                                          {"MainFrame", {{"HideToTray", "0"}}},
                                          {"ListPanel", {{"Enabled", "0"}}},
                                          {"ContentPanel", {{"Enabled", "0"}}},
                                          {"CaptureDevices",
                                           {{"CameraEnabled", "1"},
                                            {"CameraResolution", std::to_string(Video::rHD)},
                                            {"MicrophoneEnabled", "0"}}},
                                          {"User",
                                           {{"LogLevel", "1"}, // the tiles' count lines
                                            {"OutputAvatar", "0"},
                                            {"AutoDetermineNetSpeed", "0"},
                                            {"MaxInputBitrate", "16384"},
                                            {"MaxOutputBitrate", std::to_string(kbps)}}},
                                          {"VideoRenderer", {{"GridType", std::to_string(Video::EvenGrid)}}},
                                      });
    auto& app = rig.Start("four", settings, {std::string("tq://conference/") + kFourTag}, false);
    const xcb_window_t window = app.Window();
    const auto joined = [&] {
        const auto in = rig.Server().Participants(kFourTag);
        return std::find(in.begin(), in.end(), kFourUserId) != in.end();
    };
    if (window == 0 || !rig.Server().WaitFor(joined, 60s))
    {
        std::fprintf(stderr, "the client did not join\n");
        return 1;
    }
    const size_t session = rig.Server().SessionOf(kFourUserId).value_or(0);
    const auto own = OwnCameraSsrc(rig.Server(), session);
    const bool flowing =
        own && relay.WaitFor(
                   [&] {
                       for (int i = 0; i < kRemote; ++i)
                           if (relay.LearnedReceivers(RemoteSsrc(i)) == 0)
                               return false;
                       return relay.Counters(*own).received > 100;
                   },
                   60s);
    if (!flowing)
    {
        std::fprintf(stderr, "the streams did not flow (own camera %s):\n%s\n", own ? "announced" : "not announced",
                     app.Log().c_str());
        return 1;
    }
    // What the client's camera sends, counted at the relay (its own stream goes to nobody,
    // so the relay only counts it): packets, pings included. A picture that does not move
    // is coded as small inter frames of one packet each, so this is at least the number of
    // frames the camera sent.
    const auto ownPackets = [&, ssrc = *own] { return relay.Counters(ssrc).received; };
    std::this_thread::sleep_for(3s);
    rig.Screenshot(window, "four-party.png");

    // The tiles' sizes in the client's grid: its own camera and the three members.
    int wx = 0, wy = 0, ww = 0, wh = 0;
    rig.Geometry(window, wx, wy, ww, wh);
    Video::RendererPositioner positioner({0, kGridTop, ww, wh}, Video::EvenGrid);
    positioner.Update(std::vector<unsigned>(kRemote + 1, Video::rHD));
    std::array<TileRect, kRemote + 1> rects{};
    for (unsigned i = 0; i < rects.size(); ++i)
    {
        const lyr::rect r = positioner.GetRendererPos(i);
        rects[i] = {std::max(2, static_cast<int>(r.right - r.left)), std::max(2, static_cast<int>(r.bottom - r.top))};
    }
    if (!floorProcess.Start(cameras.Loop(), kbps, rects[0], {rects[1], rects[2], rects[3]}, serial))
    {
        std::fprintf(stderr, "the bare codec did not start\n");
        return 1;
    }

    const pid_t pid = app.Pid();
    cameras.Pause();
    std::this_thread::sleep_for(kCountLine);

    std::printf("tqclient in a four-party conference (own camera 1280x720 + 3 members at 1280x720, tiles %dx%d) "
                "vs the codec floor in a process of its own (%s); %d rounds of %d frames; goal ours/floor <= 1.15; "
                "load %s\n",
                rects[1].w, rects[1].h,
                serial ? "three decodes one after another, for a look: not the floor" : "three decodes on three threads",
                rounds, frames, Load().c_str());
    std::fflush(stdout);
    std::vector<double> ours_us, floor_us, ratios;
    std::array<double, 4> floorStages{};
    int floorFrames = 0, discarded = 0;
    // The floor's CPU seconds per step, from its latest turn: the own camera's part (grab,
    // encode, own tile) and the three members' (decode and tile each).
    double sendStep = 0, receiveStep = 0;
    // The tiles' counts once the client has drawn all it got: the count line comes at most a
    // second after the last change, later on a loaded machine, so they are read until every
    // member's reached `least` or they stood still for two lines' time.
    const auto settledCounts = [&](uint64_t least, const std::map<uint32_t, TileCounts>& from) {
        auto counts = ReadTileCounts(app.Log());
        auto still = FourClock::now();
        for (const auto give_up = FourClock::now() + 15s; FourClock::now() < give_up;)
        {
            bool all = true;
            for (int i = 0; i < kRemote; ++i)
            {
                const auto a = counts.find(RemoteDevice(i));
                const auto b = from.find(RemoteDevice(i));
                const TileCounts was = b != from.end() ? b->second : TileCounts{};
                all = all && a != counts.end() && a->second.drawn - was.drawn >= least &&
                      a->second.decoded - was.decoded >= least;
            }
            if (all || FourClock::now() - still > 2 * kCountLine)
                break;
            std::this_thread::sleep_for(50ms);
            auto now = ReadTileCounts(app.Log());
            bool moved = false; // the members' tiles only: the own camera's goes on
            for (int i = 0; i < kRemote; ++i)
            {
                const TileCounts a = counts[RemoteDevice(i)], b = now[RemoteDevice(i)];
                moved = moved || a.drawn != b.drawn || a.decoded != b.decoded;
            }
            if (moved)
                still = FourClock::now();
            counts = std::move(now);
        }
        return counts;
    };
    auto tiles = settledCounts(std::numeric_limits<uint64_t>::max(), {});
    for (int r = 0; r < rounds; ++r)
    {
        double ours = -1, bare = -1, same = -1;
        uint64_t ownSent = 0, sent = 0;
        double drawn = 0, oursCpu = 0;
        double bench = 0;
        std::vector<std::string> why;
        std::string counts;
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool oursTurn = (turn == 0) == (r % 2 == 0);
            if (oursTurn)
            {
                const auto before = tiles;
                const uint64_t keys0 = requests->keyFrames, reduce0 = requests->reduce;
                const uint64_t sent0 = cameras.Sent();
                const uint64_t own0 = ownPackets();
                const double b0 = OwnCpuSeconds();
                const double c0 = tqbench::ProcessCpuSeconds(pid);
                cameras.Resume();
                while (cameras.Sent() - sent0 < static_cast<uint64_t>(frames))
                    std::this_thread::sleep_for(5ms);
                cameras.Pause();
                std::this_thread::sleep_for(kDrain);
                sent = cameras.Sent() - sent0;
                // Until the client has drawn what it got: its CPU is read then, and its own
                // camera's frames of the same span are counted for the floor.
                tiles = settledCounts(sent, before);
                const double c1 = tqbench::ProcessCpuSeconds(pid);
                bench = OwnCpuSeconds() - b0;
                ownSent = ownPackets() - own0;
                for (int i = 0; i < kRemote; ++i)
                {
                    const auto a = tiles.find(RemoteDevice(i));
                    const auto b = before.find(RemoteDevice(i));
                    const TileCounts was = b != before.end() ? b->second : TileCounts{};
                    const TileCounts now = a != tiles.end() ? a->second : TileCounts{};
                    const uint64_t decoded = now.decoded - was.decoded, shown = now.drawn - was.drawn;
                    drawn += static_cast<double>(shown);
                    counts += " " + std::to_string(decoded) + "/" + std::to_string(shown);
                    if (decoded != sent || shown != sent)
                        why.push_back("member " + std::to_string(i) + " sent " + std::to_string(sent) + ", decoded " +
                                      std::to_string(decoded) + ", drawn " + std::to_string(shown));
                }
                if (requests->keyFrames != keys0)
                    why.push_back("asked for " + std::to_string(requests->keyFrames - keys0) + " key frames");
                if (requests->reduce != reduce0)
                    why.push_back("asked " + std::to_string(requests->reduce - reduce0) + " times to reduce complexity");
                drawn /= kRemote;
                oursCpu = c1 - c0;
                ours = drawn > 0 ? oursCpu / drawn * 1e6 : -1;
            }
            else
            {
                ::kill(pid, SIGSTOP);
                const FloorResult result = floorProcess.Turn(frames, 0);
                ::kill(pid, SIGCONT);
                floorFrames += frames;
                for (size_t i = 0; i < floorStages.size(); ++i)
                    floorStages[i] += result.stages[i];
                bare = result.cpu < 0 ? -1 : result.cpu / frames * 1e6;
                // The floor's two parts per step, for the work the client did in its turn.
                sendStep = (result.stages[0] + result.stages[1] + result.stages[2]) / frames;
                receiveStep = result.stages[3] / frames;
                // What queued while it was stopped is worked off before anything is measured.
                std::this_thread::sleep_for(1s);
            }
        }
        // The floor of the very work the client did: an encode (with its grab and own tile) per
        // frame its camera sent in the span, three decodes per frame it drew.
        if (drawn > 0 && sendStep > 0)
            same = (sendStep * static_cast<double>(ownSent) + receiveStep * drawn) / drawn * 1e6;
        if (app.Running() && rig.Server().SessionOf(kFourUserId).value_or(session) != session)
            why.push_back("the client reconnected (a new signalling session)");
        if (!app.Running())
            why.push_back("the client ended");
        if (!joined())
            why.push_back("the client is not in the conference");
        if (ours < 0 || bare <= 0 || same <= 0)
            why.push_back("no figure (ours " + std::to_string(ours) + ", floor " + std::to_string(same) + ")");
        std::printf("  round %d  ours %8.1f us/frame  floor %8.1f us/frame", r + 1, ours, same);
        if (why.empty())
        {
            ours_us.push_back(ours);
            floor_us.push_back(same);
            ratios.push_back(ours / same);
            std::printf("  ours/floor %.3f", ours / same);
        }
        else
            ++discarded;
        std::printf("  (members sent %llu frames each; decoded/drawn per member:%s; own camera %llu packets; the "
                    "floor's own turn %.1f us/frame; this process %.0f us/frame)\n",
                    static_cast<unsigned long long>(sent), counts.c_str(), static_cast<unsigned long long>(ownSent),
                    bare, sent > 0 ? bench / static_cast<double>(sent) * 1e6 : 0.0);
        if (!why.empty())
        {
            std::printf("    discarded:");
            for (size_t i = 0; i < why.size(); ++i)
                std::printf("%s %s", i == 0 ? "" : ";", why[i].c_str());
            std::printf("\n");
        }
        std::fflush(stdout);
        if (!app.Running())
            break;
    }
    cameras.Resume();
    if (!app.Running())
        std::fprintf(stderr, "the client ended during the run:\n%s\n", app.Log().c_str());
    if (floorFrames > 0)
        std::printf("the floor by stage, us/frame: grab + YUYV -> I420 %.1f, encode %.1f, own tile %.1f, 3 x decode + "
                    "tile %.1f\n",
                    floorStages[0] / floorFrames * 1e6, floorStages[1] / floorFrames * 1e6,
                    floorStages[2] / floorFrames * 1e6, floorStages[3] / floorFrames * 1e6);
    if (ratios.empty())
    {
        std::printf("no round counted (%d discarded): no ratio; load %s\n", discarded, Load().c_str());
        return 1;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("medians of %zu rounds (%d discarded): ours %.1f us/frame, codec floor %.1f us/frame, ours/floor %.3f "
                "(%.3f to %.3f), goal <= 1.15; load %s\n",
                ratios.size(), discarded, Median(ours_us), Median(floor_us), Median(ratios), ratios.front(),
                ratios.back(), Load().c_str());
    return 0;
}
