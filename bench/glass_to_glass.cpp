// Glass-to-glass latency of a shared screen in the real client: from a picture on the
// sharer's screen to the same picture drawn in the receiver's window, through the test
// conferencing server's media relay, beside a bare grab -> convert -> scale -> draw path in
// this process, measured in turns with ours.
//
//   ours: painter -> private Xvfb (Alice's screen) -> Alice's tqclient: screen capture ->
//         VP8 -> chunks -> encryption -> UDP -> relay -> Carol's tqclient: decryption ->
//         collector -> decoder -> resizer -> jitter buffer -> the viewer's tile, drawn on
//         the desktop's Xvfb
//   reference: painter -> private Xvfb -> XGetImage -> ARGBToI420 -> I420Scale to the size
//         Carol draws the picture at -> I420ToARGB -> XPutImage into a window on an Xvfb
//         of its own
//
// The painter shows a textured scene panning 4 pixels a frame, 25 times a second (so every
// frame changes all over and is sent in many chunks; the relay asks the sharer for a key
// frame every two seconds, as the media server does when a receiver joins), with a frame
// number painted into it as a row of black and white blocks (12 bits and a 4-bit check).
// Each path's window is read back from its X server every millisecond; a number seen for the
// first time counts from the moment its picture was on the sharer's screen. Nothing in the
// programs knows of the stamp: it is part of the picture.
//
// Both paths grab the way the screen capture does (a whole-screen XGetImage, then a 40 ms
// pause), so both wait for the grab alike. Ours also holds frames by design: the video
// jitter buffer keeps a reserve of one 40 ms frame for the tile's 40 ms pulls, and the
// collector holds back a frame of whole chunks only (its end shows in no chunk) until the
// next frame's first chunk comes, one capture interval (read from the stream's RTP time
// stamps at the relay); every other frame goes on as soon as its short last chunk completes
// it. That delay (the hold-back weighed by the share of frames it takes) is printed on a line
// of its own; the target is ours at most 15 ms above the reference plus it.
//
// Alice's program runs on a private 1280x720 Xvfb without a window manager (the screen she
// shares holds only the scene), Carol's on the test desktop (Xvfb + openbox). Ours keeps
// streaming during the reference's turns; the reference grabs only in its own.
//
// --logs FOLDER keeps both programs' logs there (alice.log, carol.log); --debug logs
// everything, to see where the time goes.

#include "bench/PanningScene.h"

#include "app/Logger.h"
#include "devices/ControlMessage.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/Screenshot.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"
#include "tests/support/XvfbDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ConnectType = Proto::DEVICE_CONNECT::ConnectType;

constexpr int kScreenW = 1280;
constexpr int kScreenH = 720;
constexpr auto kPaintInterval = 40ms;
constexpr auto kGrabPause = 40ms;   // the screen capture's pause after each frame
constexpr double kJitterFrameMs = 40; // the video jitter buffer's frame, its reserve one of them
constexpr auto kTurn = 5s;
constexpr auto kKeyFrameEvery = 2s;
constexpr const char* kG2gTag = "g2g";
constexpr std::int64_t kSharerId = 501;
constexpr std::int64_t kViewerId = 502;
// Window coordinates of the screen share button in the main window's conference toolbar.
constexpr int kShareButtonX = 386;
constexpr int kShareButtonY = 55;

// --- the stamp: a row of blocks on the shared screen ----------------------------------------

constexpr int kStampBits = 16;
constexpr int kStampBlock = 32;
constexpr int kStampX = 64;
constexpr int kStampY = 64;
constexpr unsigned kStampModulo = 4096;

uint16_t StampWord(unsigned n)
{
    const unsigned count = n % kStampModulo;
    const unsigned check = (count ^ (count >> 4) ^ (count >> 8) ^ 0xA) & 0xF;
    return static_cast<uint16_t>(count | (check << 12));
}

std::optional<unsigned> StampCount(uint16_t word)
{
    const unsigned count = word & 0xFFF;
    if (StampWord(count) != word)
        return std::nullopt;
    return count;
}

void PaintStamp(uint32_t* argb, unsigned n)
{
    const uint16_t word = StampWord(n);
    for (int bit = 0; bit < kStampBits; ++bit)
    {
        const uint32_t colour = (word >> bit) & 1 ? 0xFFFFFFFF : 0xFF000000;
        for (int y = kStampY; y < kStampY + kStampBlock; ++y)
            std::fill_n(argb + static_cast<size_t>(y) * kScreenW + kStampX + bit * kStampBlock, kStampBlock, colour);
    }
}

