#pragma once

// A fixture for control tests on a real desktop: one Xvfb with openbox for the whole program,
// a top-level toolkit window at (100, 100) that has the input focus, real pointer and keys
// through xdotool (XTest), and the server's own pixels read back. Calls on a window and its
// controls are carried to the toolkit's event thread, where they belong.
//
// Header-only; the test's thread calls everything here.

#include "tests/support/DesktopDisplay.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"
#include "toolkit/listener.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tqtest
{

class ControlDesk : public ::testing::Test
{
protected:
    static constexpr int origin = 100;

    static void SetUpTestSuite()
    {
        // One desktop for the program: the listener keeps the display it opened first.
        if (desktop() == nullptr)
            desktop() = new DesktopDisplay();
    }

    void SetUp() override
    {
        ASSERT_TRUE(desktop()->ok());
        lyr::get_listener()->start(); // a previous test may have ended the loop with its last window
        peer_ = std::make_unique<XPeer>(desktop()->name());
        ASSERT_TRUE(peer_->ok());
    }

    void TearDown() override
    {
        for (auto& w : windows_)
        {
            const xcb_window_t id = w->context().wnd;
            if (id == 0)
                continue;
            RunOnEventThread(w, [w] { w->destroy(); });
            WaitUntil([&] { return !Mapped(id); }, std::chrono::seconds(10));
        }
        windows_.clear();
    }

    // Closes every window of the test and starts the listener's loop again, which ends with
    // the last window: for tests that open a fresh window per case.
    void CloseAll()
    {
        TearDown();
        lyr::get_listener()->start();
    }

    static DesktopDisplay*& desktop()
    {
        static DesktopDisplay* shared = nullptr;
        return shared;
    }

    // A window of width x height at (origin, origin), mapped, active and focused.
    std::shared_ptr<lyr::window> OpenFocused(int width = 600, int height = 400, std::string_view theme_name = "window",
                                             std::shared_ptr<lyr::i_theme> theme = {})
    {
        auto w = std::make_shared<lyr::window>(theme_name, std::move(theme));
        if (!w->init("Probe", {origin, origin, origin + width, origin + height}, lyr::frame))
            return nullptr;
        windows_.push_back(w);
        const xcb_window_t id = w->context().wnd;
        WaitUntil([&] { return Mapped(id); }, std::chrono::seconds(10));
        desktop()->XDoTool({"windowactivate", "--sync", std::to_string(id)});
        desktop()->XDoTool({"windowfocus", "--sync", std::to_string(id)});
        return w;
    }

    bool Mapped(xcb_window_t id)
    {
        auto* reply = xcb_get_window_attributes_reply(peer_->connection(),
                                                      xcb_get_window_attributes(peer_->connection(), id), nullptr);
        if (reply == nullptr)
            return false;
        const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    // Runs `call` on the event thread (carried there by a user event) and waits for it.
    void RunOnEventThread(const std::shared_ptr<lyr::window>& w, std::function<void()> call)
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
        if (!WaitUntil([&] { return done->load(); }, std::chrono::seconds(10)))
            ADD_FAILURE() << "the event thread did not run the call (is the listener's loop running?)";
        w->unsubscribe(id);
    }

    template <class T>
    T OnEventThread(const std::shared_ptr<lyr::window>& w, std::function<T()> read)
    {
        T value{};
        RunOnEventThread(w, [&] { value = read(); });
        return value;
    }

    // Moves the pointer to window coordinates and waits until the window has handled it.
    void PointTo(const std::shared_ptr<lyr::window>& w, int x, int y)
    {
        ASSERT_TRUE(desktop()->XDoTool({"mousemove", "--sync", std::to_string(origin + x), std::to_string(origin + y)}));
        RunOnEventThread(w, [] {});
    }

    // Runs xdotool and lets the window handle what it sent.
    void Do(const std::shared_ptr<lyr::window>& w, const std::vector<std::string>& args)
    {
        ASSERT_TRUE(desktop()->XDoTool(args));
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // input from another client: a moment
        RunOnEventThread(w, [] {});
    }

    std::uint32_t PixelAt(const std::shared_ptr<lyr::window>& w, int x, int y)
    {
        XReadBack reader(desktop()->name());
        return reader.Pixel(w->context().wnd, x, y);
    }

    // Waits until the server shows `color` at (x, y) of the window.
    ::testing::AssertionResult PixelBecomes(const std::shared_ptr<lyr::window>& w, int x, int y, std::uint32_t color)
    {
        std::uint32_t seen = 0;
        if (WaitUntil([&] { return (seen = PixelAt(w, x, y)) == color; }, std::chrono::seconds(10)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << ColorName(seen) << ", not "
                                             << ColorName(color);
    }

    std::unique_ptr<XPeer> peer_;
    std::vector<std::shared_ptr<lyr::window>> windows_;
};

} // namespace tqtest
