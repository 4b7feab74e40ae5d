// bench_four_party_cpu [options]: CPU per frame of the real tqclient in a four-party
// conference of the test conferencing server: the client sends its camera (the built-in test
// pattern camera, which the program's driver seam offers) and shows three simulated remote
// members, each sending a moving picture (bench/MovingCameras.h, 25 frames a second) through
// the conference relay, in a grid of four tiles with its own camera's. The client runs on a
// desktop of its own (Xvfb + openbox, the test rig's); its microphone is off, as the floor
// has no audio.
//
// Sizes: everything starts at 1280x720, and the conference then settles as a real one does.
// The client asks a member to reduce complexity when its receive chain for that member is
// slow (a mean above 10 ms); a simulated member honours the ask exactly as our own sender
// would (one step per 5 s, the step Client::NextComplexityStep names for the pattern
// camera's sizes and our bitrate settings, a new size told to the client by
// resolution_change before its pictures change). The client's own camera steps down on its
// own overload rule. A warm-up runs the conference until the asks stop for 12 s, then turns
// as the rounds run them until two pairs change nothing; the settled sizes and bitrates are
// printed beside the figures. (On two cores of a busy machine one 720p decode with its
// conversion and scaling costs more than the 10 ms mark, so the members settle at 640x480.)
//
// The reference, the codec floor, runs in a process of its own (forked before anything else
// starts, so it holds nothing but the floor), in turns with the client, with the same work
// per frame on the same thread counts: the grab as the pattern driver does it (the picture
// made and copied into the capture buffer), YUYV -> I420, VP8 encode with our encoder's
// settings at the size and bitrate the client's camera sends (read from its log just before
// the floor's turn; a new bitrate set on the running encoder as ours does), the own tile's
// I420 -> ARGB and scaling, and three decoders configured as ours (threads by the members'
// sizes, as ours) decoding the members' very frames (their loops at their settled sizes,
// from the same place in the loop as the client's turn) on three threads at once, as the
// client's three receive threads do, each picture converted to ARGB and scaled to its
// tile's size in the client's grid. Nothing less does that work: it is the floor, and
// whatever the client spends above it (receive, decryption, jitter buffer, the own
// preview's mirror, the grid's repaints, the event loop) is ours.
//
// Turns: in ours, the members send F frames (125 by default) and the client's CPU (utime +
// stime of all its threads, from /proc) is read from the first frame until its tiles have
// drawn what it got (their count line in its log, which is why it logs at the debug level:
// nothing else in its media path logs there); it is divided by the frames the tiles drew. In
// the floor's turn the members are silent and the floor's process does F steps on a steady
// 25-a-second clock, timing the own camera's part of a step (grab, encode, own tile) apart
// from the members' (three decodes and tiles). The client is not stopped: stopping it made
// its camera's meter read the stop as slow encoding and step its size down; its camera goes
// on through the floor's turn, as in a conference. The floor of the round is what its
// process spends on the very work the client did: the own camera's part once per frame the
// client's camera sent in its turn (counted at the relay, by the frame numbers of its
// chunks), the members' part once per frame drawn. The test server, the relay and the
// members' cameras live in this process and count for neither. The order turns every round.
//
// A round is discarded, with its reason, when the client reconnected (a new signalling
// session), when it decoded or drew fewer frames than a member sent, when it asked a member
// for a key frame or to reduce complexity (each seen at the relay), when its camera reported
// itself overloaded, or when a member's or its own camera's size or bitrate changed in the
// round (or the floor encoded another than the client sent): the ratio of such a round says
// nothing about our code.
//
// Each round prints, beside the two figures, the client's CPU by thread (ms per frame drawn,
// largest first: at 720p the camera thread leads, then the three receive threads, the
// window's thread and the rest) and the floor's by part; the end the floor by stage.
//
// Goal: ours at most 1.15 x the floor.
// Options: --rounds N (6), --frames F (125 per turn), --kbps K (1024: the members' streams and
// our camera's encoder, before any step), --serial (the floor decodes the three one after
// another on one thread, for a look at what the threads' waiting for each other costs: not
// the floor, as the client decodes on three threads), --client-log FILE (the client's log,
// written at the end).

#include "app/Logger.h"
#include "bench/BareVP8Encoder.h"
#include "bench/MovingCameras.h"
#include "bench/ProcessStats.h"
#include "client/OutputBitrates.h"
#include "devices/ControlMessage.h"
#include "devices/TestPatternV4L2.h"
#include "devices/V4LCommon.h"
#include "media/CodecThreads.h"
#include "media/RendererPositioner.h"
#include "media/Resolution.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdResolutionChange.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"
#include "transport/RTCPPacket.h"
#include "transport/RTPPacket.h"
#include "media/VP8RTPSplitter.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using FourClock = std::chrono::steady_clock;

constexpr const char* kFourTag = "four";
constexpr int64_t kFourUserId = 88;
constexpr int kRemote = 3;
// The receiver SSRC under which this process takes the client's camera from the relay.
constexpr uint32_t kTapSsrc = 0x7400u;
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

// A picture size and, for an encoder, its bitrate.
struct StreamShape
{
    int width = 0;
    int height = 0;
    int kbps = 0;
    bool operator==(const StreamShape&) const = default;
};

