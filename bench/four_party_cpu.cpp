// bench_four_party_cpu [options]: CPU per frame of the real tqclient in a
// four-party conference of the test conferencing server: the client sends its camera at
// 1280x720 (the built-in test pattern camera, which the program's driver seam offers) and
// shows three simulated remote members, each sending a moving 1280x720 picture
// (bench/MovingCameras.h, 25 frames a second) through the conference relay, in a grid of four
// tiles with its own camera's. The client runs on a desktop of its own (Xvfb + openbox, the
// test rig's); its microphone is off, as the floor has no audio.
//
// The reference, the codec floor, runs in this process in turns with the client, with the
// same work per frame and the same thread counts: the grab as the pattern driver does it
// (the picture made and copied into the capture buffer), YUYV -> I420, VP8 encode with our
// encoder's settings (up to 4 threads), the own tile's I420 -> ARGB and scaling, and three
// decoders configured as ours (up to 3 threads each at 720p) decoding the members' very frames one
// after another, each picture converted to ARGB and scaled to its tile's size in the
// client's grid. With --concurrent the three decode on three threads at once, as the
// three receive threads may; on two cores that floor is no floor: libvpx's row threads
// wait for each other by spinning and yielding, and nine of them with the encoder's four
// spend most of their time waiting (printed as it comes, for a look).
//
// Turns: in ours, the members send and the client runs; its CPU (utime + stime of every
// thread, from /proc) is read over F frame times (125 by default) after a settling second,
// divided by the frames the members sent meanwhile. In the floor's, the client is stopped
// (SIGSTOP) and the members are silent, and this process's CPU over F steps on a steady
// 25-a-second clock is divided by F. What this process spends with both at rest (the test
// server's and relay's threads) is printed beside them. The order turns every round.
//
// Goal: ours at most 1.15 x the floor.
// Options: --rounds N (6), --frames F (125 per turn), --kbps K (1024: the members' streams and
// our camera's encoder), --concurrent.

#include "app/Logger.h"
#include "bench/BareVP8Encoder.h"
#include "bench/MovingCameras.h"
#include "bench/ProcessStats.h"
#include "devices/TestPatternV4L2.h"
#include "devices/V4LCommon.h"
#include "media/CodecThreads.h"
#include "media/RendererPositioner.h"
#include "media/Resolution.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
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