// Where a path draws the shared screen: the picture's rectangle in a drawable.
struct Picture
{
    xcb_drawable_t drawable = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// Reads the stamp of the picture from its X server: one short strip across the blocks'
// middle row, each block judged by the brightness of a few pixels at its centre.
class StampReader
{
public:
    StampReader(tqtest::XReadBack& reader, Picture picture) : reader_(reader), picture_(picture)
    {
        const double sx = static_cast<double>(picture.width) / kScreenW;
        const double sy = static_cast<double>(picture.height) / kScreenH;
        left_ = picture.x + static_cast<int>(kStampX * sx);
        row_ = picture.y + static_cast<int>((kStampY + kStampBlock / 2) * sy);
        width_ = static_cast<int>(kStampBits * kStampBlock * sx) + 1;
        for (int bit = 0; bit < kStampBits; ++bit)
            centres_[bit] = static_cast<int>((bit * kStampBlock + kStampBlock / 2) * sx);
    }

    std::optional<unsigned> Read()
    {
        const auto pixels = reader_.Pixels(picture_.drawable, left_, row_, width_, 1);
        if (pixels.size() != static_cast<size_t>(width_))
            return std::nullopt;
        uint16_t word = 0;
        for (int bit = 0; bit < kStampBits; ++bit)
        {
            int sum = 0;
            for (int dx = -2; dx <= 2; ++dx)
            {
                const uint32_t p = pixels[std::clamp(centres_[bit] + dx, 0, width_ - 1)];
                sum += static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
            }
            if (sum > 5 * 3 * 128)
                word = static_cast<uint16_t>(word | (1u << bit));
        }
        return StampCount(word);
    }

private:
    tqtest::XReadBack& reader_;
    Picture picture_;
    int left_ = 0, row_ = 0, width_ = 0;
    std::array<int, kStampBits> centres_{};
};

// --- the painter: the scene on the sharer's screen ------------------------------------------

// An override-redirect window over the whole private screen, above the sharer's own windows,
// showing the panning scene with its stamp (or one flat colour while the paths are found).
class Painter
{
public:
    explicit Painter(const std::string& display_name) : scene_(kScreenW, kScreenH)
    {
        display_ = XOpenDisplay(display_name.c_str());
        if (!display_)
            return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, kScreenW, kScreenH, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        argb_.resize(static_cast<size_t>(kScreenW) * kScreenH);
        i420_.resize(static_cast<size_t>(kScreenW) * kScreenH * 3 / 2);
        image_ = XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                              reinterpret_cast<char*>(argb_.data()), kScreenW, kScreenH, 32, kScreenW * 4);
        thread_ = std::thread([this] { Run(); });
    }
    ~Painter()
    {
        quit_ = true;
        if (thread_.joinable())
            thread_.join();
        if (image_)
        {
            image_->data = nullptr; // the vector owns the pixels
            XDestroyImage(image_);
        }
        if (display_)
            XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }

    // 0xRRGGBB on the whole screen, or the scene (std::nullopt).
    void Flat(std::optional<uint32_t> colour)
    {
        std::lock_guard lock(mutex_);
        flat_ = colour;
    }

    // When the picture with count `count` (the stamp's number) was last put on the screen.
    std::optional<Clock::time_point> PaintedAt(unsigned count) const
    {
        std::lock_guard lock(mutex_);
        if (painted_.empty())
            return std::nullopt;
        const size_t last = painted_.size() - 1;
        const size_t back = (last + kStampModulo - count % kStampModulo) % kStampModulo;
        if (back > last)
            return std::nullopt;
        return painted_[last - back];
    }

private:
    void Run()
    {
        auto next = Clock::now();
        for (unsigned n = 0; !quit_; ++n)
        {
            std::optional<uint32_t> flat;
            {
                std::lock_guard lock(mutex_);
                flat = flat_;
            }
            if (flat)
                std::fill(argb_.begin(), argb_.end(), 0xFF000000 | *flat);
            else
            {
                scene_.Frame(static_cast<int>(n), i420_.data());
                libyuv::I420ToARGB(i420_.data(), kScreenW, i420_.data() + kScreenW * kScreenH, kScreenW / 2,
                                   i420_.data() + kScreenW * kScreenH * 5 / 4, kScreenW / 2,
                                   reinterpret_cast<uint8_t*>(argb_.data()), kScreenW * 4, kScreenW, kScreenH);
                PaintStamp(argb_.data(), n);
            }
            // The sharer's program may raise a window of its own (a notice) over the scene.
            if (n % 25 == 0)
                XRaiseWindow(display_, window_);
            XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, kScreenW, kScreenH);
            XSync(display_, False);
            {
                std::lock_guard lock(mutex_);
                painted_.push_back(Clock::now());
            }
            next += kPaintInterval;
            std::this_thread::sleep_until(next);
        }
    }

    tqbench::PanningScene scene_;
    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    std::vector<uint32_t> argb_;
    std::vector<uint8_t> i420_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    // guarded by mutex_
    std::optional<uint32_t> flat_;
    std::vector<Clock::time_point> painted_; // by frame number
};