std::string Describe(const StreamShape& shape)
{
    return std::to_string(shape.width) + "x" + std::to_string(shape.height) + " at " + std::to_string(shape.kbps) +
           " kbit/s";
}

class CodecFloor
{
public:
    CodecFloor(TileRect own, std::array<TileRect, kRemote> tiles, bool serial)
        : own_(own), tiles_(tiles), serial_(serial)
    {
        ownScaled_.resize(static_cast<size_t>(own_.w) * own_.h * 4);
        for (int i = 0; i < kRemote; ++i)
        {
            lanes_[i].scaled.resize(static_cast<size_t>(tiles_[i].w) * tiles_[i].h * 4);
            lanes_[i].thread = std::thread([this, i] { RunLane(i); });
        }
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

    // Member `i` now sends `loop` (its pictures `height` lines high): its decoder starts
    // again as ours does when a member's size changes, with as many threads as ours takes.
    bool SetLoop(int i, std::vector<std::vector<uint8_t>> loop, int width, int height)
    {
        Lane& lane = lanes_[i];
        if (lane.up)
            vpx_codec_destroy(&lane.decoder);
        lane.up = false;
        vpx_codec_dec_cfg_t config{};
        config.threads = Video::CodecThreads(height >= 720 ? 3 : height >= 480 ? 2 : 1);
        config.w = static_cast<unsigned>(width);
        config.h = static_cast<unsigned>(height);
        if (loop.empty() ||
            vpx_codec_dec_init(&lane.decoder, vpx_codec_vp8_dx(), &config, VPX_CODEC_USE_POSTPROC) != VPX_CODEC_OK)
            return false;
        lane.up = true;
        lane.loop = std::move(loop);
        lane.argb.resize(static_cast<size_t>(width) * height * 4);
        return true;
    }

    // `frames` steps on a steady 25-a-second clock, the own camera at `own`, member i's
    // decoding from frame `start[i]` of its loop; false when a codec failed.
    bool Turn(int frames, StreamShape own, const std::array<uint32_t, kRemote>& start)
    {
        if (!Shape(own))
            return false;
        for (int i = 0; i < kRemote; ++i)
        {
            if (!lanes_[i].up)
                return false;
            lanes_[i].index = start[i] % lanes_[i].loop.size();
        }
        auto next = FourClock::now();
        for (int n = 0; n < frames; ++n)
        {
            if (!Step())
                return false;
            next += tqbench::MovingCameras::kFrameInterval;
            std::this_thread::sleep_until(next);
        }
        return true;
    }

    // This process's CPU seconds by stage, over every step so far: the grab and its
    // conversion, the encode, the own tile, the three decodes with their tiles.
    std::array<double, 4> stages{};

private:
    struct Lane
    {
        vpx_codec_ctx_t decoder{};
        bool up = false;
        std::vector<std::vector<uint8_t>> loop;
        size_t index = 0;
        std::vector<uint8_t> argb;
        std::vector<uint8_t> scaled;
        std::thread thread;
    };

    // The own camera's encoder as the client's: a new size starts it again (with a key
    // frame first), a new bitrate is set on the running one.
    bool Shape(StreamShape own)
    {
        if (own == shape_ && encoderUp_)
            return true;
        if (encoderUp_ && own.width == shape_.width && own.height == shape_.height)
        {
            config_.rc_target_bitrate = static_cast<unsigned>(own.kbps);
            if (vpx_codec_enc_config_set(&encoder_, &config_) != VPX_CODEC_OK)
                return false;
            shape_ = own;
            return true;
        }
        if (encoderUp_)
            vpx_codec_destroy(&encoder_);
        encoderUp_ = false;
        if (own.width <= 0 || own.height <= 0 || own.kbps <= 0 ||
            !bench::InitBareVP8Encoder(encoder_, {static_cast<unsigned>(own.width), static_cast<unsigned>(own.height),
                                                  static_cast<unsigned>(own.kbps), VPX_KF_DISABLED, 0, false},
                                         &config_))
            return false;
        encoderUp_ = true;
        shape_ = own;
        pts_ = 0;
        const size_t pixels = static_cast<size_t>(own.width) * own.height;
        captured_.resize(pixels * 2);
        i420_.resize(pixels * 3 / 2);
        ownArgb_.resize(pixels * 4);
        return true;
    }

    bool Step()
    {
        double mark = OwnCpuSeconds();
        const auto stage = [&](int i) {
            const double now = OwnCpuSeconds();
            stages[i] += now - mark;
            mark = now;
        };
        const int w = shape_.width, h = shape_.height;
        // The grab, as the pattern driver gives a picture: made, then copied into the buffer.
        const std::vector<uint8_t> picture =
            V4L::TestPatternV4L2::Pattern(static_cast<unsigned>(w), static_cast<unsigned>(h));
        std::copy(picture.begin(), picture.end(), captured_.begin());
        uint8_t* y = i420_.data();
        uint8_t* u = y + static_cast<size_t>(w) * h;
        uint8_t* v = u + static_cast<size_t>(w) * h / 4;
        libyuv::YUY2ToI420(captured_.data(), w * 2, y, w, u, w / 2, v, w / 2, w, h);
        stage(0);
        vpx_image_t image;
        vpx_img_wrap(&image, VPX_IMG_FMT_I420, static_cast<unsigned>(w), static_cast<unsigned>(h), 1, i420_.data());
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
        libyuv::I420ToARGB(y, w, u, w / 2, v, w / 2, ownArgb_.data(), w * 4, w, h);
        libyuv::ARGBScale(ownArgb_.data(), w * 4, w, h, ownScaled_.data(), own_.w * 4, own_.w, own_.h,
                          libyuv::kFilterBilinear);
        stage(2);
        if (serial_)
        {
            for (int i = 0; i < kRemote; ++i)
                Decode(i);
            stage(3);
            return true;
        }
        // The three members' frames, decoded on three threads at once.
        std::unique_lock lock(mutex_);
        pending_ = kRemote;
        ++generation_;
        go_.notify_all();
        done_.wait(lock, [&] { return pending_ == 0; });
        lock.unlock();
        stage(3);
        return true;
    }

    void Decode(int i)
    {
        Lane& lane = lanes_[i];
        const TileRect tile = tiles_[i];
        const std::vector<uint8_t>& frame = lane.loop[lane.index];
        lane.index = (lane.index + 1) % lane.loop.size();
        vpx_codec_decode(&lane.decoder, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0);
        vpx_codec_iter_t it = nullptr;
        while (const vpx_image_t* img = vpx_codec_get_frame(&lane.decoder, &it))
        {
            const int w = static_cast<int>(img->d_w), h = static_cast<int>(img->d_h);
            if (lane.argb.size() < static_cast<size_t>(w) * h * 4)
                lane.argb.resize(static_cast<size_t>(w) * h * 4);
            libyuv::I420ToARGB(img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                               img->stride[2], lane.argb.data(), w * 4, w, h);
            libyuv::ARGBScale(lane.argb.data(), w * 4, w, h, lane.scaled.data(), tile.w * 4, tile.w, tile.h,
                              libyuv::kFilterBilinear);
        }
    }

    void RunLane(int i)
    {
        uint64_t seen = 0;
        for (;;)
        {
            {
                std::unique_lock lock(mutex_);
                go_.wait(lock, [&] { return quit_ || generation_ != seen; });
                if (quit_)
                    return;
                seen = generation_;
            }
            Decode(i);
            std::lock_guard lock(mutex_);
            if (--pending_ == 0)
                done_.notify_one();
        }
    }

    const TileRect own_;
    const std::array<TileRect, kRemote> tiles_;
    const bool serial_;
    vpx_codec_ctx_t encoder_{};
    vpx_codec_enc_cfg_t config_{};
    bool encoderUp_ = false;
    StreamShape shape_;
    int64_t pts_ = 0;
    std::vector<uint8_t> captured_;
    std::vector<uint8_t> i420_;
    std::vector<uint8_t> ownArgb_;
    std::vector<uint8_t> ownScaled_;
    std::array<Lane, kRemote> lanes_;

    std::mutex mutex_;
    std::condition_variable go_, done_;
    // guarded by mutex_
    uint64_t generation_ = 0;
    int pending_ = 0;
    bool quit_ = false;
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
    TileRect own;
    std::array<TileRect, kRemote> tiles;
    bool serial = false;
};

// One request to the floor's process.
struct FloorRequest
{
    enum Kind : int32_t
    {
        End,
        Loop, // member `lane` sends `frames` frames of width x height, each following as its size then its bytes
        Turn, // `frames` steps, the own camera at `own`, member i from frame `start[i]` of its loop
    };
    Kind kind = End;
    int32_t lane = 0;
    int32_t frames = 0;
    int32_t width = 0;
    int32_t height = 0;
    StreamShape own;
    std::array<uint32_t, kRemote> start{};
};

struct FloorResult
{
    double cpu = -1; // < 0: the turn failed
    std::array<double, 4> stages{};
};

// The floor's process: forked before any thread of the benchmark exists, it is given the
// tiles' sizes, then the members' loops as they change and one turn per request.
class FloorProcess
{
public:
    FloorProcess()
    {
        int down[2], up[2];
        if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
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
        ::close(to_);
        ::close(from_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    FloorProcess(const FloorProcess&) = delete;
    FloorProcess& operator=(const FloorProcess&) = delete;

    pid_t Pid() const { return pid_; }

    bool Start(TileRect own, std::array<TileRect, kRemote> tiles, bool serial)
    {
        FloorSetup setup;
        setup.serial = serial;
        setup.own = own;
        setup.tiles = tiles;
        return pid_ > 0 && WriteAll(to_, &setup, sizeof setup);
    }

    bool SetLoop(int lane, const std::vector<std::vector<uint8_t>>& loop, int width, int height)
    {
        FloorRequest request;
        request.kind = FloorRequest::Loop;
        request.lane = lane;
        request.frames = static_cast<int32_t>(loop.size());
        request.width = width;
        request.height = height;
        if (!WriteAll(to_, &request, sizeof request))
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

    FloorResult Turn(int frames, StreamShape own, const std::array<uint32_t, kRemote>& start)
    {
        FloorResult result;
        FloorRequest request;
        request.kind = FloorRequest::Turn;
        request.frames = frames;
        request.own = own;
        request.start = start;
        if (!WriteAll(to_, &request, sizeof request) || !ReadAll(from_, &result, sizeof result))
            result.cpu = -1;
        return result;
    }

private:
    static int Serve(int in, int out)
    {
        FloorSetup setup;
        if (!ReadAll(in, &setup, sizeof setup))
            return 1;
        CodecFloor floor(setup.own, setup.tiles, setup.serial);
        for (;;)
        {
            FloorRequest request;
            if (!ReadAll(in, &request, sizeof request) || request.kind == FloorRequest::End)
                return 0;
            if (request.kind == FloorRequest::Loop)
            {
                std::vector<std::vector<uint8_t>> loop(static_cast<size_t>(std::max(0, request.frames)));
                for (auto& frame : loop)
                {
                    uint32_t size = 0;
                    if (!ReadAll(in, &size, sizeof size))
                        return 1;
                    frame.resize(size);
                    if (!ReadAll(in, frame.data(), size))
                        return 1;
                }
                const bool up = request.lane >= 0 && request.lane < kRemote &&
                                floor.SetLoop(request.lane, std::move(loop), request.width, request.height);
                if (!WriteAll(out, &up, sizeof up))
                    return 1;
                continue;
            }
            const auto stages0 = floor.stages;
            FloorResult result;
            const double t0 = OwnCpuSeconds();
            if (floor.Turn(request.frames, request.own, request.start))
                result.cpu = OwnCpuSeconds() - t0;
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

    void Reduce(uint32_t receiverSsrc)
    {
        ++reduce;
        std::lock_guard lock(mutex);
        ++reduceBy[receiverSsrc];
    }
    // The asks to reduce complexity sent from one renderer of the client so far.
    uint64_t ReduceFrom(uint32_t receiverSsrc)
    {
        std::lock_guard lock(mutex);
        const auto it = reduceBy.find(receiverSsrc);
        return it != reduceBy.end() ? it->second : 0;
    }

private:
    std::mutex mutex;
    std::map<uint32_t, uint64_t> reduceBy; // guarded by mutex
};

// What the client's camera sent, read at the relay from its chunks: each carries the RTP
// header with its extension in the clear (12 + 4 + 8 bytes, the extension's second word the
// frame's own number), then the encrypted descriptor and frame bytes and the 16-byte tag.
struct OwnCamera
{
    uint64_t frames = 0;
    uint64_t bytes = 0; // the frames' VP8 bytes
};

class OwnCameraTap
{
public:
    void SetSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
    // On the relay's thread, for every packet it forwards.
    void See(const tqtest::RelayPacket& packet)
    {
        constexpr size_t kHead = 24, kTag = 16, kDescriptor = 1;
        if (packet.rtcp || packet.ssrc != ssrc_.load() || packet.bytes.size() <= kHead + kTag + kDescriptor)
            return;
        const auto* b = reinterpret_cast<const uint8_t*>(packet.bytes.data());
        const uint32_t number = static_cast<uint32_t>(b[20]) << 24 | b[21] << 16 | b[22] << 8 | b[23];
        std::lock_guard lock(mutex_);
        seen_.bytes += packet.bytes.size() - kHead - kTag - kDescriptor;
        if (seen_.frames == 0 || number != last_)
            ++seen_.frames;
        last_ = number;
    }
    OwnCamera Seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::atomic<uint32_t> ssrc_{0};
    mutable std::mutex mutex_;
    OwnCamera seen_;    // guarded by mutex_
    uint32_t last_ = 0; // guarded by mutex_
};

// The client's camera encoder as its log tells it: the size of its latest start and the
// bitrate last set, with the overload notices that changed them.
struct OwnEncoder
{
    int width = 0;
    int height = 0;
    int kbps = 0;
    int changes = 0; // resolution or bitrate changes after the first start
};

OwnEncoder ReadOwnEncoder(const std::string& log)
{
    static const std::regex line(R"(VP8EncoderImpl started, resolution: (\d+)x(\d+)|Change camera bitrate from \d+ to (\d+)|Camera .* reduced bitrate from \d+ to (\d+))");
    OwnEncoder encoder;
    int lines = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it, ++lines)
    {
        const auto& m = *it;
        if (m[1].matched)
        {
            encoder.width = std::stoi(m[1].str());
            encoder.height = std::stoi(m[2].str());
        }
        else
            encoder.kbps = std::stoi(m[m[3].matched ? 3 : 4].str());
    }
    encoder.changes = lines;
    return encoder;
}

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

// The receiver SSRC of the client's renderer of each author SSRC, from the server's
// device_connect commands to it.
std::map<uint32_t, uint32_t> RendererSsrcs(tqtest::ConferenceTestServer& server, size_t session)
{
    std::map<uint32_t, uint32_t> receivers;
    for (const std::string& text : server.Sent(session, Proto::CommandType::DeviceConnect))
    {
        Proto::DEVICE_CONNECT::Command command;
        if (command.Parse(text) && command.connect_type == Proto::DEVICE_CONNECT::ConnectType::Renderer)
            receivers[command.author_ssrc] = command.receiver_ssrc;
    }
    return receivers;
}

// The times the client's camera reported itself overloaded, from its log.
size_t OwnOverloads(const std::string& log)
{
    size_t count = 0;
    for (size_t at = log.find("Too slow encoding detected"); at != std::string::npos;
         at = log.find("Too slow encoding detected", at + 1))
        ++count;
    return count;
}

// CPU seconds of each thread of a process, by thread id.
std::map<int, double> ThreadCpuSeconds(pid_t pid)
{
    std::map<int, double> threads;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    {
        const int tid = std::atoi(entry.path().filename().c_str());
        const double seconds = tqbench::StatCpuSeconds(entry.path() / "stat");
        if (seconds >= 0)
            threads[tid] = seconds;
    }
    return threads;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// A simulated member's camera, stepping down on the client's asks as our own sender does:
// at most one step per 5 s (the sender's spacing), each the step NextComplexityStep names
// for the pattern camera's sizes and our settings' bitrates, a new size told to the client
// (resolution_change, as the server passes a member's on) before the pictures change.
struct Member
{
    unsigned resolution = Video::rHD;
    int kbps = 0;
    uint32_t receiverSsrc = 0; // the client's renderer of this member
    uint64_t asks = 0;         // the asks from that renderer handled so far
    FourClock::time_point lastStep{};
    bool stepped = false;
    std::shared_ptr<const tqbench::MovingCameras::FrameLoop> loop;
    bool floorHasLoop = false;

    StreamShape Shape() const
    {
        const auto size = Video::GetValues(resolution);
        return {size.width, size.height, kbps};
    }
};

// The pattern camera's sizes (devices/TestPatternV4L2.h), which a member's camera offers.
const std::vector<Video::VideoFormat> kPatternFormats = {
    {Video::GetResolution({320, 240}), {Video::ColorSpace::YUYV}},
    {Video::GetResolution({640, 480}), {Video::ColorSpace::YUYV}},
    {Video::GetResolution({1280, 720}), {Video::ColorSpace::YUYV}},
};
// [CaptureDevices] CameraBitrate, the ceiling of a camera's bitrate, as our settings give it.
constexpr int kCameraBitrate = 2048;
constexpr auto kAskSpacing = 5s;
// The conference has settled when no ask came for this long: two of the renderers' alert
// periods, each longer than their 50-packet window at 25 frames a second.
constexpr auto kSettled = 12s;
constexpr auto kWarmUpLimit = 150s;
constexpr int kWarmUpPairs = 8;

std::string Describe(const std::array<Member, kRemote>& members)
{
    std::string text;
    for (int i = 0; i < kRemote; ++i)
        text += (i == 0 ? "" : ", ") + Describe(members[i].Shape());
    return text;
}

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
    std::string clientLog;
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
        else if (arg == "--client-log")
            clientLog = argv[i + 1];
        else if (arg == "--kbps")
            kbps = static_cast<unsigned>(std::max(100, std::atoi(argv[i + 1])));
        else
            continue;
        ++i;
    }
    std::printf("load at the start %s\n", Load().c_str());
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
    std::array<Member, kRemote> members;
    for (int i = 0; i < kRemote; ++i)
    {
        tqbench::AddCameraMember(rig.Server(), kFourTag, RemoteId(i), i, RemoteDevice(i), RemoteSsrc(i), Video::rHD);
        cameras.Add(RemoteSsrc(i));
        members[i].kbps = static_cast<int>(kbps);
        members[i].loop = std::make_shared<const tqbench::MovingCameras::FrameLoop>(cameras.Loop());
    }
    // The client's requests to the members, as the relay passes them on, and its camera's
    // chunks.
    auto requests = std::make_shared<Requests>();
    auto ownTap = std::make_shared<OwnCameraTap>();
    relay.SetRule([requests, ownTap](const tqtest::RelayPacket& packet) {
        ownTap->See(packet);
        Transport::RTCPPacket rtcp;
        if (packet.rtcp &&
            rtcp.Parse(reinterpret_cast<const uint8_t*>(packet.bytes.data()), static_cast<uint32_t>(packet.bytes.size())) &&
            CaptureSession::IsControlMessage(rtcp))
        {
            if (rtcp.record_.code_ == CaptureSession::ForceKeyFrame)
                ++requests->keyFrames;
            else if (rtcp.record_.code_ == CaptureSession::ReduceComplexity)
                requests->Reduce(packet.ssrc);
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
                                            {"CameraBitrate", std::to_string(kCameraBitrate)},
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
        std::fprintf(stderr, "the client did not join:\n%s\n", app.Log().c_str());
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
    {
        const auto receivers = RendererSsrcs(rig.Server(), session);
        for (int i = 0; i < kRemote; ++i)
        {
            const auto it = receivers.find(RemoteSsrc(i));
            if (it == receivers.end())
            {
                std::fprintf(stderr, "the client was not offered member %d's camera\n", i);
                return 1;
            }
            members[i].receiverSsrc = it->second;
        }
    }
    // The relay hands the client's camera to a receiver of this process (which reads
    // nothing), so that its rule sees each chunk of it.
    ownTap->SetSsrc(*own);
    const int tapSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(relay.Port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        relay.Route(kTapSsrc, *own);
        uint8_t ping[12] = {0x80, Transport::VP8, 0, 1, 0, 0, 0, 0,
                            kTapSsrc >> 24, (kTapSsrc >> 16) & 0xff, (kTapSsrc >> 8) & 0xff, kTapSsrc & 0xff};
        ::sendto(tapSocket, ping, sizeof ping, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (!relay.WaitFor([&] { return relay.Learned(kTapSsrc); }, 10s))
        {
            std::fprintf(stderr, "the relay did not hand the client's camera on\n");
            return 1;
        }
    }

    // The members honour the client's asks to reduce complexity; false when one would have
    // to stop its camera (nothing smaller to send), with the reason in `stop`.
    std::map<std::tuple<int, int, int>, std::shared_ptr<const tqbench::MovingCameras::FrameLoop>> loops;
    loops[{kPicW, kPicH, static_cast<int>(kbps)}] = members[0].loop;
    int stepsTaken = 0;
    std::string stop;
    const auto honour = [&] {
        for (int i = 0; i < kRemote; ++i)
        {
            Member& member = members[i];
            const uint64_t asks = requests->ReduceFrom(member.receiverSsrc);
            if (asks == member.asks)
                continue;
            member.asks = asks;
            const auto now = FourClock::now();
            if (member.stepped && now - member.lastStep < kAskSpacing)
                continue; // the sender lets one notice through per 5 s
            member.stepped = true;
            member.lastStep = now;
            const Client::ComplexityStep step =
                Client::NextComplexityStep(true, member.kbps, kCameraBitrate, member.resolution, kPatternFormats);
            if (step.kind == Client::ComplexityStep::Bitrate)
                member.kbps = step.bitrate;
            else if (step.kind == Client::ComplexityStep::Resolution)
            {
                member.resolution = step.resolution;
                // The budget after the size change, as the member's window plans it.
                Client::BitrateInputs in;
                in.maximumInputBitrate = 16384;
                in.maxOutputBitrate = static_cast<int>(kbps);
                in.cameraBitrate = kCameraBitrate;
                in.camera = {true, member.kbps, false};
                if (const auto bitrate = Client::PlanOutputBitrates(in).camera.bitrate)
                    member.kbps = *bitrate;
                rig.Server().SendText(session,
                                      Proto::RESOLUTION_CHANGE::Command(RemoteDevice(i), member.resolution).Serialize());
            }
            else
            {
                stop = "member " + std::to_string(i) + " was asked to reduce complexity at " +
                       Describe(member.Shape()) + ", where our sender stops its camera";
                return false;
            }
            const StreamShape shape = member.Shape();
            auto& loop = loops[{shape.width, shape.height, shape.kbps}];
            if (!loop)
                loop = std::make_shared<const tqbench::MovingCameras::FrameLoop>(tqbench::MovingCameras::EncodeLoop(
                    shape.width, shape.height, static_cast<unsigned>(shape.kbps), 50));
            if (step.kind == Client::ComplexityStep::Resolution)
                std::this_thread::sleep_for(300ms); // the client takes the new size before the pictures come
            member.loop = loop;
            member.floorHasLoop = false;
            cameras.SetLoop(RemoteSsrc(i), loop);
            ++stepsTaken;
        }
        return true;
    };

    // The warm-up: the conference runs until the client has asked nothing for a while.
    const auto warmStart = FourClock::now();
    auto lastAsk = warmStart;
    uint64_t asksSeen = requests->reduce;
    bool settled = false;
    while (FourClock::now() - warmStart < kWarmUpLimit)
    {
        std::this_thread::sleep_for(100ms);
        if (requests->reduce != asksSeen)
        {
            asksSeen = requests->reduce;
            lastAsk = FourClock::now();
        }
        if (!honour())
            break;
        if (FourClock::now() - lastAsk >= kSettled)
        {
            settled = true;
            break;
        }
    }
    if (!stop.empty())
    {
        const double warmUp = std::chrono::duration<double>(FourClock::now() - warmStart).count();
        std::printf("no ratio: %s (after %.0f s of warm-up, %llu asks, %d steps); load %s\n", stop.c_str(), warmUp,
                    static_cast<unsigned long long>(requests->reduce.load()), stepsTaken, Load().c_str());
        return 1;
    }
    rig.Screenshot(window, "four-party.png");

    // The tiles' sizes in the client's grid: its own camera and the three members, at the
    // sizes they settled at.
    OwnEncoder ownEncoder = ReadOwnEncoder(app.Log());
    int wx = 0, wy = 0, ww = 0, wh = 0;
    rig.Geometry(window, wx, wy, ww, wh);
    Video::RendererPositioner positioner({0, kGridTop, ww, wh}, Video::EvenGrid);
    {
        std::vector<unsigned> sizes{Video::GetResolution(
            {static_cast<uint16_t>(ownEncoder.width), static_cast<uint16_t>(ownEncoder.height)})};
        for (const Member& member : members)
            sizes.push_back(member.resolution);
        positioner.Update(sizes);
    }
    std::array<TileRect, kRemote + 1> rects{};
    for (unsigned i = 0; i < rects.size(); ++i)
    {
        const lyr::rect r = positioner.GetRendererPos(i);
        rects[i] = {std::max(2, static_cast<int>(r.right - r.left)), std::max(2, static_cast<int>(r.bottom - r.top))};
    }
    if (!floorProcess.Start(rects[0], {rects[1], rects[2], rects[3]}, serial))
    {
        std::fprintf(stderr, "the bare codec did not start\n");
        return 1;
    }
    const auto floorLoops = [&] {
        for (int i = 0; i < kRemote; ++i)
            if (!members[i].floorHasLoop)
            {
                const StreamShape shape = members[i].Shape();
                if (!floorProcess.SetLoop(i, *members[i].loop, shape.width, shape.height))
                    return false;
                members[i].floorHasLoop = true;
            }
        return true;
    };
    if (!floorLoops())
    {
        std::fprintf(stderr, "the bare decoders did not start\n");
        return 1;
    }

    // Then turns as the rounds run them, until two pairs in a row saw no ask, no overload of
    // the client's camera and no change: the floor's turns load the machine too, and the
    // client's camera steps down on that as on any other load.
    int pairs = 0, clean = 0;
    for (; clean < 2 && pairs < kWarmUpPairs && stop.empty(); ++pairs)
    {
        const uint64_t asks0 = requests->reduce;
        const size_t overloads0 = OwnOverloads(app.Log());
        const std::string members0 = Describe(members);
        const OwnEncoder own0 = ReadOwnEncoder(app.Log());
        cameras.Resume();
        std::this_thread::sleep_for(tqbench::MovingCameras::kFrameInterval * frames);
        cameras.Pause();
        honour();
        std::array<uint32_t, kRemote> start{};
        for (int i = 0; i < kRemote; ++i)
            start[i] = static_cast<uint32_t>(cameras.NextIndex(RemoteSsrc(i)));
        const OwnEncoder own = ReadOwnEncoder(app.Log());
        if (!floorLoops() || floorProcess.Turn(frames, StreamShape{own.width, own.height, own.kbps}, start).cpu < 0)
        {
            std::fprintf(stderr, "the bare codec failed in the warm-up\n");
            return 1;
        }
        honour();
        const bool quiet = requests->reduce == asks0 && OwnOverloads(app.Log()) == overloads0 &&
                           Describe(members) == members0 && ReadOwnEncoder(app.Log()).changes == own0.changes;
        clean = quiet ? clean + 1 : 0;
    }
    if (!stop.empty())
    {
        std::printf("no ratio: %s (in the warm-up's turns); load %s\n", stop.c_str(), Load().c_str());
        return 1;
    }
    settled = settled && clean >= 2;
    ownEncoder = ReadOwnEncoder(app.Log());
    const double warmUp = std::chrono::duration<double>(FourClock::now() - warmStart).count();

    const pid_t pid = app.Pid();
    std::this_thread::sleep_for(kCountLine);

    std::printf("tqclient in a four-party conference, its own camera and 3 members (tiles %dx%d), vs the codec floor "
                "in a process of its own (%s); %d rounds of %d frames; goal ours/floor <= 1.15\n"
                "  settled after %.0f s of warm-up (%s, then %d pairs of turns; %llu asks to reduce complexity, %d steps "
                "taken by the members): members %s; own camera %s\n",
                rects[1].w, rects[1].h,
                serial ? "three decodes one after another, for a look: not the floor" : "three decodes on three threads",
                rounds, frames, warmUp,
                settled ? "no ask for 12 s" : "NOT settled: asks or changes went on to the end", pairs,
                static_cast<unsigned long long>(requests->reduce.load()), stepsTaken, Describe(members).c_str(),
                Describe(StreamShape{ownEncoder.width, ownEncoder.height, ownEncoder.kbps}).c_str());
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
        uint64_t ownFrames = 0, sent = 0;
        double drawn = 0, oursCpu = 0;
        double bench = 0;
        std::vector<std::string> why;
        std::string counts, ownLine, threadLine;
        StreamShape floorOwn;
        // What the round runs at: a change anywhere in it leaves its two turns unlike.
        const std::string membersAtStart = Describe(members);
        const OwnEncoder ownAtStart = ReadOwnEncoder(app.Log());
        const size_t overloadsAtStart = OwnOverloads(app.Log());
        // Where the members' loops stand: both turns of the round decode from there.
        std::array<uint32_t, kRemote> start{};
        for (int i = 0; i < kRemote; ++i)
            start[i] = static_cast<uint32_t>(cameras.NextIndex(RemoteSsrc(i)));
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool oursTurn = (turn == 0) == (r % 2 == 0);
            if (oursTurn)
            {
                const auto before = tiles;
                const uint64_t keys0 = requests->keyFrames, reduce0 = requests->reduce;
                const uint64_t sent0 = cameras.Sent();
                const OwnCamera cam0 = ownTap->Seen();
                const auto wall0 = FourClock::now();
                const double b0 = OwnCpuSeconds();
                const double c0 = tqbench::ProcessCpuSeconds(pid);
                const auto threads0 = ThreadCpuSeconds(pid);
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
                const auto threads1 = ThreadCpuSeconds(pid);
                bench = OwnCpuSeconds() - b0;
                const OwnCamera cam1 = ownTap->Seen();
                const double wall = std::chrono::duration<double>(FourClock::now() - wall0).count();
                ownFrames = cam1.frames - cam0.frames;
                const std::string log = app.Log();
                ownEncoder = ReadOwnEncoder(log);
                char line[200];
                std::snprintf(line, sizeof line, "%llu frames of %s (%.0f kbit/s sent) over %.2f s",
                              static_cast<unsigned long long>(ownFrames),
                              Describe(StreamShape{ownEncoder.width, ownEncoder.height, ownEncoder.kbps}).c_str(),
                              static_cast<double>(cam1.bytes - cam0.bytes) * 8 / wall / 1000, wall);
                ownLine = line;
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
                if (const size_t overloads = OwnOverloads(log); overloads != overloadsAtStart)
                    why.push_back("its camera reported itself overloaded " + std::to_string(overloads - overloadsAtStart) +
                                  " times");
                drawn /= kRemote;
                std::vector<std::pair<double, int>> busy;
                for (const auto& [tid, cpu] : threads1)
                {
                    const auto was = threads0.find(tid);
                    const double spent = cpu - (was != threads0.end() ? was->second : 0.0);
                    if (spent > 0)
                        busy.emplace_back(spent, tid);
                }
                std::sort(busy.rbegin(), busy.rend());
                for (const auto& [spent, tid] : busy)
                {
                    char one[64];
                    std::snprintf(one, sizeof one, " %.2f", drawn > 0 ? spent / drawn * 1e3 : 0.0);
                    threadLine += one;
                }
                oursCpu = c1 - c0;
                ours = drawn > 0 ? oursCpu / drawn * 1e6 : -1;
                // The members take the asks of this turn now (the round is discarded).
                if (!honour())
                    why.push_back(stop);
            }
            else
            {
                if (!floorLoops())
                    why.push_back("the bare decoders did not take the members' new pictures");
                // The client's camera as it is now: the floor encodes what it sends.
                ownEncoder = ReadOwnEncoder(app.Log());
                floorOwn = StreamShape{ownEncoder.width, ownEncoder.height, ownEncoder.kbps};
                const FloorResult result = floorProcess.Turn(frames, floorOwn, start);
                floorFrames += frames;
                for (size_t i = 0; i < floorStages.size(); ++i)
                    floorStages[i] += result.stages[i];
                bare = result.cpu < 0 ? -1 : result.cpu / frames * 1e6;
                // The floor's two parts per step, for the work the client did in its turn.
                sendStep = (result.stages[0] + result.stages[1] + result.stages[2]) / frames;
                receiveStep = result.stages[3] / frames;

            }
        }
        if (const OwnEncoder now = ReadOwnEncoder(app.Log()); now.changes != ownAtStart.changes)
            why.push_back("the client's camera changed in the round, from " +
                          Describe(StreamShape{ownAtStart.width, ownAtStart.height, ownAtStart.kbps}) + " to " +
                          Describe(StreamShape{now.width, now.height, now.kbps}));
        else if (!(floorOwn == StreamShape{now.width, now.height, now.kbps}))
            why.push_back("the floor encoded " + Describe(floorOwn) + ", the client's camera sent " +
                          Describe(StreamShape{now.width, now.height, now.kbps}));
        if (Describe(members) != membersAtStart)
            why.push_back("the members stepped down in the round (now " + Describe(members) + ")");
        // The floor of the very work the client did: an encode (with its grab and own tile) per
        // frame its camera sent in the span, three decodes per frame it drew.
        if (drawn > 0 && sendStep > 0)
            same = (sendStep * static_cast<double>(ownFrames) + receiveStep * drawn) / drawn * 1e6;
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
        std::printf("  (members sent %llu frames each; decoded/drawn per member:%s; the floor's own turn %.1f us/step, "
                    "of which own camera %.1f, members %.1f; this process %.0f us/frame)\n",
                    static_cast<unsigned long long>(sent), counts.c_str(), bare, sendStep * 1e6, receiveStep * 1e6,
                    sent > 0 ? bench / static_cast<double>(sent) * 1e6 : 0.0);
        std::printf("    own camera: %s\n    ours by thread, ms per frame drawn:%s\n", ownLine.c_str(),
                    threadLine.c_str());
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
    ::close(tapSocket);
    if (!clientLog.empty())
        std::ofstream(clientLog) << app.Log();
    if (!app.Running())
        std::fprintf(stderr, "the client ended during the run:\n%s\n", app.Log().c_str());
    if (floorFrames > 0)
        std::printf("the floor by stage, us/step: grab + YUYV -> I420 %.1f, encode %.1f, own tile %.1f, 3 x decode + "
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
                "(%.3f to %.3f), goal <= 1.15; members %s, own camera %s; load %s\n",
                ratios.size(), discarded, Median(ours_us), Median(floor_us), Median(ratios), ratios.front(),
                ratios.back(), Describe(members).c_str(),
                Describe(StreamShape{ownEncoder.width, ownEncoder.height, ownEncoder.kbps}).c_str(), Load().c_str());
    return 0;
}
