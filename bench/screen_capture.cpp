// Screen capture of a 1920x1080 Xvfb screen: frames per second of Camera::ScreenCapturer
// running flat out (its pauses skipped by a jumping clock; grab, conversion to I420 and
// hand-off to a sink on its own thread), beside a bare loop of XGetImage and libyuv's
// ARGBToI420 on the same screen in the same run. The summary prints ours over the bare
// loop's time per frame.

#include "devices/ScreenCapturer.h"

#include "app/Logger.h"
#include "app/TimeMeter.h"
#include "bench/CaptureBench.h"
#include "bench/RatioReporter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kW = 1920;
constexpr int kH = 1080;

// A private Xvfb screen with a gradient drawn on it, kept for the whole run.
class Screen
{
public:
    Screen()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0)
        {
            dup2(fds[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1920x1080x24", nullptr);
            _exit(127);
        }
        close(fds[1]);
        // The display number, ended by a new line, once the server accepts clients.
        char text[32] = {};
        ssize_t n = 0;
        while (n < static_cast<ssize_t>(sizeof text - 1) && !std::memchr(text, '\n', n))
        {
            const ssize_t got = read(fds[0], text + n, sizeof text - 1 - n);
            if (got <= 0)
                break;
            n += got;
        }
        close(fds[0]);
        if (n <= 0)
        {
            std::fprintf(stderr, "Xvfb did not start\n");
            return;
        }
        const std::string number(text, static_cast<size_t>(n));
        name_ = ":" + number.substr(0, number.find('\n'));
        display_ = XOpenDisplay(name_.c_str());
        if (!display_)
        {
            std::fprintf(stderr, "cannot open display %s\n", name_.c_str());
            return;
        }
        setenv("DISPLAY", name_.c_str(), 1);
        // Keeps the server from resetting, and draws something that is not flat.
        const Window root = DefaultRootWindow(display_);
        GC gc = XCreateGC(display_, root, 0, nullptr);
        for (int x = 0; x < kW; x += 8)
        {
            XSetForeground(display_, gc, static_cast<unsigned long>((x * 131) & 0xFFFFFF));
            XFillRectangle(display_, root, gc, x, 0, 8, kH);
        }
        XSync(display_, False);
        XFreeGC(display_, gc);
    }
    ~Screen()
    {
        if (display_)
            XCloseDisplay(display_);
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Display* display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    Display* display_ = nullptr;
};

Screen& TheScreen()
{
    static Screen screen;
    return screen;
}

void BM_Ours_ScreenCapturer(benchmark::State& state)
{
    if (!TheScreen().display())
    {
        state.SkipWithError("no Xvfb");
        return;
    }
    Common::TimeMeter clock;
    tqbench::FrameWaiter sink;
    tqbench::JumpClock pace;
    Camera::ScreenCapturer capturer(clock, sink, pace);
    capturer.SetFrameRate(60);
    capturer.Start(Video::ColorSpace::I420, 1, 1);
    sink.Next(); // the first grab opens the connection
    for (auto _ : state)
        sink.Next();
    capturer.Stop();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = sink.Bytes();
}

void BM_Bare_XGetImage_ARGBToI420(benchmark::State& state)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
    {
        state.SkipWithError("no Xvfb");
        return;
    }
    const Window root = DefaultRootWindow(display);
    std::vector<uint8_t> frame(size_t(kW) * kH * 3 / 2);
    for (auto _ : state)
    {
        XImage* image = XGetImage(display, root, 0, 0, kW, kH, AllPlanes, ZPixmap);
        uint8_t* y = frame.data();
        uint8_t* u = y + kW * kH;
        uint8_t* v = u + kW * kH / 4;
        libyuv::ARGBToI420(reinterpret_cast<uint8_t*>(image->data), image->bytes_per_line, y, kW, u, kW / 2, v,
                           kW / 2, kW, kH);
        XDestroyImage(image);
        benchmark::DoNotOptimize(frame.data());
    }
    XCloseDisplay(display);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Ours_ScreenCapturer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(6);
BENCHMARK(BM_Bare_XGetImage_ARGBToI420)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)->Repetitions(6);

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    TheScreen();
    // Repetitions of ours and of the reference take turns, so load from other work on the
    // machine weighs on both alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    tqbench::RatioReporter reporter(
        {{"1920x1080 screen: ScreenCapturer / bare XGetImage + ARGBToI420, time per frame",
          "BM_Ours_ScreenCapturer", "BM_Bare_XGetImage_ARGBToI420"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