// --- the reference: grab, convert, scale, draw ----------------------------------------------

class BarePath
{
public:
    // Grabs `screen`; draws into a window of the picture's size on `target`.
    BarePath(const std::string& screen, const std::string& target, int width, int height)
        : width_(width & ~1), height_(height & ~1)
    {
        grab_ = XOpenDisplay(screen.c_str());
        draw_ = XOpenDisplay(target.c_str());
        if (!grab_ || !draw_)
            return;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(draw_, DefaultRootWindow(draw_), 0, 0, width_, height_, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapRaised(draw_, window_);
        XSync(draw_, False);
        gc_ = XCreateGC(draw_, window_, 0, nullptr);
        i420_.resize(static_cast<size_t>(kScreenW) * kScreenH * 3 / 2);
        scaled_.resize(static_cast<size_t>(width_) * height_ * 3 / 2);
        argb_.resize(static_cast<size_t>(width_) * height_);
        image_ = XCreateImage(draw_, DefaultVisual(draw_, DefaultScreen(draw_)), 24, ZPixmap, 0,
                              reinterpret_cast<char*>(argb_.data()), width_, height_, 32, width_ * 4);
        thread_ = std::thread([this] { Run(); });
    }
    ~BarePath()
    {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        if (image_)
        {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        if (grab_)
            XCloseDisplay(grab_);
        if (draw_)
            XCloseDisplay(draw_);
    }
    bool ok() const { return image_ != nullptr; }
    Picture Shown() const { return {static_cast<xcb_drawable_t>(window_), 0, 0, width_, height_}; }

    // Grabs only between Run(true) and Run(false): outside its turns it costs nothing.
    void Grab(bool on)
    {
        {
            std::lock_guard lock(mutex_);
            running_ = on;
        }
        wake_.notify_all();
    }

private:
    void Run()
    {
        const Window root = DefaultRootWindow(grab_);
        for (;;)
        {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || running_; });
                if (quit_)
                    return;
            }
            XImage* shot = XGetImage(grab_, root, 0, 0, kScreenW, kScreenH, AllPlanes, ZPixmap);
            if (shot)
            {
                uint8_t* y = i420_.data();
                uint8_t* u = y + kScreenW * kScreenH;
                uint8_t* v = u + kScreenW * kScreenH / 4;
                libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(shot->data), shot->bytes_per_line, y, kScreenW,
                                   u, kScreenW / 2, v, kScreenW / 2, kScreenW, kScreenH);
                XDestroyImage(shot);
                uint8_t* sy = scaled_.data();
                uint8_t* su = sy + width_ * height_;
                uint8_t* sv = su + width_ * height_ / 4;
                libyuv::I420Scale(y, kScreenW, u, kScreenW / 2, v, kScreenW / 2, kScreenW, kScreenH, sy, width_, su,
                                  width_ / 2, sv, width_ / 2, width_, height_, libyuv::kFilterBilinear);
                libyuv::I420ToARGB(sy, width_, su, width_ / 2, sv, width_ / 2,
                                   reinterpret_cast<uint8_t*>(argb_.data()), width_ * 4, width_, height_);
                XPutImage(draw_, window_, gc_, image_, 0, 0, 0, 0, width_, height_);
                XSync(draw_, False);
            }
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, kGrabPause, [&] { return quit_; });
        }
    }

    int width_, height_;
    Display* grab_ = nullptr;
    Display* draw_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    std::vector<uint8_t> i420_;
    std::vector<uint8_t> scaled_;
    std::vector<uint32_t> argb_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // guarded by mutex_
    bool running_ = false;
    bool quit_ = false;
};