int64_t RemoteId(int i)
{
    return 600 + i;
}
uint32_t RemoteSsrc(int i)
{
    return 0x7300u + static_cast<uint32_t>(i);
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

// --- the floor ---------------------------------------------------------------------------

class CodecFloor
{
public:
    CodecFloor(const std::vector<std::vector<uint8_t>>& loop, unsigned kbps, TileRect own,
               std::array<TileRect, kRemote> tiles, bool concurrent)
        : loop_(loop), own_(own), tiles_(tiles), concurrent_(concurrent)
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

    // `frames` steps on a steady 25-a-second clock; CPU seconds of this process, or -1.
    double Turn(int frames)
    {
        const double t0 = OwnCpuSeconds();
        auto next = FourClock::now();
        for (int n = 0; n < frames; ++n)
        {
            if (!Step())
                return -1;
            next += tqbench::MovingCameras::kFrameInterval;
            std::this_thread::sleep_until(next);
        }
        return OwnCpuSeconds() - t0;
    }

private:
    struct Lane
    {
        vpx_codec_ctx_t decoder{};
        bool up = false;
        std::vector<uint8_t> argb = std::vector<uint8_t>(static_cast<size_t>(kPicW) * kPicH * 4);
        std::vector<uint8_t> scaled;
        std::thread thread;
    };

public:
    // This process's CPU seconds by stage, over every step so far: the grab and its
    // conversion, the encode, the own tile, the three decodes with their tiles.
    std::array<double, 4> stages{};

private:
    bool Step()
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
        const std::vector<uint8_t>& frame = loop_[static_cast<size_t>(frameIndex_++) % loop_.size()];
        if (!concurrent_)
        {
            // The three members' frames, one after another on this thread.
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
    const bool concurrent_;
    vpx_codec_ctx_t encoder_{};
    bool encoderUp_ = false;
    bool ok_ = false;
    int64_t pts_ = 0;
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
    uint64_t frameIndex_ = 0;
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
    int rounds = 6, frames = 125;
    unsigned kbps = 1024;
    bool concurrent = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--concurrent")
            concurrent = true;
    for (int i = 1; i + 1 < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--frames")
            frames = std::max(25, std::atoi(argv[i + 1]));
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
        tqbench::AddCameraMember(rig.Server(), kFourTag, RemoteId(i), i, 9100u + static_cast<uint32_t>(i), RemoteSsrc(i),
                                 Video::rHD);
        cameras.Add(RemoteSsrc(i));
    }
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
                                           {{"LogLevel", "5"},
                                            {"OutputAvatar", "0"},
                                            {"AutoDetermineNetSpeed", "0"},
                                            {"MaxInputBitrate", "16384"},
                                            {"MaxOutputBitrate", std::to_string(kbps)}}},
                                          {"VideoRenderer", {{"GridType", std::to_string(Video::EvenGrid)}}},
                                      });
    auto& app = rig.Start("four", settings, {std::string("tq://conference/") + kFourTag}, false);
    const xcb_window_t window = app.Window();
    // Joined as the server sees it: the client logs at its default level, as a user's does.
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
    CodecFloor floor(cameras.Loop(), kbps, rects[0], {rects[1], rects[2], rects[3]}, concurrent);
    if (!floor.ok())
    {
        std::fprintf(stderr, "the bare codec did not start\n");
        return 1;
    }

    const pid_t pid = app.Pid();
    // This process at rest, with the client stopped and the members silent.
    ::kill(pid, SIGSTOP);
    cameras.Pause();
    std::this_thread::sleep_for(300ms);
    const double rest0 = OwnCpuSeconds();
    std::this_thread::sleep_for(frames * tqbench::MovingCameras::kFrameInterval);
    const double rest_us = (OwnCpuSeconds() - rest0) / frames * 1e6;

    std::printf("tqclient in a four-party conference (own camera 1280x720 + 3 members at 1280x720, tiles %dx%d) "
                "vs codec floor; %d rounds of %d frames; load %s\n",
                rects[1].w, rects[1].h, rounds, frames, Load().c_str());
    std::fflush(stdout);
    std::vector<double> ours_us, floor_us, ratios, same_us, same_ratios;
    int floorFrames = 0;
    for (int r = 0; r < rounds; ++r)
    {
        double ours = -1, bare = -1;
        double sendStep = 0, receiveStep = 0; // the floor's CPU seconds per step: own camera, members
        uint64_t encoded = 0;      // packets the client's camera sent in its turn (>= its frames)
        uint64_t memberFrames = 0; // frames each member sent in it
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool oursTurn = (turn == 0) == (r % 2 == 0);
            if (oursTurn)
            {
                cameras.Resume();
                ::kill(pid, SIGCONT);
                std::this_thread::sleep_for(1s); // what queued while it was stopped is worked off
                const uint64_t sent0 = cameras.Sent();
                const uint64_t own0 = ownPackets();
                const double c0 = tqbench::ProcessCpuSeconds(pid);
                std::this_thread::sleep_for(frames * tqbench::MovingCameras::kFrameInterval);
                const double c1 = tqbench::ProcessCpuSeconds(pid);
                const uint64_t sent = cameras.Sent() - sent0;
                encoded = ownPackets() - own0;
                memberFrames = sent;
                ::kill(pid, SIGSTOP);
                cameras.Pause();
                ours = sent > 0 ? (c1 - c0) / static_cast<double>(sent) * 1e6 : -1;
            }
            else
            {
                const auto stages0 = floor.stages;
                const double spent = floor.Turn(frames);
                floorFrames += frames;
                bare = spent < 0 ? -1 : spent / frames * 1e6;
                sendStep = (floor.stages[0] + floor.stages[1] + floor.stages[2] - stages0[0] - stages0[1] - stages0[2]) /
                           frames;
                receiveStep = (floor.stages[3] - stages0[3]) / frames;
            }
            std::this_thread::sleep_for(300ms);
        }
        if (ours < 0 || bare <= 0)
        {
            std::fprintf(stderr, "round %d failed (ours %.1f, floor %.1f)\n", r + 1, ours, bare);
            continue;
        }
        // The floor for the work the client did: an encode per packet its camera sent (at
        // least its frames), a decode per frame the members sent.
        const double same = (sendStep * static_cast<double>(encoded) + receiveStep * static_cast<double>(memberFrames)) /
                            static_cast<double>(memberFrames) * 1e6;
        ours_us.push_back(ours);
        floor_us.push_back(bare);
        ratios.push_back(ours / bare);
        same_us.push_back(same);
        same_ratios.push_back(same > 0 ? ours / same : -1);
        std::printf("  round %d  ours %8.1f us/frame  floor %8.1f us/frame  ours/floor %.3f  own camera sent %llu packets in "
                    "%llu frames; floor for that work %8.1f us/frame, ours/it %.3f\n",
                    r + 1, ours, bare, ours / bare, static_cast<unsigned long long>(encoded),
                    static_cast<unsigned long long>(memberFrames), same, same > 0 ? ours / same : -1);
        std::fflush(stdout);
    }
    ::kill(pid, SIGCONT);
    cameras.Resume();
    if (!app.Running())
        std::fprintf(stderr, "the client ended during the run:\n%s\n", app.Log().c_str());
    if (ratios.empty())
        return 1;
    std::sort(ratios.begin(), ratios.end());
    if (floorFrames > 0)
        std::printf("the floor by stage, us/frame: grab + YUYV -> I420 %.1f, encode %.1f, own tile %.1f, 3 x decode + "
                    "tile %.1f\n",
                    floor.stages[0] / floorFrames * 1e6, floor.stages[1] / floorFrames * 1e6,
                    floor.stages[2] / floorFrames * 1e6, floor.stages[3] / floorFrames * 1e6);
    std::sort(same_ratios.begin(), same_ratios.end());
    std::printf("medians: ours %.1f us/frame, codec floor %.1f us/frame, ours/floor %.3f (%.3f to %.3f), goal <= "
                "1.15; floor for the work the client did %.1f us/frame, ours/it %.3f (%.3f to %.3f); this process at "
                "rest %.1f us/frame; load %s\n",
                Median(ours_us), Median(floor_us), Median(ratios), ratios.front(), ratios.back(), Median(same_us),
                Median(same_ratios), same_ratios.front(), same_ratios.back(), rest_us, Load().c_str());
    return 0;
}
