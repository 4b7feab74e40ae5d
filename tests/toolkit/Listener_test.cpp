// The listener's event thread on a real Xvfb: events reach the registered window they belong
// to, each window's first event comes after exactly one window_created, unknown windows are
// dropped, the loop ends with its last window; and the framework's main loop.

#include "tests/support/Subprocess.h"
#include "tests/support/ToolkitDisplay.h"
#include "tests/support/XCursorImage.h"
#include "tests/support/XReadBack.h"
#include "toolkit/framework.h"
#include "toolkit/framework_lin_impl.h"
#include "toolkit/listener.h"
#include "toolkit/wm_tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

namespace
{

class Listener : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { display_ = new tqtest::ToolkitDisplay(); }

    void SetUp() override
    {
        ASSERT_TRUE(display_->ok());
        lyr::get_listener()->start(); // a previous test may have ended the loop
        peer_ = std::make_unique<tqtest::XReadBack>(display_->name());
        ASSERT_TRUE(peer_->ok());
    }

    // A client message from another client, as a window manager or a second program sends it
    // (the server marks it as sent: response type 33 | 0x80).
    void Send(xcb_window_t window, std::uint32_t word)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = XCB_ATOM_STRING;
        event.data.data32[0] = word;
        xcb_send_event(peer_->connection(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(peer_->connection());
    }

    static std::vector<tqtest::RecordingTarget::Entry> Toolkit(const std::shared_ptr<tqtest::RecordingTarget>& t)
    {
        std::vector<tqtest::RecordingTarget::Entry> out;
        for (const auto& e : t->entries())
            if (e.toolkit)
                out.push_back(e);
        return out;
    }

    static tqtest::ToolkitDisplay* display_;
    std::unique_ptr<tqtest::XReadBack> peer_;
};

tqtest::ToolkitDisplay* Listener::display_ = nullptr;

TEST_F(Listener, EventsReachTheirWindowAfterOneWindowCreated)
{
    auto first = std::make_shared<tqtest::RecordingTarget>();
    auto second = std::make_shared<tqtest::RecordingTarget>();
    const lyr::system_context a = display_->CreateWindow(100, 100, first);
    const lyr::system_context b = display_->CreateWindow(100, 100, second);

    // The first X event (the Expose CreateWindow waited for) came after exactly one
    // window_created; later events bring none.
    Send(a.wnd, 1);
    Send(a.wnd, 2);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return first->CountX(XCB_CLIENT_MESSAGE) == 2; }, 30s));
    const auto entries = first->entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_TRUE(entries[0].toolkit);
    EXPECT_EQ(entries[0].event.type, lyr::event_type::internal);
    EXPECT_EQ(entries[0].event.internal_event.type, lyr::internal_event_type::window_created);
    EXPECT_EQ(entries[0].event.internal_event.x, 0);
    EXPECT_FALSE(entries[1].toolkit);
    EXPECT_EQ(Toolkit(first).size(), 1u);
    EXPECT_EQ(entries.back().response_type, XCB_CLIENT_MESSAGE | 0x80) << "sent events are delivered too";
    EXPECT_EQ(second->CountX(XCB_CLIENT_MESSAGE), 0u);
    EXPECT_EQ(Toolkit(second).size(), 1u);

    // A window nobody registered (another client's, say): dropped. Registering an id twice
    // keeps the first window.
    const xcb_window_t stranger = xcb_generate_id(peer_->connection());
    xcb_create_window(peer_->connection(), XCB_COPY_FROM_PARENT, stranger, peer_->screen()->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, peer_->screen()->root_visual, 0, nullptr);
    auto intruder = std::make_shared<tqtest::RecordingTarget>();
    lyr::get_listener()->add_window(a.wnd, intruder);
    Send(stranger, 3);
    Send(a.wnd, 4);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return first->CountX(XCB_CLIENT_MESSAGE) == 3; }, 30s));
    EXPECT_TRUE(intruder->entries().empty());
    EXPECT_EQ(second->CountX(XCB_CLIENT_MESSAGE), 0u);

    lyr::get_listener()->delete_window(a.wnd);
    lyr::get_listener()->delete_window(b.wnd);
}

TEST_F(Listener, TheLoopEndsWithItsLastWindow)
{
    auto first = std::make_shared<tqtest::RecordingTarget>();
    auto last = std::make_shared<tqtest::RecordingTarget>();
    const lyr::system_context a = display_->CreateWindow(50, 50, first);
    const lyr::system_context b = display_->CreateWindow(50, 50, last);
    // Each window deletes itself on the event thread when asked, as a closing window does.
    for (const auto& [target, id] : {std::pair{first, a.wnd}, std::pair{last, b.wnd}})
    {
        target->set_on_x_event([id = id](xcb_generic_event_t& e) {
            if ((e.response_type & 0x7F) == XCB_CLIENT_MESSAGE)
                lyr::get_listener()->delete_window(id);
        });
    }
    Send(a.wnd, 1);
    ASSERT_TRUE(first->WaitForX(XCB_CLIENT_MESSAGE, 30s));
    Send(b.wnd, 1);
    ASSERT_TRUE(last->WaitForX(XCB_CLIENT_MESSAGE, 30s));
    EXPECT_EQ(first->CountX(XCB_CLIENT_MESSAGE), 1u);
    EXPECT_TRUE(tqtest::WaitUntil([] { return !lyr::get_listener()->running(); }, 30s))
        << "deleting the last window ends the loop";
    EXPECT_FALSE(lyr::get_listener()->broken());

    lyr::get_listener()->start();
    EXPECT_TRUE(lyr::get_listener()->running());
}