// --- the stream at the relay: frame intervals and chunks ------------------------------------

// Watches the shared screen's RTP at the relay: the sharer's frame interval (its time stamps
// are the grab's milliseconds), the chunks of each frame and the frames of full chunks only
// (no chunk shorter than the longest the stream has sent), which the collector holds back.
class StreamWatch
{
public:
    void Watch(tqtest::TestMediaRelay& relay, uint32_t author)
    {
        relay.SetRule([this, author](const tqtest::RelayPacket& packet) {
            if (!packet.rtcp && packet.ssrc == author && packet.bytes.size() >= 12)
            {
                const auto* b = reinterpret_cast<const uint8_t*>(packet.bytes.data());
                const uint32_t stamp = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
                const auto now = Clock::now();
                std::lock_guard lock(mutex_);
                chunks_[stamp][packet.sequence] = packet.bytes.size();
                auto& [first, last] = arrivals_[stamp];
                if (first == Clock::time_point{})
                    first = now;
                last = now;
                longest_ = std::max(longest_, packet.bytes.size());
            }
            return tqtest::RelayVerdict{};
        });
    }
    struct Stream
    {
        double interval_ms = 0; // median
        double chunks = 0;      // median a frame
        size_t most = 0;        // chunks of the largest frame
        size_t frames = 0;
        size_t full_only = 0;   // frames of full chunks only
        double spread_ms = 0;   // first to last chunk of a frame at the relay: median
        double spread_p99_ms = 0;
    };
    Stream Figures()
    {
        std::lock_guard lock(mutex_);
        Stream out;
        std::vector<double> gaps, sizes;
        uint32_t previous = 0;
        bool first = true;
        for (const auto& [stamp, sequences] : chunks_)
        {
            if (!first && stamp - previous < 1000)
                gaps.push_back(stamp - previous);
            first = false;
            previous = stamp;
            sizes.push_back(static_cast<double>(sequences.size()));
            out.most = std::max(out.most, sequences.size());
            ++out.frames;
            out.full_only += std::all_of(sequences.begin(), sequences.end(),
                                         [&](const auto& chunk) { return chunk.second == longest_; });
        }
        out.interval_ms = Median(gaps);
        out.chunks = Median(sizes);
        std::vector<double> spreads;
        for (const auto& [stamp, span] : arrivals_)
            spreads.push_back(std::chrono::duration<double, std::milli>(span.second - span.first).count());
        out.spread_ms = Median(spreads);
        std::sort(spreads.begin(), spreads.end());
        if (!spreads.empty())
            out.spread_p99_ms = spreads[std::min(spreads.size() - 1, spreads.size() * 99 / 100)];
        return out;
    }
    static double Median(std::vector<double> v)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

private:
    std::mutex mutex_;
    std::map<uint32_t, std::map<uint16_t, size_t>> chunks_; // bytes by sequence, by RTP time stamp
    size_t longest_ = 0;
    std::map<uint32_t, std::pair<Clock::time_point, Clock::time_point>> arrivals_; // first and last chunk
};

// --- the two programs -----------------------------------------------------------------------

const char*& LogLevel()
{
    static const char* level = "2"; // --debug: 0, everything
    return level;
}

struct Figures
{
    std::vector<double> ours_ms;
    std::vector<double> bare_ms;
};

class GlassBench
{
public:
    GlassBench()
    {
        if (!Setup())
        {
            std::fprintf(stderr, "glass to glass: %s\n", failure_.c_str());
            return;
        }
        ok_ = true;
    }
    ~GlassBench()
    {
        if (relay_)
            relay_->SetRule({}); // the watch goes before the relay
        bare_.reset();
        painter_.reset();
    }
    bool ok() const { return ok_; }
    const std::string& failure() const { return failure_; }

