#include "tests/support/DesktopWindowTest.h"

#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"
#include "toolkit/listener.h"

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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
    ASSERT_TRUE(desktop_->ok());
    lyr::get_listener()->start(); // a previous test may have ended the loop with its last window
    peer_ = std::make_unique<XPeer>(desktop_->name());
    ASSERT_TRUE(peer_->ok());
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

std::shared_ptr<lyr::window> DesktopWindowTest::Open(lyr::rect place, lyr::window_style style,
                                                     std::function<void()> on_close,
                                                     std::shared_ptr<lyr::i_theme> theme)
{
    auto w = std::make_shared<lyr::window>("window", std::move(theme));
    if (!w->init("Probe", place, style, std::move(on_close)))
        return nullptr;
    windows_.push_back(w);
    const xcb_window_t id = w->context().wnd;
    WaitUntil([&] { return Mapped(id); }, 10s);
    return w;
}

std::shared_ptr<lyr::window> DesktopWindowTest::OpenFocused(std::shared_ptr<lyr::i_theme> theme)
{
    auto w = Open({origin, origin, origin + 600, origin + 400}, lyr::frame, [] {}, std::move(theme));
    if (!w)
        return w;
    desktop_->XDoTool({"windowactivate", "--sync", std::to_string(w->context().wnd)});
    desktop_->XDoTool({"windowfocus", "--sync", std::to_string(w->context().wnd)});
    return w;
}

bool DesktopWindowTest::Mapped(xcb_window_t id)
{
    auto* reply = xcb_get_window_attributes_reply(peer_->connection(),
                                                  xcb_get_window_attributes(peer_->connection(), id), nullptr);
    if (reply == nullptr)
        return false;
    const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

void DesktopWindowTest::RunOnEventThread(const std::shared_ptr<lyr::window>& w, std::function<void()> call)
{
    static std::atomic<int> next{2000000};
    const int tag = next++;
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::string id = w->subscribe(
        [tag, call, done](const lyr::event& e) {
            if (e.internal_event.type == lyr::internal_event_type::user_emitted && e.internal_event.x == tag &&
                !done->load())
            {
                call();
                done->store(true);
            }
        },
        lyr::event_type::internal);
    w->emit_event(tag, 0);
    WaitUntil([&] { return done->load(); }, 10s);
    w->unsubscribe(id);
}

void DesktopWindowTest::PointTo(const std::shared_ptr<lyr::window>& w, int x, int y)
{
    ASSERT_TRUE(desktop_->XDoTool({"mousemove", "--sync", std::to_string(origin + x), std::to_string(origin + y)}));
    RunOnEventThread(w, [] {});
}

void DesktopWindowTest::Do(const std::shared_ptr<lyr::window>& w, const std::vector<std::string>& args)
{
    ASSERT_TRUE(desktop_->XDoTool(args));
    std::this_thread::sleep_for(50ms); // input from another client: give the server a moment
    RunOnEventThread(w, [] {});
}

std::uint32_t DesktopWindowTest::PixelAt(const std::shared_ptr<lyr::window>& w, int x, int y)
{
    XReadBack reader(desktop_->name());
    return reader.Pixel(w->context().wnd, x, y);
}

int DesktopWindowTest::CountColour(const std::shared_ptr<lyr::window>& w, lyr::rect area, std::uint32_t rgb)
{
    XReadBack reader(desktop_->name());
    int n = 0;
    for (const std::uint32_t p : reader.Pixels(w->context().wnd, area.left, area.top, area.width(), area.height()))
        n += p == rgb ? 1 : 0;
    return n;
}

std::vector<std::uint8_t> SolidPng(int width, int height, std::uint32_t rgb)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<std::uint8_t> out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(closure);
            v->insert(v->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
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
