#include "tests/support/DesktopWindowTest.h"

#include "tests/support/EventThread.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "toolkit/listener.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

namespace tqtest
{

DesktopDisplay& SharedDesktop()
{
    // Never deleted: the listener holds its connection to this display until the process ends.
    static auto* desktop = new DesktopDisplay();
    return *desktop;
}

void DesktopWindowTest::SetUp()
{
    desktop_ = &SharedDesktop();
    ASSERT_TRUE(desktop_->ok()) << desktop_->why();
    lyr::get_listener()->start(); // a previous test may have ended the loop with its last window
    peer_ = std::make_unique<XPeer>(desktop_->name());
    ASSERT_TRUE(peer_->ok());
    reader_ = std::make_unique<XReadBack>(desktop_->name());
    ASSERT_TRUE(reader_->ok());
}

void DesktopWindowTest::TearDown()
{
    for (auto& w : windows_)
    {
        // The X window id is read while the window is open: only its close writes it.
        const xcb_window_t id = w->context().wnd;
        if (id == 0)
            continue;
        RunOnEventThread(w, [w] { w->destroy(); });
        WaitUntil([&] { return !Mapped(id); }, 10s);
    }
    windows_.clear();
}

void DesktopWindowTest::CloseAll()
{
    DesktopWindowTest::TearDown();
    lyr::get_listener()->start();
}

std::shared_ptr<lyr::window> DesktopWindowTest::Open(lyr::rect place, lyr::window_style style,
                                                     std::function<void()> on_close,
                                                     std::shared_ptr<lyr::i_theme> theme, std::string_view theme_name)
{
    auto w = std::make_shared<lyr::window>(theme_name, std::move(theme));
    if (!Map(w, place, style, std::move(on_close)))
        return nullptr;
    return w;
}

bool DesktopWindowTest::Map(const std::shared_ptr<lyr::window>& w, lyr::rect place, lyr::window_style style,
                            std::function<void()> on_close)
{
    if (!w->init("Probe", place, style, std::move(on_close)))
        return false;
    if (std::find(windows_.begin(), windows_.end(), w) == windows_.end())
        windows_.push_back(w);
    const xcb_window_t id = w->context().wnd;
    WaitUntil([&] { return Mapped(id); }, 10s);
    return true;
}

std::shared_ptr<lyr::window> DesktopWindowTest::OpenFocused(int width, int height, std::shared_ptr<lyr::i_theme> theme,
                                                            lyr::window_style style, std::string_view theme_name)
{
    auto w = Open({origin, origin, origin + width, origin + height}, style, [] {}, std::move(theme), theme_name);
    if (w)
        Focus(w);
    return w;
}

void DesktopWindowTest::Focus(const std::shared_ptr<lyr::window>& w)
{
    const xcb_window_t id = w->context().wnd;
    desktop_->XDoTool({"windowactivate", "--sync", std::to_string(id)});
    desktop_->XDoTool({"windowfocus", "--sync", std::to_string(id)});
    // The window manager may have placed a frame, not the window, at the asked place; wait
    // until the window's own origin is where the tests point.
    WaitUntil(
        [&] {
            int x = 0, y = 0, cx = 0, cy = 0;
            return peer_->Geometry(id, x, y, cx, cy) && x == origin && y == origin;
        },
        10s);
}

xcb_window_t DesktopWindowTest::FindWindow(const std::string& caption)
{
    xcb_window_t found = 0;
    WaitUntil(
        [&] {
            TempDir dir;
            Subprocess::Options options;
            options.env["DISPLAY"] = desktop_->name();
            options.stdout_path = dir.file("found");
            Subprocess search({"xdotool", "search", "--onlyvisible", "--name", "^" + caption + "$"}, options);
            if (search.ExitCode(30s) != 0)
                return false;
            found = static_cast<xcb_window_t>(std::stoul("0" + ReadFile(dir.file("found"))));
            return found != 0;
        },
        10s);
    return found;
}

bool DesktopWindowTest::RunOnEventThread(const std::shared_ptr<lyr::window>& w, std::function<void()> call)
{
    if (tqtest::RunOnEventThread(w, std::move(call)))
        return true;
    // A window closed by what the test just did has no event thread left to ask.
    if (w->has_x_window())
        ADD_FAILURE() << "the event thread did not run the call (is the listener's loop running?)";
    return false;
}

void DesktopWindowTest::PointTo(const std::shared_ptr<lyr::window>& w, int x, int y)
{
    PointAtScreen(w, origin + x, origin + y);
}

void DesktopWindowTest::PointAtScreen(const std::shared_ptr<lyr::window>& w, int x, int y)
{
    // xdotool's synchronous move waits for a motion, so a move to where the pointer already is
    // would hang until its own timeout; the window has seen the pointer there already.
    int at_x = -1, at_y = -1;
    if (!peer_->Pointer(at_x, at_y) || at_x != x || at_y != y)
    {
        ASSERT_TRUE(desktop_->XDoTool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
    }
    RunOnEventThread(w, [] {});
}

void DesktopWindowTest::Do(const std::shared_ptr<lyr::window>& w, const std::vector<std::string>& args)
{
    const bool press = !args.empty() && (args[0] == "mousedown" || args[0] == "click");
    const bool release = !args.empty() && (args[0] == "mouseup" || args[0] == "click");
    // A test's own press after a Click must not become the second half of a double click.
    if (press)
        std::this_thread::sleep_until(click_released_ + kClickGap);
    ASSERT_TRUE(desktop_->XDoTool(args));
    // The input has reached the server, but what it starts can take a second trip through it
    // (a popup shown by an event the click posted), which the marker below would overtake.
    std::this_thread::sleep_for(50ms);
    RunOnEventThread(w, [] {});
    // Taken once the window has the release, so the server's time stamp of it is earlier.
    if (release)
        released_ = std::chrono::steady_clock::now();
}

void DesktopWindowTest::Click(const std::shared_ptr<lyr::window>& w)
{
    // Only what remains of the gap since the last release is waited out: time the test spent
    // on other things since then already counts.
    std::this_thread::sleep_until(released_ + kClickGap);
    Do(w, {"mousedown", "1"});
    Do(w, {"mouseup", "1"});
    click_released_ = released_;
}

std::uint32_t DesktopWindowTest::PixelAt(const std::shared_ptr<lyr::window>& w, int x, int y)
{
    return reader_->Pixel(w->context().wnd, x, y);
}

int DesktopWindowTest::CountColour(const std::shared_ptr<lyr::window>& w, lyr::rect area, std::uint32_t rgb,
                                   int tolerance)
{
    int n = 0;
    for (const std::uint32_t p : reader_->Pixels(w->context().wnd, area.left, area.top, area.width(), area.height()))
        n += ColorNear(p, rgb, tolerance) ? 1 : 0;
    return n;
}

::testing::AssertionResult DesktopWindowTest::PixelBecomes(const std::shared_ptr<lyr::window>& w, int x, int y,
                                                           std::uint32_t rgb)
{
    std::uint32_t seen = 0;
    if (WaitUntil([&] { return (seen = PixelAt(w, x, y)) == rgb; }, 10s))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << ColorName(seen) << ", not "
                                         << ColorName(rgb);
}

void DesktopWindowTest::Drawn(const std::shared_ptr<lyr::window>& w)
{
    RunOnEventThread(w, [] {});
    RunOnEventThread(w, [] {});
}

bool DesktopWindowTest::SaveScreenshot(const std::shared_ptr<lyr::window>& w, const std::string& path)
{
    int x = 0, y = 0, width = 0, height = 0;
    if (!peer_->Geometry(w->context().wnd, x, y, width, height) || width <= 0 || height <= 0)
        return false;
    const auto pixels = reader_->Pixels(w->context().wnd, 0, 0, width, height);
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int row = 0; row < height; ++row)
        std::memcpy(data + static_cast<std::ptrdiff_t>(row) * stride, &pixels[static_cast<std::size_t>(row * width)],
                    static_cast<std::size_t>(width) * 4);
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

std::vector<std::uint8_t> SolidPng(int width, int height, std::uint32_t rgb)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto out = PngBytes(s);
    cairo_surface_destroy(s);
    return out;
}

std::string ThemeImageText(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    char group[8];
    for (const std::uint8_t b : bytes)
    {
        std::snprintf(group, sizeof(group), "0x%02x", b);
        if (!out.empty())
            out += ", ";
        out += group;
    }
    return out;
}

} // namespace tqtest