    // One turn of `path` (true: ours): numbers seen for the first time, each timed from its
    // paint. The first number of a turn was drawn before it began and does not count.
    void Turn(bool ours, std::vector<double>& out)
    {
        StampReader& reader = ours ? *ours_reader_ : *bare_reader_;
        if (!ours)
            bare_->Grab(true);
        std::optional<unsigned> last;
        const auto end = Clock::now() + kTurn;
        while (Clock::now() < end)
        {
            if (ours && Clock::now() >= next_key_frame_)
            {
                relay_->SendControl(author_, CaptureSession::ForceKeyFrame, 0);
                next_key_frame_ = Clock::now() + kKeyFrameEvery;
            }
            const auto count = reader.Read();
            const auto seen = Clock::now();
            if (count && count != last)
            {
                if (last)
                    if (const auto painted = painter_->PaintedAt(*count))
                        out.push_back(std::chrono::duration<double, std::milli>(seen - *painted).count());
                last = count;
            }
            std::this_thread::sleep_for(1ms);
        }
        if (!ours)
        {
            bare_->Grab(false);
            std::this_thread::sleep_for(100ms); // its last frame drawn outside the other's turn
        }
    }

    StreamWatch::Stream StreamFigures() { return watch_.Figures(); }

    // Both programs' logs into `folder`, as alice.log and carol.log.
    void KeepLogs(const std::string& folder) const
    {
        if (sharer_)
            tqtest::WriteFile(folder + "/alice.log", sharer_->Log());
        if (viewer_)
            tqtest::WriteFile(folder + "/carol.log", viewer_->Log());
    }

private:
    bool Fail(std::string why)
    {
        failure_ = std::move(why);
        return false;
    }

    std::optional<Proto::DEVICE_CONNECT::Command> Connect(size_t session, ConnectType type)
    {
        std::optional<Proto::DEVICE_CONNECT::Command> found;
        rig_.Server().WaitFor(
            [&] {
                for (const std::string& text : rig_.Server().Sent(session, Proto::CommandType::DeviceConnect))
                {
                    Proto::DEVICE_CONNECT::Command command;
                    if (command.Parse(text) && command.connect_type == type &&
                        command.device_type == Proto::DeviceType::Demonstration)
                        found = command;
                }
                return found.has_value();
            },
            60s);
        return found;
    }

    std::optional<size_t> Join(const tqtest::TestAccount& account, const std::string& display)
    {
        tqtest::Settings settings = tqtest::Merge(
            rig_.SignIn(account),
            {{"MainFrame", {{"HideToTray", "0"}}},
             {"User", {{"LogLevel", LogLevel()}}},
             {"CaptureDevices", {{"CameraEnabled", "0"}, {"MicrophoneEnabled", "0"}}}});
        auto& app = rig_.Start(account.login, settings, {std::string("tq://conference/") + kG2gTag}, false,
                               {{"DISPLAY", display}});
        (account.id == kSharerId ? sharer_ : viewer_) = &app;
        std::optional<size_t> session;
        rig_.Server().WaitFor(
            [&] {
                session = rig_.Server().SessionOf(account.id);
                return session.has_value();
            },
            60s);
        if (session && !rig_.Server().WaitForReceived(*session, Proto::CommandType::ConnectToConferenceRequest, 1, 60s))
            return std::nullopt;
        return session;
    }

    // Alice's main window on her private screen, which no window manager frames.
    bool ClickShare()
    {
        tqtest::XPeer peer(screen_.name());
        xcb_window_t window = 0;
        tqtest::WaitUntil(
            [&] {
                window = tqtest::FindWindowByPid(peer, sharer_->Pid());
                return window != 0;
            },
            60s);
        if (window == 0)
            return false;
        std::this_thread::sleep_for(2s); // the conference's toolbar laid out
        tqtest::Subprocess::Options options;
        options.env["DISPLAY"] = screen_.name();
        tqtest::Subprocess tool({"xdotool", "mousemove", "--sync", "--window", std::to_string(window),
                                 std::to_string(kShareButtonX), std::to_string(kShareButtonY), "click", "1"},
                                options);
        return tool.ExitCode(30s) == 0;
    }

    // The viewer window of Carol's that shows the most of a flat magenta screen, and where.
    std::optional<Picture> FindViewerPicture()
    {
        tqtest::XReadBack reader(rig_.Desktop().name());
        std::optional<Picture> best;
        size_t best_count = 0;
        tqtest::WaitUntil(
            [&] {
                for (const xcb_window_t w : tqtest::ViewableWindowsByPid(rig_.Peer(), viewer_->Pid()))
                {
                    int x = 0, y = 0, width = 0, height = 0;
                    if (!rig_.Geometry(w, x, y, width, height))
                        continue;
                    const auto pixels = reader.Pixels(w, 0, 0, width, height);
                    if (pixels.empty())
                        continue;
                    int left = width, top = height, right = -1, bottom = -1;
                    size_t count = 0;
                    for (int py = 0; py < height; ++py)
                        for (int px = 0; px < width; ++px)
                            if (tqtest::ColorNear(pixels[static_cast<size_t>(py) * width + px], 0xFF00FF, 40))
                            {
                                ++count;
                                left = std::min(left, px);
                                right = std::max(right, px);
                                top = std::min(top, py);
                                bottom = std::max(bottom, py);
                            }
                    if (count > best_count && count > 100000)
                    {
                        best_count = count;
                        best = Picture{w, left, top, right - left + 1, bottom - top + 1};
                    }
                }
                return best.has_value();
            },
            60s);
        return best;
    }