TEST_F(Listener, XHelpers)
{
    lyr::system_context& context = lyr::get_listener()->context();
    EXPECT_EQ(lyr::get_screen_size(context), (lyr::rect{0, 0, 1280, 720}));
    lyr::system_context none;
    EXPECT_EQ(lyr::get_screen_size(none), lyr::rect{});

    lyr::error error;
    EXPECT_TRUE(lyr::check_cookie(xcb_map_window_checked(context.connection, context.screen->root),
                                  context.connection, error, "x"));
    EXPECT_EQ(error.type, lyr::error_type::ok);
    EXPECT_FALSE(lyr::check_cookie(xcb_free_pixmap_checked(context.connection, 0x7ABCDEF), context.connection, error,
                                   "graphic::release()"));
    EXPECT_EQ(error.str(), "LYR error :: type: system_error, component: graphic::release(), message: error code: 4");

    // Cursors are read back from the server with the pointer over the window, each once the
    // listener's connection has had its requests handled.
    auto target = std::make_shared<tqtest::RecordingTarget>();
    lyr::system_context window = display_->CreateWindow(50, 50, target);
    xcb_warp_pointer(peer_->connection(), XCB_NONE, window.wnd, 0, 0, 0, 0, 25, 25);
    std::free(xcb_get_input_focus_reply(peer_->connection(), xcb_get_input_focus(peer_->connection()), nullptr));
    const auto cursor_now = [&] {
        std::free(xcb_get_input_focus_reply(window.connection, xcb_get_input_focus(window.connection), nullptr));
        return tqtest::CurrentCursor(display_->name());
    };
    const auto unset = cursor_now();
    ASSERT_FALSE(unset.empty());
    lyr::set_cursor(window, lyr::cursor::hand);
    const auto hand = cursor_now();
    EXPECT_NE(hand, unset);
    lyr::set_cursor(window, static_cast<lyr::cursor>(8)); // not a kind: left as it was
    EXPECT_EQ(cursor_now(), hand);
    lyr::set_cursor(none, lyr::cursor::arrow); // no window: nothing
    EXPECT_EQ(cursor_now(), hand);
    lyr::set_cursor(window, lyr::cursor::arrow);
    const auto arrow = cursor_now();
    EXPECT_NE(arrow, hand);
    EXPECT_NE(arrow, unset);
    EXPECT_FALSE(xcb_connection_has_error(context.connection));
    lyr::get_listener()->delete_window(window.wnd);
}

TEST(Framework, RunBlocksUntilStopAndKeepsItsOwnReference)
{
    EXPECT_FALSE(lyr::framework::started());
    EXPECT_EQ(lyr::framework::get_error().type, lyr::error_type::ok);

    // A stop before run (the main window closed before the program got there) is kept: the
    // next run returns at once, and only that one.
    lyr::framework::stop();
    std::atomic<bool> early_returned{false};
    std::thread early([&] {
        lyr::framework::run();
        early_returned = true;
    });
    const bool kept = tqtest::WaitUntil([&] { return early_returned.load(); }, 10s);
    if (!kept)
        lyr::framework::stop(); // the early stop was lost: end the loop it waits in
    early.join();
    EXPECT_TRUE(kept) << "a stop before run was lost";
    EXPECT_FALSE(lyr::framework::started());

    std::atomic<bool> returned{false};
    std::thread runner([&] {
        lyr::framework::run();
        returned = true;
    });
    ASSERT_TRUE(tqtest::WaitUntil([] { return lyr::framework::started(); }, 30s));
    lyr::framework::run(); // a loop exists: returns at once
    EXPECT_FALSE(returned);
    EXPECT_TRUE(lyr::framework::instance()->started());

    const auto stopped_at = std::chrono::steady_clock::now();
    lyr::framework::stop();
    EXPECT_FALSE(lyr::framework::started());
    runner.join();
    std::printf("run returned %.1f ms after stop\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopped_at).count());
    EXPECT_TRUE(returned);

    // A stop right after run began is never lost.
    for (int i = 0; i < 20; ++i)
    {
        std::thread quick([] { lyr::framework::run(); });
        while (!lyr::framework::started())
            std::this_thread::yield();
        lyr::framework::stop();
        quick.join();
    }

    // A second run of one loop object is refused.
    auto loop = std::make_shared<lyr::framework::framework_lin_impl>();
    std::thread owner([&] { loop->run(); });
    ASSERT_TRUE(tqtest::WaitUntil([&] { return loop->started(); }, 30s));
    loop->run();
    EXPECT_EQ(loop->get_error().type, lyr::error_type::already_started);
    EXPECT_EQ(loop->get_error().component, "framework_lin_impl::run()");
    loop->stop();
    owner.join();
    EXPECT_EQ(loop->get_error().type, lyr::error_type::ok) << "stop resets the error";
}

} // namespace
