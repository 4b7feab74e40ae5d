#include "tests/support/ControlWindow.h"

#include "toolkit/listener.h"

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace tqtest
{

DesktopDisplay& ControlWindow::Desktop()
{
    // Kept for the whole program: the toolkit's listener stays on the display it opened first.
    static auto* desktop = new DesktopDisplay();
    return *desktop;
}

void ControlWindow::SetUp()
{
    ASSERT_TRUE(Desktop().ok());
    lyr::get_listener()->start(); // a previous test may have ended the loop with its last window
}

void ControlWindow::TearDown()
{
    if (!window_)
        return;
    const xcb_window_t id = window_->context().wnd;
    if (id != 0)
    {
        auto w = window_;
        OnUi([w] { w->destroy(); });
        XPeer peer(Desktop().name());
        WaitUntil(
            [&] {
                auto* reply =
                    xcb_get_window_attributes_reply(peer.connection(), xcb_get_window_attributes(peer.connection(), id), nullptr);
                if (reply == nullptr)
                    return true;
                const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(reply);
                return !viewable;
            },
            10s);
    }
    window_.reset();
}

std::shared_ptr<lyr::window> ControlWindow::OpenWindow(int width, int height)
{
    auto w = std::make_shared<lyr::window>("window", nullptr);
    // No moving or resizing frame: a press beside the controls must stay a plain press.
    if (!w->init("Controls", {origin_x, origin_y, origin_x + width, origin_y + height}, lyr::window_style{}))
        return nullptr;
    window_ = w;
    const xcb_window_t id = w->context().wnd;
    XPeer peer(Desktop().name());
    WaitUntil(
        [&] {
            auto* reply =
                xcb_get_window_attributes_reply(peer.connection(), xcb_get_window_attributes(peer.connection(), id), nullptr);
            if (reply == nullptr)
                return false;
            const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(reply);
            return viewable;
        },
        10s);
    Desktop().XDoTool({"windowactivate", "--sync", std::to_string(id)});
    Desktop().XDoTool({"windowfocus", "--sync", std::to_string(id)});
    // The window manager may have placed the frame, not the window, at the asked place; wait
    // until the window's own origin is where the tests point.
    WaitUntil(
        [&] {
            auto* reply = xcb_translate_coordinates_reply(
                peer.connection(), xcb_translate_coordinates(peer.connection(), id, peer.root(), 0, 0), nullptr);
            if (reply == nullptr)
                return false;
            const bool placed = reply->dst_x == origin_x && reply->dst_y == origin_y;
            std::free(reply);
            return placed;
        },
        10s);
    return w;
}

void ControlWindow::OnUi(std::function<void()> call)
{
    static std::atomic<int> next{2000000};
    const int tag = next++;
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::string id = window_->subscribe(
        [tag, call, done](const lyr::event& e) {
            if (e.internal_event.type == lyr::internal_event_type::user_emitted && e.internal_event.x == tag &&
                !done->load())
            {
                call();
                done->store(true);
            }
        },
        lyr::event_type::internal);
    window_->emit_event(tag, 0);
    WaitUntil([&] { return done->load(); }, 10s);
    window_->unsubscribe(id);
}

void ControlWindow::PointTo(int x, int y)
{
    ASSERT_TRUE(Desktop().XDoTool({"mousemove", "--sync", std::to_string(origin_x + x), std::to_string(origin_y + y)}));
    OnUi([] {});
}

void ControlWindow::Do(const std::vector<std::string>& args)
{
    ASSERT_TRUE(Desktop().XDoTool(args));
    std::this_thread::sleep_for(50ms); // input from another client: give the server a moment
    OnUi([] {});
}

void ControlWindow::Click()
{
    std::this_thread::sleep_for(400ms);
    Do({"mousedown", "1"});
    Do({"mouseup", "1"});
    std::this_thread::sleep_for(400ms);
}

std::uint32_t ControlWindow::PixelAt(int x, int y)
{
    XReadBack reader(Desktop().name());
    return reader.Pixel(window_->context().wnd, x, y);
}

bool ControlWindow::WaitPixel(int x, int y, std::uint32_t rgb)
{
    return WaitUntil([&] { return PixelAt(x, y) == rgb; }, 10s);
}

} // namespace tqtest