    bool Setup()
    {
        if (!rig_.ok() || screen_.name().empty() || bare_screen_.name().empty())
            return Fail("no rig, desktop or private screens");
        rig_.Server().AddAccount(sharer_account_);
        rig_.Server().AddAccount(viewer_account_);
        Proto::Conference conference(kG2gTag);
        conference.name = "Glass";
        conference.founder_id = kSharerId;
        conference.founder = sharer_account_.login;
        rig_.Server().AddConference(conference);

        const auto viewer_session = Join(viewer_account_, rig_.Desktop().name());
        if (!viewer_session || viewer_->Window() == 0)
            return Fail("Carol did not join");
        const auto sharer_session = Join(sharer_account_, screen_.name());
        if (!sharer_session)
            return Fail("Alice did not join:\n" + sharer_->Log());
        if (!ClickShare() || !sharer_->WaitForLog("Start demonstration: ", 30s))
            return Fail("Alice's share did not start:\n" + sharer_->Log());
        const auto share = Connect(*sharer_session, ConnectType::Capturer);
        const auto seen = Connect(*viewer_session, ConnectType::Renderer);
        if (!share || !seen)
            return Fail("the share did not reach Carol:\n" + viewer_->Log());
        author_ = share->author_ssrc;
        relay_ = &rig_.Server().Relay(kG2gTag);

        painter_ = std::make_unique<Painter>(screen_.name());
        if (!painter_->ok())
            return Fail("no painter");
        painter_->Flat(0xFF00FF);
        const auto picture = FindViewerPicture();
        if (!picture)
        {
            tqtest::SaveScreenshot(*desktop_reader_, 0, "glass-to-glass-no-viewer.png");
            return Fail("Carol's viewer never showed the shared screen:\n" + viewer_->Log());
        }
        std::printf("Carol draws the shared 1280x720 screen at %dx%d\n", picture->width, picture->height);
        painter_->Flat(std::nullopt);
        watch_.Watch(*relay_, author_);
        ours_reader_ = std::make_unique<StampReader>(*desktop_reader_, *picture);
        if (!tqtest::WaitUntil([&] { return ours_reader_->Read().has_value(); }, 30s))
        {
            tqtest::SaveScreenshot(*desktop_reader_, 0, "glass-to-glass-no-stamp.png");
            return Fail("no stamp could be read in Carol's viewer (screenshot glass-to-glass-no-stamp.png)");
        }
        tqtest::SaveScreenshot(*desktop_reader_, 0, "glass-to-glass-viewer.png");

        bare_ = std::make_unique<BarePath>(screen_.name(), bare_screen_.name(), picture->width, picture->height);
        if (!bare_->ok())
            return Fail("the bare path did not start");
        bare_xreader_ = std::make_unique<tqtest::XReadBack>(bare_screen_.name());
        bare_reader_ = std::make_unique<StampReader>(*bare_xreader_, bare_->Shown());
        bare_->Grab(true);
        const bool bare_reads = tqtest::WaitUntil([&] { return bare_reader_->Read().has_value(); }, 10s);
        bare_->Grab(false);
        if (!bare_reads)
            return Fail("no stamp could be read in the bare path's window");
        return true;
    }

    // The screens outlive the programs on them.
    tqtest::XvfbDisplay screen_{"1280x720x24"};      // Alice's
    tqtest::XvfbDisplay bare_screen_{"1920x1080x24"}; // the reference's window
    tqtest::AppRig rig_{tqtest::AppRig::Options{.server = true, .pulse = true, .keyring = false, .env = {}}};
    std::unique_ptr<tqtest::XReadBack> desktop_reader_ = std::make_unique<tqtest::XReadBack>(rig_.Desktop().name());
    const tqtest::TestAccount sharer_account_{"alice", "s3cret-pw", kSharerId, "Alice"};
    const tqtest::TestAccount viewer_account_{"carol", "c4rol-pw", kViewerId, "Carol"};
    tqtest::AppRig::Client* sharer_ = nullptr;
    tqtest::AppRig::Client* viewer_ = nullptr;
    tqtest::TestMediaRelay* relay_ = nullptr;
    uint32_t author_ = 0;
    StreamWatch watch_;
    std::unique_ptr<Painter> painter_;
    std::unique_ptr<BarePath> bare_;
    std::unique_ptr<tqtest::XReadBack> bare_xreader_;
    std::unique_ptr<StampReader> ours_reader_;
    std::unique_ptr<StampReader> bare_reader_;
    Clock::time_point next_key_frame_{};
    bool ok_ = false;
    std::string failure_;
};

GlassBench& TheGlassBench()
{
    static GlassBench bench;
    return bench;
}

Figures& TheFigures()
{
    static Figures figures;
    return figures;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Each iteration is a turn of ours and a turn of the reference, the order turned every time.
void BM_GlassToGlass(benchmark::State& state)
{
    GlassBench& bench = TheGlassBench();
    if (!bench.ok())
    {
        state.SkipWithError(bench.failure().c_str());
        return;
    }
    Figures& figures = TheFigures();
    bool ours_first = true;
    for (auto _ : state)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool ours = (turn == 0) == ours_first;
            bench.Turn(ours, ours ? figures.ours_ms : figures.bare_ms);
        }
        ours_first = !ours_first;
    }
    state.counters["ours_median_ms"] = Percentile(figures.ours_ms, 0.5);
    state.counters["ours_p99_ms"] = Percentile(figures.ours_ms, 0.99);
    state.counters["bare_median_ms"] = Percentile(figures.bare_ms, 0.5);
    state.counters["bare_p99_ms"] = Percentile(figures.bare_ms, 0.99);
}

BENCHMARK(BM_GlassToGlass)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(8);

void PrintLoad(const char* when)
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f, %.2f, %.2f\n", when, load[0], load[1], load[2]);
}

void PrintSummary()
{
    const Figures& f = TheFigures();
    if (f.ours_ms.empty() || f.bare_ms.empty())
        return;
    const StreamWatch::Stream stream = TheGlassBench().StreamFigures();
    const double ours = Percentile(f.ours_ms, 0.5);
    const double bare = Percentile(f.bare_ms, 0.5);
    std::printf("\nglass to glass, paint on the sharer's screen to the picture drawn (%zu frames ours, %zu bare):\n",
                f.ours_ms.size(), f.bare_ms.size());
    std::printf("ours (capture -> VP8 -> relay -> Carol's viewer tile): median %.1f ms, p99 %.1f ms\n", ours,
                Percentile(f.ours_ms, 0.99));
    std::printf("reference (grab -> convert -> scale -> draw):          median %.1f ms, p99 %.1f ms\n", bare,
                Percentile(f.bare_ms, 0.99));
    std::printf("stream: a frame every %.0f ms at the sharer, %.0f chunks a frame (median), %zu at most; %zu of %zu "
                "frames of full chunks only\n",
                stream.interval_ms, stream.chunks, stream.most, stream.full_only, stream.frames);
    std::printf("a frame's chunks reach the relay over %.1f ms (median), %.1f ms (p99), first to last\n",
                stream.spread_ms, stream.spread_p99_ms);
    const double share = stream.frames ? static_cast<double>(stream.full_only) / static_cast<double>(stream.frames) : 0;
    const double hold_back = share * stream.interval_ms;
    const double design = kJitterFrameMs + hold_back;
    std::printf("design delay: jitter buffer reserve %.0f ms (one frame) + collector hold-back %.1f ms (one capture "
                "interval for %.1f %% of the frames) = %.1f ms\n",
                kJitterFrameMs, hold_back, share * 100, design);
    std::printf("ours beyond reference + design delay: %.1f ms (target at most 15 ms)\n", ours - bare - design);
}

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    PrintLoad("at start");
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--debug") == 0)
            LogLevel() = "0";
    TheGlassBench();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    // --logs FOLDER: the programs' logs (at debug level with --debug), to see where the time goes.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--logs") == 0)
            TheGlassBench().KeepLogs(argv[i + 1]);
    PrintLoad("at end");
    return 0;
}
