// The window object on a 1920 x 1080 Xvfb managed by openbox: where it lands, the properties
// desktop tools read, the close path with its callback run once, user events and redraws
// posted from many threads, and the frame states the window manager is asked for.

#include "tests/support/DesktopWindowTest.h"
#include "tests/support/ProbeControl.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XReadBack.h"
#include "toolkit/button.h"
#include "toolkit/graphic.h"
#include "toolkit/image.h"
#include "toolkit/listener.h"
#include "toolkit/path_tools.h"
#include "toolkit/text.h"
#include "toolkit/tooltip.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace
{

using Window = tqtest::DesktopWindowTest;

// With -1 for left and top, the other two numbers act as width and height, not as right and
// bottom. On the 1920 x 1080 screen a 600 x 400 window gets left (1920 - 600) / 2 = 660 and top
// (1080 - 400) / 2 = 340, so right is 1260 and bottom 740.
TEST_F(Window, CentredWindowLandsInTheMiddleOfTheScreenWithoutFrame)
{
    const auto w = Open({-1, -1, 600, 400});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->position(), (lyr::rect{660, 340, 1260, 740}));
    int x = 0, y = 0, width = 0, height = 0;
    // position() is the toolkit's own record and is right at once. The server's geometry depends
    // on when the window manager has placed the window, so it is polled. Width and height come
    // from the same reply that satisfied the wait.
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return peer_->Geometry(w->context().wnd, x, y, width, height) && x == 660 && y == 340; }, 10s))
        << x << "," << y;
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 400);
    // The Motif hints are five words: flags, functions, decorations, input mode and status. Flag
    // value 2 says that the decorations word counts, and that word is 0, which asks the window
    // manager for no frame.
    EXPECT_EQ(peer_->Property32(w->context().wnd, "_MOTIF_WM_HINTS"), (std::vector<std::uint32_t>{2, 0, 0, 0, 0}));
}

TEST_F(Window, CarriesWhatDesktopToolsReadAndIsFoundByItsPid)
{
    const auto w = Open({100, 100, 500, 300});
    ASSERT_TRUE(w);
    const xcb_window_t id = w->context().wnd;
    EXPECT_EQ(peer_->Property32(id, "_NET_WM_PID"), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())}));
    char host[256] = {};
    // The size passed is one less than the buffer, so the last byte stays zero and host is
    // terminated even if the name is cut.
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    const auto machine = peer_->Property(id, "WM_CLIENT_MACHINE");
    EXPECT_EQ(std::string(machine.begin(), machine.end()), host);
    const auto wm_class = peer_->Property(id, "WM_CLASS");
    // WM_CLASS holds two strings, each ended by a zero byte. The explicit length keeps both: 8 + 1
    // for the first and 10 + 1 for the second make 20. Without it the std::string would stop at
    // the first zero.
    EXPECT_EQ(std::string(wm_class.begin(), wm_class.end()), std::string("tqclient\0Tessellink\0", 20));
    xcb_atom_t type = 0;
    // The type is fetched along with the value because desktop tools read _NET_WM_NAME as
    // UTF8_STRING; the right bytes under another type would not do.
    const auto name = peer_->Property(id, "_NET_WM_NAME", &type);
    EXPECT_EQ(std::string(name.begin(), name.end()), "Probe");
    EXPECT_EQ(type, peer_->Atom("UTF8_STRING"));
    const auto icccm_name = peer_->Property(id, "WM_NAME");
    EXPECT_EQ(std::string(icccm_name.begin(), icccm_name.end()), "Probe");
    EXPECT_EQ(peer_->Property32(id, "WM_PROTOCOLS"), (std::vector<std::uint32_t>{peer_->Atom("WM_DELETE_WINDOW")}));

    tqtest::TempDir dir;
    tqtest::Subprocess::Options options;
    // The child process has to look at the private display of this test, not at whatever DISPLAY
    // the test run inherited.
    options.env["DISPLAY"] = desktop_->name();
    options.stdout_path = dir.file("found");
    tqtest::Subprocess search({"xdotool", "search", "--pid", std::to_string(::getpid())}, options);
    ASSERT_EQ(search.ExitCode(30s), 0);
    // xdotool prints the ids it found in decimal, so the id is searched for as decimal text. Other
    // windows of this process may be listed too, hence a search and not an equality.
    EXPECT_NE(tqtest::ReadFile(dir.file("found")).find(std::to_string(id)), std::string::npos);
}

// Runs the close three ways: by destroy(), by the window manager's request, and by both together.
// The close callback must count 1 in each case, while the control callback is consulted for
// destroy() alone, giving 1, 0 and 1 for the three cases.
TEST_F(Window, ClosesThroughItsCloseCallbackExactlyOnce)
{
    struct Case
    {
        const char* name;
        bool own_destroy;
        bool manager_request;
    };
    for (const Case c : {Case{"destroy", true, false}, Case{"manager's delete request", false, true},
                         Case{"both at once", true, true}})
    {
        SCOPED_TRACE(c.name);
        // The callbacks take this counter and asked by reference, so the window must have let go
        // of them before the iteration ends; see the clean-up at the bottom of the loop.
        std::atomic<int> closed{0};
        auto w = Open({10, 10, 300, 200}, lyr::frame, [&] { ++closed; });
        ASSERT_TRUE(w);
        // Keeps the event loop going once the probe window is gone, so a marker can follow
        // every delete message queued for it.
        const auto witness = Open({400, 10, 500, 100});
        ASSERT_TRUE(witness);
        auto probe = std::make_shared<tqtest::ProbeControl>();
        RunOnEventThread(w, [&] { w->add_control(probe, {50, 50, 100, 100}); });
        // The window manager's request is not put to the control callback.
        std::atomic<int> asked{0};
        RunOnEventThread(w, [&] {
            w->set_control_callback([&](lyr::window_control, std::string&, bool&) { ++asked; });
        });
        // Kept apart from the window object, because the last check asks the server about this id
        // after the window has given up its X window.
        const xcb_window_t id = w->context().wnd;
        // Both at once: the manager's request and our own delete message are queued together.
        RunOnEventThread(w, [&] {
            // Both requests go out from one call on the event thread. The loop cannot handle the
            // first before the second has been sent, which is what makes the third case a real
            // double close.
            if (c.manager_request)
                peer_->SendDeleteRequest(id);
            if (c.own_destroy)
                w->destroy();
        });
        // Two conditions, since the callback having run does not by itself show that the X window
        // has been released.
        ASSERT_TRUE(tqtest::WaitUntil([&] { return closed.load() > 0 && !w->has_x_window(); }, 10s));
        // Both delete messages reached the server before this marker was sent (the manager's
        // request is sent with a round trip), so the second one has been handled when it runs.
        ASSERT_TRUE(RunOnEventThread(witness, [] {}));
        EXPECT_EQ(closed.load(), 1);
        // destroy() puts the question to the control callback and the manager's request does not.
        // With both at once the answer is therefore 1, not 2.
        EXPECT_EQ(asked.load(), c.own_destroy ? 1 : 0);
        EXPECT_TRUE(tqtest::WaitUntil([&] { return !Mapped(id); }, 10s));
        CloseAll();
        // asked is declared after w and would be destroyed before it. Dropping the handle here
        // keeps the control callback, which refers to asked, from outliving it through w.
        w.reset();
    }
}

// Setting go_on to false in the control callback must stop destroy() before anything is sent: the
// window stays mapped, keeps its controls and its close callback does not run.
TEST_F(Window, ControlCallbackCanRefuseTheClose)
{
    // The counter is shared with the close callback by value, so it is still valid if the window
    // is closed after this body has returned.
    auto closed = std::make_shared<std::atomic<int>>(0);
    const auto w = Open({10, 10, 300, 200}, lyr::frame, [closed] { ++*closed; });
    ASSERT_TRUE(w);
    auto probe = std::make_shared<tqtest::ProbeControl>();
    RunOnEventThread(w, [&] {
        w->add_control(probe, {50, 50, 100, 100});
        // The callback gets the kind of request, its name as text and a flag that it may clear. It
        // refuses just the pair of close and "close", and leaves other requests to go on.
        w->set_control_callback([](lyr::window_control what, std::string& text, bool& go_on) {
            if (what == lyr::window_control::close && text == "close")
                go_on = false;
        });
        w->destroy();
    });
    // A delete message destroy() had sent would come before this marker and close the window.
    EXPECT_TRUE(RunOnEventThread(w, [] {}));
    EXPECT_EQ(closed->load(), 0);
    EXPECT_NE(w->context().wnd, 0u);
    EXPECT_TRUE(Mapped(w->context().wnd));
    // Six caption buttons, each with its tooltip, and the probe.
    EXPECT_EQ(w->controls().size(), 13u);
    // The refusing callback has to go, or it would turn down a later destroy() of this window as
    // well.
    RunOnEventThread(w, [&] { w->set_control_callback({}); });
}

// Four threads each send 1000 events carrying their own number in x and a running count in y. The
// receiver sorts them by x, so order is checked within a thread; how the threads interleave is
// left open.
TEST_F(Window, UserEventsFromManyThreadsAllArriveInOrderPerThread)
{
    const auto w = Open({10, 10, 300, 200});
    ASSERT_TRUE(w);
    constexpr int threads = 4;
    constexpr int per_thread = 1000;
    std::mutex mutex;
    std::vector<std::vector<int>> seen(threads);
    std::atomic<std::thread::id> receiver_thread{};
    std::atomic<bool> off_thread{false};
    w->subscribe(
        [&](const lyr::event& e) {
            // The bound on x also protects the index into seen below: an event with x of 4 or more
            // has no row there.
            if (e.internal_event.type != lyr::internal_event_type::user_emitted || e.internal_event.x >= threads)
                return;
            // A default-constructed thread id stands for no thread, so the first event stores its
            // thread and later ones are compared with it. The flag is set if a callback ever ran
            // on a second thread.
            if (receiver_thread.load() == std::thread::id{})
                receiver_thread.store(std::this_thread::get_id());
            else if (receiver_thread.load() != std::this_thread::get_id())
                off_thread.store(true);
            // The callback appends on the event thread while the test thread reads the same
            // vectors in its polling loop.
            std::lock_guard lock(mutex);
            seen[static_cast<std::size_t>(e.internal_event.x)].push_back(e.internal_event.y);
        },
        lyr::event_type::internal);
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            // The thread number is captured by value, as the loop variable moves on while the
            // threads run.
            for (int i = 0; i < per_thread; ++i)
            {
                w->emit_event(t, i);
                // Redraws are mixed in to compete with the events. Of the 1000 rounds, 20 ask for
                // one: 0, 100, 200 and so on pass true, 50, 150 and so on pass false.
                if (i % 50 == 0)
                    w->redraw({0, 0, 20, 20}, i % 100 == 0);
            }
        });
    // After the joins each emit_event() call has returned, but the events may still be on their
    // way to the event thread, so the wait below is needed as well.
    for (auto& s : senders)
        s.join();
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            // The lock is taken anew for each poll and released between polls; holding it over the
            // whole wait would block the receiver that has to fill the vectors.
            std::lock_guard lock(mutex);
            for (const auto& s : seen)
                if (s.size() < per_thread)
                    return false;
            return true;
        },
        60s));
    std::lock_guard lock(mutex);
    for (int t = 0; t < threads; ++t)
    {
        // The wait above ends at 1000 or more per thread. The exact size catches duplicates, and
        // the comparison of entry i with i catches a lost or reordered event.
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(per_thread));
        for (int i = 0; i < per_thread; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    EXPECT_NE(receiver_thread.load(), std::this_thread::get_id());
    EXPECT_FALSE(off_thread.load());
}

// A window that was never initialised has no X window to send to. Its events must be dropped, not
// kept for later, and the subscriber must not be called directly either.
TEST_F(Window, EmitAndRedrawWithoutAnXWindowAreDropped)
{
    // An open window whose event thread shows that anything sent before has been handled.
    const auto witness = Open({10, 10, 300, 200});
    ASSERT_TRUE(witness);
    auto w = std::make_shared<lyr::window>("window", nullptr);
    std::atomic<int> got{0};
    w->subscribe([&](const lyr::event&) { ++got; }, static_cast<lyr::event_type>(15));
    w->emit_event(1, 2);
    w->redraw({0, 0, 10, 10}, true);
    ASSERT_TRUE(RunOnEventThread(witness, [] {}));
    EXPECT_EQ(got.load(), 0);
}

// Redraw requests are checked by counting the probe's draws, in three steps: one request that must
// reach it, one made while drawing is disabled that must not, and a return to the enabled state.
TEST_F(Window, RedrawAsksTheServerForExposeClampedAtTheOrigin)
{
    const auto w = Open({10, 10, 300, 200});
    ASSERT_TRUE(w);
    auto probe = std::make_shared<tqtest::ProbeControl>();
    RunOnEventThread(w, [&] { w->add_control(probe, {0, 0, 25, 25}); });
    ASSERT_TRUE(tqtest::WaitUntil([&] { return probe->draws.load() > 0; }, 10s));
    // Taken after the first paint has been seen. Counting from zero would let the window's initial
    // paint pass for the answer to the request below.
    const int before = probe->draws.load();
    // {-10, -10, 20, 20} becomes {0, 0, 30, 30}, which reaches the probe.
    w->redraw({-10, -10, 20, 20}, false);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return probe->draws.load() > before; }, 10s));
    // Drawing disabled: requests are dropped.
    RunOnEventThread(w, [&] { w->disable_draw(); });
    // Read after drawing was disabled on the event thread, so a paint from the earlier request
    // that was handled before then is already in the number.
    const int now = probe->draws.load();
    w->redraw({0, 0, 30, 30}, false);
    RunOnEventThread(w, [] {}); // the event thread has passed anything sent before
    EXPECT_EQ(probe->draws.load(), now);
    RunOnEventThread(w, [&] { w->enable_draw(); });
}

TEST_F(Window, ExpandNormalAndMinimizeAskTheWindowManagerAndItObeys)
{
    const auto w = Open({100, 100, 700, 500});
    ASSERT_TRUE(w);
    const xcb_window_t id = w->context().wnd;
    const auto has_state = [&](const std::string& s) {
        const auto states = peer_->States(id);
        return std::find(states.begin(), states.end(), s) != states.end();
    };

    RunOnEventThread(w, [&] { w->expand(); });
    // The state is the window's own record and changes with the call, before the window manager
    // has answered. What the manager did with the request is read from the server further down.
    EXPECT_EQ(w->state(), lyr::window_state::maximized);
    ASSERT_TRUE(peer_->WaitForRootMessage(id, "_NET_WM_STATE", 10s));
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return has_state("_NET_WM_STATE_MAXIMIZED_VERT") && has_state("_NET_WM_STATE_MAXIMIZED_HORZ"); }, 10s));
    // Gathers the action and the first property of each state message sent for this window. Action
    // 1 means add. The comparison is exact: the two directions are asked for in two messages,
    // vertical first, and nothing else is sent.
    std::vector<std::pair<std::uint32_t, std::string>> asked;
    for (const auto& m : peer_->RootMessages())
        if (m.window == id && m.type == peer_->Atom("_NET_WM_STATE"))
            asked.emplace_back(m.data.data32[0], peer_->AtomName(m.data.data32[1]));
    EXPECT_EQ(asked, (std::vector<std::pair<std::uint32_t, std::string>>{{1, "_NET_WM_STATE_MAXIMIZED_VERT"},
                                                                          {1, "_NET_WM_STATE_MAXIMIZED_HORZ"}}));

    RunOnEventThread(w, [&] { w->normal(); });
    EXPECT_EQ(w->state(), lyr::window_state::normal);
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return !has_state("_NET_WM_STATE_MAXIMIZED_VERT") && !has_state("_NET_WM_STATE_MAXIMIZED_HORZ"); }, 10s));
    int x = 0, y = 0, width = 0, height = 0;
    // The window was opened at {100, 100, 700, 500}, so going back to normal must restore 700 -
    // 100 = 600 by 500 - 100 = 400. The position is not checked.
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return peer_->Geometry(id, x, y, width, height) && width == 600 && height == 400; }, 10s))
        << width << "x" << height;

    // minimize() on a minimized window neither asks the callback nor sends anything.
    std::atomic<int> asked_minimize{0};
    // Both calls run in one visit to the event thread, so the second meets a window that is
    // minimized by its own record, whether or not the manager has reacted. The callback leaves the
    // flag alone, which lets the first call go on.
    RunOnEventThread(w, [&] {
        w->set_control_callback([&](lyr::window_control what, std::string& text, bool&) {
            if (what == lyr::window_control::state && text == "minimize")
                ++asked_minimize;
        });
        w->minimize();
        w->minimize();
    });
    EXPECT_EQ(asked_minimize.load(), 1);
    EXPECT_EQ(w->state(), lyr::window_state::minimized);
    // Minimizing goes by WM_CHANGE_STATE, a message of its own kind, and not by _NET_WM_STATE as
    // expanding does. The manager reports the result through the hidden state.
    ASSERT_TRUE(peer_->WaitForRootMessage(id, "WM_CHANGE_STATE", 10s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return has_state("_NET_WM_STATE_HIDDEN"); }, 10s));
    // The callback refers to a counter on this function's stack, so it is removed before the
    // function returns.
    RunOnEventThread(w, [&] { w->set_control_callback({}); });
}

// The style is the normal frame with the title bit taken out. The same expand() call that
// maximizes a titled window must then ask for full screen.
TEST_F(Window, WindowWithoutTitleGoesFullScreenOnExpand)
{
    const auto w = Open({100, 100, 700, 500}, static_cast<lyr::window_style>(lyr::frame & ~lyr::title_showed));
    ASSERT_TRUE(w);
    const xcb_window_t id = w->context().wnd;
    RunOnEventThread(w, [&] { w->expand(); });
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            const auto states = peer_->States(id);
            return std::find(states.begin(), states.end(), "_NET_WM_STATE_FULLSCREEN") != states.end();
        },
        10s));
}

// The -1 origin works for set_position() as it does on opening, with the new size in the other two
// numbers: (1920 - 400) / 2 = 760 and (1080 - 300) / 2 = 390, hence {760, 390, 1160, 690}.
TEST_F(Window, SetPositionCentresOnTheScreen)
{
    const auto w = Open({10, 10, 200, 100});
    ASSERT_TRUE(w);
    RunOnEventThread(w, [&] { w->set_position({-1, -1, 400, 300}); });
    EXPECT_EQ(w->position(), (lyr::rect{760, 390, 1160, 690}));
    int x = 0, y = 0, width = 0, height = 0;
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return peer_->Geometry(w->context().wnd, x, y, width, height) && x == 760 && y == 390; }, 10s))
        << x << "," << y;
}

} // namespace

namespace
{

// Real pointer and keyboard input through xdotool (XTest) into a window at (100, 100).
class WindowInput : public Window
{
protected:
    // Creates a probe and adds it on the event thread, at a rectangle in window coordinates. With
    // focusing false the probe is one that Tab passes over. The returned pointer lets the test
    // read what the probe recorded.
    std::shared_ptr<tqtest::ProbeControl> Add(const std::shared_ptr<lyr::window>& w, lyr::rect r, bool focusing = true)
    {
        auto probe = std::make_shared<tqtest::ProbeControl>(focusing);
        RunOnEventThread(w, [&] { w->add_control(probe, r); });
        return probe;
    }
};

using M = lyr::mouse_event_type;

// The lists are compared whole after each pointer step, so a surplus or missing event fails at the
// step that caused it.
TEST_F(WindowInput, HoverEntersAndLeavesAndTheCaptionZoneBelongsToNoControl)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    // The pointer is parked outside all four rectangles before the controls exist, so the first
    // enter comes from the move to (100, 100) below.
    PointTo(w, 20, 300);
    const auto a = Add(w, {50, 50, 150, 150});
    const auto b = Add(w, {160, 50, 260, 150});
    const auto top = Add(w, {300, 0, 400, 60});
    const auto corner = Add(w, {560, 0, 600, 60});

    PointTo(w, 100, 100);
    EXPECT_EQ(a->mouse(), (std::vector<M>{M::enter}));
    PointTo(w, 101, 101);
    EXPECT_EQ(a->mouse(), (std::vector<M>{M::enter, M::move}));
    // Straight onto the next control: a leave for the first, only an enter for the second.
    PointTo(w, 200, 100);
    EXPECT_EQ(a->mouse(), (std::vector<M>{M::enter, M::move, M::leave}));
    EXPECT_EQ(b->mouse(), (std::vector<M>{M::enter}));

    // The top rows and the top-right corner are the frame's: no control is hovered there.
    PointTo(w, 350, 3);
    // (350, 3) lies inside the rectangle of top, yet b gets its leave and top gets nothing.
    // Further down, (350, 30) hits the same control and does enter it, so the row decides and not
    // the control.
    EXPECT_EQ(b->mouse(), (std::vector<M>{M::enter, M::leave}));
    EXPECT_TRUE(top->mouse().empty());
    // Three pixels from the right edge of the 600-pixel window and within corner, but in the part
    // that belongs to the frame.
    PointTo(w, 597, 20);
    EXPECT_TRUE(corner->mouse().empty());
    PointTo(w, 350, 30);
    EXPECT_EQ(top->mouse(), (std::vector<M>{M::enter}));
}

// Covers a control that appears under a resting pointer. As no motion came, the window does not
// yet count it as hovered, and the first press is spent on that: the control sees enter and
// left_up, but no left_down and no focus.
TEST_F(WindowInput, FirstPressOverAControlOnlyHoversItAndTheNextFocusesIt)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 100, 100);
    const auto probe = Add(w, {50, 50, 150, 150}); // under the pointer, which has not moved since
    // The press only hovers the control; its release then reaches it as any later event does.
    Do(w, {"click", "1"});
    EXPECT_EQ(probe->mouse(), (std::vector<M>{M::enter, M::left_up}));
    EXPECT_FALSE(probe->focused());
    std::this_thread::sleep_for(400ms); // not a double click
    Do(w, {"click", "1"});
    // The second click is delivered in full because the control is hovered by now. It is the press
    // that brings the focus, and the focus event arrives once.
    EXPECT_EQ(probe->mouse(), (std::vector<M>{M::enter, M::left_up, M::left_down, M::left_up}));
    EXPECT_TRUE(probe->focused());
    EXPECT_EQ(probe->count(lyr::internal_event_type::set_focus), 1u);
}

TEST_F(WindowInput, QuickSecondClickIsOneDoubleClick)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    const auto probe = Add(w, {50, 50, 150, 150});
    PointTo(w, 20, 20); // beside the control first: the move onto it is a real one
    PointTo(w, 100, 100);
    // Entered (by the pointer coming in, and maybe moved over by its motion as well).
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !probe->mouse().empty(); }, 10s));
    EXPECT_EQ(probe->mouse().front(), M::enter);
    // Drops the hover events, whose number may vary, so that the comparison below can list the
    // click events exactly.
    probe->clear();
    std::this_thread::sleep_for(400ms);
    // The 60 ms delay keeps the second press well inside the 200 ms limit. The sequence is then:
    // press gives left_down, release gives left_up, second press gives nothing, second release
    // gives left_double.
    Do(w, {"click", "--repeat", "2", "--delay", "60", "1"});
    // The second press, within 200 ms of the release, is swallowed; its release is the double.
    EXPECT_EQ(probe->mouse(), (std::vector<M>{M::left_down, M::left_up, M::left_double}));
}

// Tab moves through the controls in the order they were added, leaves out the one that takes no
// focus and starts again after the last. The second half checks which keys the focused control
// receives and in what form.
TEST_F(WindowInput, TabCyclesTheFocusAndKeysGoToTheFocusedControl)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    const auto first = Add(w, {10, 50, 60, 100});
    // Sits between first and second in the list, so a Tab that did not check for focusing would
    // stop here on the second press.
    const auto skipped = Add(w, {70, 50, 120, 100}, false);
    const auto second = Add(w, {130, 50, 180, 100});
    const auto third = Add(w, {190, 50, 240, 100});
    const auto focus = [&] {
        return std::vector<bool>{first->focused(), skipped->focused(), second->focused(), third->focused()};
    };
    Do(w, {"key", "Tab"});
    EXPECT_EQ(focus(), (std::vector<bool>{true, false, false, false}));
    Do(w, {"key", "Tab"});
    EXPECT_EQ(focus(), (std::vector<bool>{false, false, true, false}));
    Do(w, {"key", "Tab"});
    EXPECT_EQ(focus(), (std::vector<bool>{false, false, false, true}));
    // Fourth press with three focusing controls: the focus wraps from third back to first.
    Do(w, {"key", "Tab"});
    EXPECT_EQ(focus(), (std::vector<bool>{true, false, false, false}));

    // Typed text, then Enter executes the focused control, Ctrl+Enter is a key of its own.
    first->clear();
    second->clear();
    Do(w, {"type", "a"});
    Do(w, {"key", "Return"});
    Do(w, {"key", "ctrl+Return"});
    std::vector<lyr::keyboard_event> keys;
    for (const auto& e : first->events())
        if (e.type == lyr::event_type::keyboard)
            keys.push_back(e.keyboard_event);
    // Guards the index below. The list has to hold more than the typed letter, since Ctrl+Return
    // adds at least one keyboard event.
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0].type, lyr::keyboard_event_type::key);
    EXPECT_EQ(std::string(keys[0].key, keys[0].key_size), "a");
    // Plain Return arrives as an internal event and not as a key. The count of 1 also shows that
    // Ctrl+Return did not execute the control a second time.
    EXPECT_EQ(first->count(lyr::internal_event_type::execute_focused), 1u);
    bool ctrl_enter = false;
    // In a down event key[0] carries a keycode, not text. Ctrl+Return shows up as keycode 36 with
    // one of the two control keys, 37 or 105, in modifier.
    for (const auto& k : keys)
        ctrl_enter |= k.type == lyr::keyboard_event_type::down && static_cast<std::uint8_t>(k.key[0]) == 36 &&
                      (k.modifier == 37 || k.modifier == 105);
    EXPECT_TRUE(ctrl_enter);
    for (const auto& e : second->events())
        EXPECT_NE(e.type, lyr::event_type::keyboard) << "keys reach the focused control only";
}

// The same physical key is pressed twice, with Num Lock off and on. First it arrives as a down
// event with keycode 79 in key[0], then as a key event whose text is "7".
TEST_F(WindowInput, KeypadGivesDigitsOnlyWithNumLockOn)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    const auto probe = Add(w, {10, 50, 60, 100});
    Do(w, {"key", "Tab"});
    ASSERT_TRUE(probe->focused());
    // Walks the whole log and keeps the last keyboard event that is not a release, because the
    // release following a press would otherwise hide it. With no such event the result is a zeroed
    // structure.
    const auto last_key = [&] {
        lyr::keyboard_event last{};
        for (const auto& e : probe->events())
            if (e.type == lyr::event_type::keyboard && e.keyboard_event.type != lyr::keyboard_event_type::up)
                last = e.keyboard_event;
        return last;
    };
    Do(w, {"key", "79"}); // keypad 7, Num Lock off
    EXPECT_EQ(last_key().type, lyr::keyboard_event_type::down);
    EXPECT_EQ(static_cast<std::uint8_t>(last_key().key[0]), 79);
    Do(w, {"key", "Num_Lock"});
    Do(w, {"key", "79"});
    EXPECT_EQ(last_key().type, lyr::keyboard_event_type::key);
    EXPECT_EQ(std::string(last_key().key, last_key().key_size), "7");
    Do(w, {"key", "Num_Lock"}); // leave the server as found
}

// A press on bare window area must put the window into its moving mode and the next motion must
// hand the move to the window manager. A press on a control that takes the mouse must do neither.
TEST_F(WindowInput, DragInTheWindowAsksTheManagerToMoveIt)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    const xcb_window_t id = w->context().wnd;
    const auto caption_button_like = Add(w, {500, 0, 560, 28});
    PointTo(w, 300, 200);
    ASSERT_TRUE(desktop_->XDoTool({"mousedown", "1"}));
    // Starts at a value that is neither of the two modes expected here, so a read that did not
    // take place cannot pass for a result.
    int mode = -1;
    // The press reaches the window only once the window manager has let its click grab go,
    // which a busy machine can make later than our own question to the event thread.
    tqtest::WaitUntil(
        [&] {
            RunOnEventThread(w, [&] { mode = w->moving_mode(); });
            return mode == 1;
        },
        10s);
    // The result of the wait is not used; the mode is checked here instead, so a failure prints
    // the value last seen.
    EXPECT_EQ(mode, 1);
    // The pointer is moved in screen coordinates, with origin as the window's offset. The press
    // was at (300, 200) in the window, so this is a drag of 20 by 10 pixels, the motion that
    // triggers the request.
    ASSERT_TRUE(desktop_->XDoTool({"mousemove", "--sync", std::to_string(origin + 320), std::to_string(origin + 210)}));
    ASSERT_TRUE(peer_->WaitForRootMessage(id, "_NET_WM_MOVERESIZE", 10s));
    ASSERT_TRUE(desktop_->XDoTool({"mouseup", "1"}));
    // Checks each move request for this window, should there be more than one. After the two root
    // coordinates in words 0 and 1 come the direction and the button.
    for (const auto& m : peer_->RootMessages())
        if (m.window == id && m.type == peer_->Atom("_NET_WM_MOVERESIZE"))
        {
            EXPECT_EQ(m.data.data32[2], 8u); // move
            EXPECT_EQ(m.data.data32[3], 1u); // button 1
        }
    // The next press must reach the control, not a move the manager started late.
    ASSERT_TRUE(peer_->EndMoveResize(id, 10s));
    // A press on a control that takes the mouse never starts a move.
    std::this_thread::sleep_for(400ms); // not the second half of a double click
    RunOnEventThread(w, [] {});
    // The middle of the control at {500, 0, 560, 28}. Its log is emptied next, so a left_down
    // found there belongs to the coming press.
    PointTo(w, 530, 14);
    caption_button_like->clear();
    ASSERT_TRUE(desktop_->XDoTool({"mousedown", "1"}));
    // Read once the press has reached the control: before, the mode is 0 whatever it decides.
    int over_control = -1;
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            const auto got = caption_button_like->mouse();
            return std::find(got.begin(), got.end(), M::left_down) != got.end();
        },
        10s));
    // The mode is read while the button is still held, as releasing it could end a move and hide
    // that one had begun.
    RunOnEventThread(w, [&] { over_control = w->moving_mode(); });
    ASSERT_TRUE(desktop_->XDoTool({"mouseup", "1"}));
    EXPECT_EQ(over_control, 0);
}

} // namespace

namespace
{

// One colour per theme value, so a pixel names the state the button is drawn in.
constexpr const char* button_theme = R"({"controls": [
  {"type": "button", "focusing": 1, "border_width": 2, "round": 0,
   "border": "#010101", "hover_border": "#020202", "focused_border": "#030303",
   "calm": "#104010", "active": "#401010", "disabled": "#101040", "text": "#ffffff", "anchor": "#ffff00",
   "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "window", "background": "#000000", "border_width": 0}
], "images": []})";

// Base for the control tests below as well: ImageControl is another name for it, and StaticText
// and Tooltip derive from it. They inherit the pointer and keyboard helpers and add themes and
// builders of their own.
class Button : public WindowInput
{
protected:
    // The theme is given to the button itself, so its colours come from button_theme whatever the
    // window uses. The caption is fixed; tests vary the rectangle, the kind of button and the
    // click action.
    std::shared_ptr<lyr::button> AddButton(const std::shared_ptr<lyr::window>& w, lyr::rect r,
                                           lyr::button_view view, std::function<void()> click)
    {
        auto b = std::make_shared<lyr::button>("Press me", std::move(click), view, "button", theme_);
        RunOnEventThread(w, [&] { w->add_control(b, r); });
        return b;
    }

    std::shared_ptr<lyr::i_theme> theme_ = lyr::make_custom_theme("probe", button_theme);
};

// A text button put into an empty rectangle has to find its own size. The expected size is
// computed from the same font and drawing context that the button uses, and the test then waits
// until the stored position matches.
TEST_F(Button, TextButtonGrowsToItsCaptionOverTwoDrawsThenPaints)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    const auto b = AddButton(w, {20, 60, 20, 60}, lyr::button_view::text, [] {});
    w->redraw({0, 0, 600, 400}, true); // an empty rectangle is repainted only with its surroundings
    lyr::rect text{};
    RunOnEventThread(w, [&] {
        text = lyr::measure_text("Press me", lyr::theme_font("button", "font", theme_), &w->get_graphic());
    });
    // A measured width of 0 would mean that the font could not be used, and the expected rectangle
    // would then be built on nothing. The message names the font.
    ASSERT_GT(text.width(), 0) << lyr::theme_font("button", "font", theme_).name << lyr::theme_font("button", "font", theme_).size;
    // The padding is 10 across and 2 + 6 down. A caption measured as 60 x 15, for instance, gives
    // {20, 60, 90, 83}.
    const lyr::rect want{20, 60, 20 + text.width() + 10, 60 + text.height() + 2 + 6};
    lyr::rect grown{};
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            // The position is polled on the event thread, because the size settles over more than
            // one draw.
            RunOnEventThread(w, [&] { grown = b->stored_position(); });
            return grown == want;
        },
        10s))
        << grown.right << "," << grown.bottom;
    // The fill of a calm button, inside the 2-pixel outline.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, 23, 63) == 0x104010; }, 10s))
        << tqtest::ColorName(PixelAt(w, 23, 63));
}

// Two pixels tell the state: (60, 55) is fill near the top, clear of the caption, and (50, 75) is
// outline halfway down the left edge. Calm, hovered and focused each give a different pair.
TEST_F(Button, HoverAndFocusShowInTheThemeColours)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    const auto b = AddButton(w, {50, 50, 200, 100}, lyr::button_view::text, [] {});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, 60, 55) == 0x104010; }, 10s));
    EXPECT_EQ(PixelAt(w, 50, 75), 0x010101u); // outline
    PointTo(w, 120, 75);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, 60, 55) == 0x401010; }, 10s))
        << tqtest::ColorName(PixelAt(w, 60, 55));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, 50, 75) == 0x020202; }, 10s))
        << tqtest::ColorName(PixelAt(w, 50, 75)) << tqtest::ColorName(PixelAt(w, 51, 75));
    // The pointer still rests on the button, so this also shows that the focused border colour
    // wins over the hover one.
    Do(w, {"key", "Tab"});
    EXPECT_TRUE(OnEventThread<bool>(w, [&] { return b->focused(); }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, 50, 75) == 0x030303; }, 10s))
        << tqtest::ColorName(PixelAt(w, 50, 75));
}

// A click needs the press and the release without the pointer leaving in between. In the second
// part the release does land on the button, but leaving it has cancelled the press, so the count
// stays at 1.
TEST_F(Button, ClickNeedsPressAndReleaseOnTheButton)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    auto clicks = std::make_shared<std::atomic<int>>(0);
    const auto b = AddButton(w, {50, 50, 200, 100}, lyr::button_view::text, [clicks] { ++*clicks; });
    PointTo(w, 120, 75);
    Do(w, {"click", "1"});
    EXPECT_EQ(clicks->load(), 1);
    std::this_thread::sleep_for(400ms);
    // Pressed, moved off, moved back, released: no click.
    Do(w, {"mousedown", "1"});
    PointTo(w, 300, 200);
    PointTo(w, 120, 75);
    Do(w, {"mouseup", "1"});
    EXPECT_EQ(clicks->load(), 1);
    (void)b;
}

// Return on a focused switcher both runs the click action and flips turned(). After two presses
// the action has run twice and the state is back where it began.
TEST_F(Button, EnterOnAFocusedSwitcherTogglesItOnce)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    auto clicks = std::make_shared<std::atomic<int>>(0);
    const auto b = AddButton(w, {50, 50, 200, 100}, lyr::button_view::switcher, [clicks] { ++*clicks; });
    Do(w, {"key", "Tab"});
    ASSERT_TRUE(OnEventThread<bool>(w, [&] { return b->focused(); }));
    Do(w, {"key", "Return"});
    EXPECT_EQ(clicks->load(), 1);
    EXPECT_TRUE(OnEventThread<bool>(w, [&] { return b->turned(); }));
    Do(w, {"key", "Return"});
    EXPECT_EQ(clicks->load(), 2);
    EXPECT_FALSE(OnEventThread<bool>(w, [&] { return b->turned(); }));
}

// A picture of four coloured quadrants: which colour lands where shows how it was scaled.
constexpr std::uint32_t quadrant_colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};

// Returns a new surface that the caller must destroy. The size should be even: half is rounded
// down, so with 49 the quadrants would cover 48 pixels and leave a black last row and column.
cairo_surface_t* QuadrantPicture(int size)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
    cairo_t* cr = cairo_create(s);
    const int half = size / 2;
    for (int i = 0; i < 4; ++i)
    {
        const std::uint32_t c = quadrant_colours[i];
        // Cairo takes colour parts from 0 to 1, so each byte of 0xRRGGBB is shifted out and
        // divided by 255. 0xff0000 becomes (1, 0, 0).
        cairo_set_source_rgb(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0);
        // i % 2 picks the column and i / 2 the row: red top left, green top right, blue bottom
        // left, white bottom right.
        cairo_rectangle(cr, (i % 2) * half, (i / 2) * half, half, half);
        cairo_fill(cr);
    }
    // Releases the drawing context and its hold on the surface. The surface lives on through the
    // reference that is returned.
    cairo_destroy(cr);
    return s;
}

std::vector<std::uint8_t> QuadrantPng(int size)
{
    cairo_surface_t* s = QuadrantPicture(size);
    auto out = tqtest::PngBytes(s);
    cairo_surface_destroy(s);
    return out;
}

void WriteQuadrantPng(const std::string& path, int size)
{
    cairo_surface_t* s = QuadrantPicture(size);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

// The folder goes into the JSON text as it is, so it must not contain a quote or a backslash. The
// window entry gives a black, borderless background.
std::shared_ptr<lyr::i_theme> ImageTheme(const std::string& name, const std::string& folder)
{
    return lyr::make_custom_theme(name, R"({"controls": [{"type": "image", "path": ")" + folder +
                                            R"("}, {"type": "window", "background": "#000000", "border_width": 0}],
                                            "images": []})");
}

using ImageControl = Button;

// Draws one 48 x 48 picture three ways: in its own size, halved in both directions, and halved in
// height alone. The corners of each must show the four colours in their places.
TEST_F(ImageControl, PictureFromFileAndFromBytesFillsItsRectangleScaled)
{
    tqtest::TempDir dir;
    WriteQuadrantPng(dir.file("quad.png"), 48);
    const auto theme = ImageTheme("image-probe", dir.path());
    const auto w = OpenFocused();
    ASSERT_TRUE(w);

    // A name is looked up in the folder the theme gives for images, while encoded bytes need no
    // theme at all.
    auto from_file = std::make_shared<lyr::image>("quad.png", theme);
    auto from_bytes = std::make_shared<lyr::image>(QuadrantPng(48));
    auto squeezed = std::make_shared<lyr::image>(QuadrantPng(48));
    EXPECT_EQ(from_file->get_error().type, lyr::error_type::ok);
    EXPECT_EQ(from_file->width(), 48);
    EXPECT_EQ(from_bytes->height(), 48);
    RunOnEventThread(w, [&] {
        w->add_control(from_file, {50, 50, 98, 98});   // own size
        w->add_control(from_bytes, {150, 50, 174, 74}); // halved
        w->add_control(squeezed, {250, 50, 298, 74});   // squeezed vertically only
    });
    w->redraw({0, 0, 600, 400}, true);

    struct Probe
    {
        int x, y;
        std::uint32_t colour;
    };
    // One pixel well inside each quadrant of each drawn picture.
    const Probe probes[] = {
        {55, 55, 0xff0000},   {93, 55, 0x00ff00},   {55, 93, 0x0000ff},   {93, 93, 0xffffff},
        {153, 53, 0xff0000},  {171, 53, 0x00ff00},  {153, 71, 0x0000ff},  {171, 71, 0xffffff},
        {255, 53, 0xff0000},  {293, 53, 0x00ff00},  {255, 71, 0x0000ff},  {293, 71, 0xffffff},
    };
    // The points sit a few pixels in from the corners. In the halved picture, which spans x 150 to
    // 174, the colours change at 162, so 153 must be red and 171 green.
    for (const auto& p : probes)
        EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, p.x, p.y) == p.colour; }, 10s))
            << p.x << "," << p.y << " is " << tqtest::ColorName(PixelAt(w, p.x, p.y)) << " not "
            << tqtest::ColorName(p.colour);
    // Just past the halved and squeezed pictures: still the window's background.
    const std::uint32_t background = PixelAt(w, 500, 300);
    // Two pixels past the right edge at 174, and on the next line two below the bottom at 74.
    // Drawn at its full 48 pixels, either picture would cover its point.
    EXPECT_EQ(PixelAt(w, 176, 60), background);
    EXPECT_EQ(PixelAt(w, 260, 76), background);

    // Hiding clears the rectangle back to the background.
    RunOnEventThread(w, [&] { from_file->hide(); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, 55, 55) == background; }, 10s))
        << tqtest::ColorName(PixelAt(w, 55, 55));
}

// Covers how the path is put together, which error is kept and for how long, and that an image
// without a picture still can be part of a window.
TEST_F(ImageControl, MissingFileRecordsTheOpenErrorAndDrawsNothing)
{
    tqtest::TempDir dir;
    struct Case
    {
        std::string folder;
        std::string expected_path;
    };
    const Case cases[] = {
        {dir.path(), dir.path() + "/missing.png"},
        // No image folder in the theme: the name hangs off the root.
        {"", "/missing.png"},
        {"~/tq-no-such-folder", lyr::real_path("~/tq-no-such-folder/missing.png")},
    };
    for (const auto& c : cases)
    {
        // An empty folder stands for a theme with no image entry at all, not for an entry with an
        // empty path. The expected path is then "/missing.png".
        const auto theme = c.folder.empty() ? lyr::make_custom_theme("image-empty", R"({"controls": [], "images": []})")
                                            : ImageTheme("image-missing", c.folder);
        lyr::image picture("missing.png", theme);
        const lyr::error e = picture.get_error();
        EXPECT_EQ(e.type, lyr::error_type::file_not_found);
        EXPECT_EQ(e.component, "image::load_image_from_file()");
        // errno 2 is the system's "no such file". The whole message is compared, so it also proves
        // which path was tried.
        EXPECT_EQ(e.message, "unable to open image file: " + c.expected_path + " errno: 2");
        EXPECT_EQ(picture.width(), 0);
        EXPECT_EQ(picture.height(), 0);
    }
    // rfind with start 0 yields 0 exactly when the text begins with "~/". Any other result means
    // that real_path() has replaced the tilde.
    EXPECT_NE(lyr::real_path("~/x").rfind("~/", 0), 0u);

    // A later good load does not clear the error; the file name is kept for theme changes.
    const auto theme = ImageTheme("image-later", dir.path());
    lyr::image picture("missing.png", theme);
    // The file is created after the first load failed, in the folder of the same theme, so loading
    // the same name again now succeeds.
    WriteQuadrantPng(dir.file("missing.png"), 16);
    picture.change_image(std::string_view("missing.png"));
    EXPECT_EQ(picture.width(), 16);
    EXPECT_EQ(picture.get_error().type, lyr::error_type::file_not_found);

    // Drawn in a window, an image without a picture leaves the background.
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    auto empty = std::make_shared<lyr::image>("missing.png", lyr::make_custom_theme("image-none", R"({"controls": [], "images": []})"));
    RunOnEventThread(w, [&] { w->add_control(empty, {50, 50, 98, 98}); });
    w->redraw({0, 0, 600, 400}, true);
    RunOnEventThread(w, [] {});
    // Compared with a pixel of the same window far from the image, so the test does not depend on
    // the window's background colour.
    EXPECT_EQ(PixelAt(w, 60, 60), PixelAt(w, 500, 300)) << tqtest::ColorName(PixelAt(w, 60, 60));
}

TEST_F(ImageControl, BytesThatAreNotPngGiveNoPictureAndNoError)
{
    // No bytes at all, plain text, and a PNG signature that stops after four bytes.
    const std::vector<std::uint8_t> cases[] = {{}, {'n', 'o', 't', ' ', 'p', 'n', 'g'}, {0x89, 'P', 'N', 'G'}};
    for (const auto& bytes : cases)
    {
        // Each case starts from a good picture of 8 x 8. A size of 0 afterwards shows that bad
        // bytes drop the old picture and do not just fail to replace it.
        lyr::image picture(QuadrantPng(8));
        ASSERT_EQ(picture.width(), 8);
        picture.change_image(bytes);
        EXPECT_EQ(picture.width(), 0);
        EXPECT_EQ(picture.height(), 0);
        EXPECT_EQ(picture.get_error().type, lyr::error_type::ok);
    }
    tqtest::TempDir dir;
    tqtest::WriteFile(dir.file("junk.png"), "this is not a picture");
    // This file exists and opens but does not decode. The error stays ok here too, so
    // file_not_found tells of a failed open and not of bad content.
    lyr::image from_file("junk.png", ImageTheme("image-junk", dir.path()));
    EXPECT_EQ(from_file.width(), 0);
    EXPECT_EQ(from_file.get_error().type, lyr::error_type::ok);
}

TEST_F(ImageControl, ThemeChangeReloadsAFilePictureAndKeepsBytes)
{
    // Both folders hold a logo.png in different sizes, 32 and 20, so the width alone tells which
    // folder the picture was read from.
    tqtest::TempDir dark, light;
    WriteQuadrantPng(dark.file("logo.png"), 32);
    WriteQuadrantPng(light.file("logo.png"), 20);
    lyr::image file_picture("logo.png", ImageTheme("image-dark", dark.path()));
    lyr::image byte_picture(QuadrantPng(12));
    ASSERT_EQ(file_picture.width(), 32);
    const auto light_theme = ImageTheme("image-light", light.path());
    file_picture.update_theme(light_theme);
    // A picture given as bytes has no file name to reload, so it must come through the theme
    // change with its width of 12.
    byte_picture.update_theme(light_theme);
    EXPECT_EQ(file_picture.width(), 20);
    EXPECT_EQ(byte_picture.width(), 12);
    // Bytes replace the picture but not the file name: the next theme change reloads the file.
    file_picture.change_image(QuadrantPng(12));
    EXPECT_EQ(file_picture.width(), 12);
    file_picture.update_theme(ImageTheme("image-dark-again", dark.path()));
    EXPECT_EQ(file_picture.width(), 32);
    // An empty theme never replaces a stored one.
    file_picture.update_theme(nullptr);
    EXPECT_EQ(file_picture.width(), 32);
}

constexpr const char* text_theme = R"({"controls": [
  {"type": "text", "color": "#ffffff", "font": {"name": "DejaVu Sans", "size": 14, "decorations": ""}}
], "images": []})";

class StaticText : public Button
{
protected:
    // Rows and columns of a window area that hold anything but the background.
    struct Ink
    {
        // Both edges are window coordinates, and -1 means that nothing was found.
        int left = -1, right = -1;
        std::vector<int> rows; // each inked row, ascending
        bool empty() const { return rows.empty(); }
        // Row groups separated by blank rows: one per drawn line.
        std::vector<int> line_tops() const
        {
            // A row begins a new group unless it directly follows the one before: rows 104, 105,
            // 106, 120, 121 give 104 and 120. A glyph with a blank row inside it, like the dot
            // over an i, would count as two lines, so line counts need text such as "Hg".
            std::vector<int> tops;
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (i == 0 || rows[i] != rows[i - 1] + 1)
                    tops.push_back(rows[i]);
            return tops;
        }
    };
    // Reads the area from the server once, without waiting for a paint; SettledInk() is the
    // variant that waits first.
    Ink InkIn(const std::shared_ptr<lyr::window>& w, lyr::rect area)
    {
        auto& reader = *reader_;
        // The background is sampled near the lower right corner of the window, so a test must keep
        // its text clear of (590, 390).
        const std::uint32_t background = reader.Pixel(w->context().wnd, 590, 390);
        const auto px = reader.Pixels(w->context().wnd, area.left, area.top, area.width(), area.height());
        Ink ink;
        // A read that did not return the full area gives an empty result, the same as a blank
        // area. Tests that expect ink therefore assert that it is not empty.
        if (px.size() != static_cast<std::size_t>(area.width() * area.height()))
            return ink;
        for (int y = 0; y < area.height(); ++y)
        {
            bool row = false;
            for (int x = 0; x < area.width(); ++x)
                if (px[y * area.width() + x] != background)
                {
                    row = true;
                    // The left edge needs the check for -1, since a plain minimum would keep the
                    // -1 for good. The right edge does not, because -1 is below any coordinate.
                    ink.left = ink.left < 0 ? area.left + x : std::min(ink.left, area.left + x);
                    ink.right = std::max(ink.right, area.left + x);
                }
            if (row)
                ink.rows.push_back(area.top + y);
        }
        return ink;
    }
    // Gives the text the fixture's own theme, so the font is known and Width() can measure with
    // the same one.
    std::shared_ptr<lyr::text> AddText(const std::shared_ptr<lyr::window>& w, lyr::rect r, std::string_view content,
                                       lyr::hori_alignment h, lyr::vert_alignment v)
    {
        auto t = std::make_shared<lyr::text>(content, h, v, "text", text_theme_);
        RunOnEventThread(w, [&] { w->add_control(t, r); });
        return t;
    }
    // The area once every repaint asked for so far has reached the server.
    Ink SettledInk(const std::shared_ptr<lyr::window>& w, lyr::rect area)
    {
        Drawn(w);
        return InkIn(w, area);
    }
    // Measures on the event thread with the window's drawing context and the theme font of the
    // controls, so the result can be set against what was painted.
    std::int32_t Width(const std::shared_ptr<lyr::window>& w, std::string_view line)
    {
        std::int32_t width = 0;
        RunOnEventThread(w, [&] {
            width = lyr::measure_text(line, lyr::theme_font("text", "font", text_theme_), &w->get_graphic()).width();
        });
        return width;
    }

    std::shared_ptr<lyr::i_theme> text_theme_ = lyr::make_custom_theme("text-probe", text_theme);
};

// The same line is drawn three times in rectangles 300 wide, 100 pixels below one another.
// Comparing ink with ink cancels the small gap before the first glyph, so the difference is the
// alignment shift alone.
TEST_F(StaticText, HorizontalAlignmentShiftsTheLineByTheMeasuredExtent)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    const std::string line = "Hello there";
    const int width = 300;
    AddText(w, {20, 20, 20 + width, 60}, line, lyr::hori_alignment::left, lyr::vert_alignment::top);
    AddText(w, {20, 120, 20 + width, 160}, line, lyr::hori_alignment::center, lyr::vert_alignment::top);
    AddText(w, {20, 220, 20 + width, 260}, line, lyr::hori_alignment::right, lyr::vert_alignment::top);
    w->redraw({0, 0, 600, 400}, true);
    const auto left = SettledInk(w, {10, 10, 590, 70});
    const auto centre = SettledInk(w, {10, 110, 590, 170});
    const auto right = SettledInk(w, {10, 210, 590, 270});
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(centre.empty());
    ASSERT_FALSE(right.empty());
    const int w_line = Width(w, line);
    ASSERT_GT(w_line, 0);
    // The same glyphs land at integer offsets: the ink moves by exactly the alignment shift.
    EXPECT_EQ(centre.left - left.left, (width - w_line) / 2);
    EXPECT_EQ(right.left - left.left, width - w_line);
    EXPECT_EQ(centre.rows.front() - 100, left.rows.front());
}

// The block of 50 pixels starts at 0, (40 - 50) / 2 = -5 or 40 - 50 = -10. Its last line then ends
// at 50, 45 or 40. It ends below the 40-pixel rectangle in the first two cases and is dropped, and
// just fits in the third.
TEST_F(StaticText, VerticalAlignmentPlacesLinesAndDropsThoseEndingBelow)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    // Font size 14: lines 16 pixels apart; three lines need 50 pixels of a 40-pixel rectangle.
    struct Case
    {
        lyr::vert_alignment align;
        int first_line_offset; // from the rectangle's top
        std::size_t lines;
    };
    const Case cases[] = {
        {lyr::vert_alignment::top, 0, 2},
        {lyr::vert_alignment::center, -5, 2},
        {lyr::vert_alignment::bottom, -10, 3},
    };
    int column = 20;
    std::vector<std::pair<int, Case>> placed;
    for (const auto& c : cases)
    {
        AddText(w, {column, 100, column + 100, 140}, "Hg\nHg\nHg", lyr::hori_alignment::left, c.align);
        placed.emplace_back(column, c);
        column += 150;
    }
    // A line feed at the end starts no empty line; two in a row give an empty one.
    AddText(w, {20, 250, 120, 350}, "Hg\n\nHg\n", lyr::hori_alignment::left, lyr::vert_alignment::bottom);
    w->redraw({0, 0, 600, 400}, true);

    std::vector<int> tops;
    for (const auto& [x, c] : placed)
    {
        // The area starts 40 pixels above the rectangle and ends 40 below, so lines shifted over
        // the top are seen and a line that should have been dropped would be counted.
        const auto ink = SettledInk(w, {x, 60, x + 100, 180});
        tops = ink.line_tops();
        ASSERT_EQ(tops.size(), c.lines) << static_cast<int>(c.align);
        for (std::size_t i = 1; i < tops.size(); ++i)
            EXPECT_EQ(tops[i] - tops[i - 1], 16);
    }
    const auto top = SettledInk(w, {20, 60, 120, 180}).line_tops();
    const auto centre = SettledInk(w, {170, 60, 270, 180}).line_tops();
    const auto bottom = SettledInk(w, {320, 60, 420, 180}).line_tops();
    EXPECT_EQ(centre.front() - top.front(), -5);
    EXPECT_EQ(bottom.front() - top.front(), -10);

    // Three lines (one empty) from the bottom of a 100-pixel rectangle: (int)50.4 above it.
    const auto gapped = SettledInk(w, {20, 200, 120, 360}).line_tops();
    // The empty line leaves no ink, so two groups remain, two line steps or 32 pixels apart.
    ASSERT_EQ(gapped.size(), 2u);
    EXPECT_EQ(gapped[1] - gapped[0], 32);
    // The 50-pixel block ends at 350 and so starts at 300, against 100 for the top-aligned text.
    // Had the final line feed opened a fourth line, the block would be taller and start higher.
    EXPECT_EQ(gapped[0] - top.front(), (350 - 50) - 100);
}

TEST_F(StaticText, TooWideLineEndsInEllipsisAndSetTextClearsTheOldPixels)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    const std::string long_line = "A rather long line of text";
    std::string cut = long_line;
    RunOnEventThread(w, [&] {
        // Shortens the string in place to 90 pixels, the width of the first rectangle below, from
        // 20 to 110.
        lyr::truncate_line(cut, w->get_graphic(), lyr::theme_font("text", "font", text_theme_), 90, "…");
    });
    ASSERT_NE(cut, long_line);
    // The ellipsis is one character but three bytes in UTF-8, hence the 3.
    ASSERT_EQ(cut.substr(cut.size() - 3), "…");
    // The control's line must look exactly like the shortened text drawn as it is.
    AddText(w, {20, 20, 110, 60}, long_line, lyr::hori_alignment::left, lyr::vert_alignment::top);
    AddText(w, {20, 120, 300, 160}, cut, lyr::hori_alignment::left, lyr::vert_alignment::top);
    // Narrower than the ellipsis itself: nothing at all.
    AddText(w, {400, 20, 402, 60}, long_line, lyr::hori_alignment::left, lyr::vert_alignment::top);
    const auto changing = AddText(w, {20, 220, 300, 260}, "WWWWWWWWWW", lyr::hori_alignment::left,
                                  lyr::vert_alignment::top);
    w->redraw({0, 0, 600, 400}, true);

    const auto shortened = SettledInk(w, {10, 10, 320, 70});
    const auto reference = SettledInk(w, {10, 110, 320, 170});
    ASSERT_FALSE(shortened.empty());
    EXPECT_EQ(shortened.left, reference.left);
    EXPECT_EQ(shortened.right, reference.right);
    EXPECT_LE(shortened.right, 110);
    {
        auto& reader = *reader_;
        // Equal edges could still hide different glyphs, so two blocks of 200 x 40, one at each
        // text, are compared pixel by pixel.
        EXPECT_EQ(reader.Pixels(w->context().wnd, 20, 20, 200, 40),
                  reader.Pixels(w->context().wnd, 20, 120, 200, 40));
    }
    EXPECT_TRUE(InkIn(w, {395, 10, 420, 70}).empty());

    const auto wide = SettledInk(w, {10, 210, 320, 270});
    RunOnEventThread(w, [&] { changing->set_text("i"); });
    EXPECT_EQ(OnEventThread<bool>(w, [&] { return changing->get_text() == "i"; }), true);
    const auto narrow = SettledInk(w, {10, 210, 320, 270});
    ASSERT_FALSE(narrow.empty());
    // If the old letters were not cleared, the right edge would stay where the wide text had it.
    // The 50 pixels of margin make the difference clear of any glyph shape.
    EXPECT_LT(narrow.right, wide.right - 50);
}

// A wrapped text aligned to the top lays out the lines that find room and no more: a word of
// 50 000 letters in a two-line rectangle costs a few lines' measuring, shows two lines and says
// that it was cut. Whether lines are lost is still told exactly: empty lines below are nothing
// lost, a word after them is.
TEST_F(StaticText, WrappedTextLaysOutWhatShowsAndTellsWhatIsLost)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    struct Case
    {
        const char* name;
        std::string content;
        lyr::rect place; // font size 14: lines 16 pixels apart
        std::size_t lines;
        bool cut;
    };
    // 25 000 times "Hg" gives the 50 000 letters, without a blank at which the text could be
    // wrapped.
    std::string word;
    for (int i = 0; i < 25000; ++i)
        word += "Hg";
    const std::vector<Case> cases = {
        {"a word of 50 000 letters", word, {20, 20, 320, 60}, 2, true},
        {"empty lines below", "Hg\n\n\n\n\n\n", {20, 120, 320, 140}, 1, false},
        {"a word after empty lines", "Hg\n\n\n\n\nHg", {20, 220, 320, 240}, 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto t = AddText(w, c.place, c.content, lyr::hori_alignment::left, lyr::vert_alignment::top);
        RunOnEventThread(w, [&] {
            // Cleared on the event thread just before wrapping is turned on, so the size read at
            // the end counts what was measured for this text and not for earlier ones.
            lyr::tm_cache().clear();
            t->set_wrap(true);
        });
        // Reaches 10 pixels above and 30 below the rectangle, so a line drawn past the end would
        // be counted. The cases lie far enough apart that these areas do not touch.
        const auto ink = SettledInk(w, {c.place.left, c.place.top - 10, c.place.right, c.place.bottom + 30});
        EXPECT_EQ(ink.line_tops().size(), c.lines);
        EXPECT_EQ(OnEventThread<bool>(w, [&] { return t->drawn() && t->cut() == c.cut; }), true);
        // The cost is checked through the measuring cache and not by time: laying out the whole
        // word would leave far more than 100 entries.
        EXPECT_LE(OnEventThread<std::size_t>(w, [] { return lyr::tm_cache().size(); }), 100u);
    }
}

constexpr const char* tooltip_theme = R"({"controls": [
  {"type": "tooltip", "text_indent": 4, "border_width": 1, "round": 0, "border": "#405060",
   "background": "#203040", "text": "#ffffff", "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}}
], "images": []})";

class Tooltip : public Button
{
protected:
    // Added with an empty rectangle, because the tooltip works out its place and size when it is
    // shown on a control.
    std::shared_ptr<lyr::tooltip> AddTooltip(const std::shared_ptr<lyr::window>& w, std::string_view content)
    {
        auto t = std::make_shared<lyr::tooltip>(content, "tooltip", tooltip_theme_);
        RunOnEventThread(w, [&] { w->add_control(t, {0, 0, 0, 0}); });
        return t;
    }
    // Shows the tooltip with an indent of 5 and reads its position in the same visit to the event
    // thread, so nothing can change it in between.
    lyr::rect ShowOn(const std::shared_ptr<lyr::window>& w, const std::shared_ptr<lyr::tooltip>& t,
                     lyr::i_control& control)
    {
        lyr::rect at{};
        RunOnEventThread(w, [&] {
            t->show_on_control(control, 5);
            at = t->position();
        });
        return at;
    }
    // Like the helper of the same name in StaticText, but with the tooltip's font, which is 12 and
    // not 14.
    std::int32_t Width(const std::shared_ptr<lyr::window>& w, std::string_view line)
    {
        std::int32_t width = 0;
        RunOnEventThread(w, [&] {
            width = lyr::measure_text(line, lyr::theme_font("tooltip", "font", tooltip_theme_), &w->get_graphic())
                        .width();
        });
        return width;
    }

    std::shared_ptr<lyr::i_theme> tooltip_theme_ = lyr::make_custom_theme("tooltip-probe", tooltip_theme);
};

TEST_F(Tooltip, BoxFitsItsTextAndStaysInsideTheWindowAtItsEdges)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    const std::string tip = "Share the screen";
    const int box_width = Width(w, tip) + 8; // text plus two 4-pixel margins
    ASSERT_GT(box_width, 8);
    // The box is 20 high. Below a control ending at 80 it starts at 80 + 5 = 85. Below one ending
    // at 395 it would reach 420, past the 400 of the window, so it goes above: 370 - 5 - 20 = 345.
    struct Case
    {
        lyr::rect control;
        lyr::rect expected;
    };
    // The window is 600 x 400; indent 5.
    const Case cases[] = {
        {{50, 50, 150, 80}, {55, 85, 55 + box_width, 105}},                 // below, indented
        {{50, 370, 150, 395}, {55, 345, 55 + box_width, 365}},              // bottom edge: above
        {{560, 50, 600, 80}, {595 - box_width, 85, 595, 105}},              // right edge: moved in
        {{560, 370, 600, 395}, {600 - box_width, 345, 600, 365}},           // corner: above, at the edge
    };
    const auto t = AddTooltip(w, tip);
    for (const auto& c : cases)
    {
        // The control is added without focusing and serves just as the place to show the tooltip
        // on. It is removed at the end of the round, so the next case finds the window without it.
        const auto anchor = Add(w, c.control, false);
        const lyr::rect at = ShowOn(w, t, *anchor);
        EXPECT_EQ(at, c.expected) << at.left << "," << at.top << "," << at.right << "," << at.bottom;
        EXPECT_TRUE(OnEventThread<bool>(w, [&] { return t->showed() && t->topmost(); }));
        // Outline on the edge, fill inside the margin.
        const int mid = (at.top + at.bottom) / 2;
        // Two pixels in from the corner is past the 1-pixel border and still within the 4-pixel
        // margin, so neither outline nor text can be hit.
        EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, at.left + 2, at.top + 2) == 0x203040; }, 10s))
            << tqtest::ColorName(PixelAt(w, at.left + 2, at.top + 2));
        // The fill is compared exactly, but the outline is given a tolerance of 0x30 for each
        // comparison with its theme colour.
        EXPECT_TRUE(tqtest::ColorNear(PixelAt(w, at.left, mid), 0x405060, 0x30))
            << tqtest::ColorName(PixelAt(w, at.left, mid));
        RunOnEventThread(w, [&] {
            t->hide();
            w->remove_control(anchor);
        });
        EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, at.left + 2, at.top + 2) != 0x203040; }, 10s));
    }
}

TEST_F(Tooltip, SizeFollowsTheTextOnlyWhenShownAndNeverCollapses)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    const auto anchor = Add(w, {50, 50, 150, 80}, false);
    const auto t = AddTooltip(w, "Mute");
    const lyr::rect first = ShowOn(w, t, *anchor);
    EXPECT_EQ(first.width(), Width(w, "Mute") + 8);
    EXPECT_EQ(first.height(), 20);

    // Shown: a new text resizes the box at once; an empty one keeps the size.
    lyr::rect now{};
    // The text is set and the position read in one call, so the new size must be there straight
    // away and not after the next paint.
    RunOnEventThread(w, [&] {
        t->set_text("Turn the microphone off");
        now = t->position();
    });
    EXPECT_EQ(now.width(), Width(w, "Turn the microphone off") + 8);
    const lyr::rect wide = now;
    RunOnEventThread(w, [&] {
        t->set_text("");
        now = t->position();
    });
    EXPECT_EQ(now, wide);

    // Hidden: the text waits for the next show_on_control.
    RunOnEventThread(w, [&] {
        // While hidden, the box keeps the wide rectangle although the text is short again. Showing
        // it afterwards must give exactly the rectangle of the first time.
        t->hide();
        t->set_text("Mute");
        now = t->position();
    });
    EXPECT_EQ(now, wide);
    EXPECT_EQ(ShowOn(w, t, *anchor), first);
    // The wider box's pixels are gone once it is shown smaller.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, wide.right - 3, wide.top + 3) != 0x203040; }, 10s));
}

} // namespace

namespace
{

// The window's controls without the tooltips its buttons brought along.
std::vector<std::shared_ptr<lyr::i_control>> WithoutTooltips(const std::shared_ptr<lyr::window>& w)
{
    // Keeps the list order, on which the index numbers used by the callers rest.
    std::vector<std::shared_ptr<lyr::i_control>> out;
    for (const auto& c : w->controls())
        if (dynamic_cast<lyr::tooltip*>(c.get()) == nullptr)
            out.push_back(c);
    return out;
}

// The caption buttons in list order: language, theme, pin, minimize, expand/normal, close.
std::vector<std::pair<bool, lyr::rect>> CaptionButtons(const std::shared_ptr<lyr::window>& w)
{
    std::vector<std::pair<bool, lyr::rect>> out;
    const auto list = WithoutTooltips(w);
    // Stops early if the list is shorter than six, so callers must check the size before they
    // index the result. It relies on the caption buttons coming before any control a test has
    // added.
    for (std::size_t i = 0; i < 6 && i < list.size(); ++i)
        out.emplace_back(list[i]->showed(), list[i]->position());
    return out;
}

// The window is 900 - 100 = 800 wide and a button 42 x 28. Counting back from 800, close starts at
// 758, expand at 716 and minimize at 674. The hidden buttons take up no room.
TEST_F(WindowInput, CaptionButtonsPackFromTheRightEdgeByStyle)
{
    const auto w = Open({100, 100, 900, 500});
    ASSERT_TRUE(w);
    std::vector<std::pair<bool, lyr::rect>> got;
    bool expand_enabled = false;
    RunOnEventThread(w, [&] {
        got = CaptionButtons(w);
        expand_enabled = WithoutTooltips(w)[4]->enabled();
    });
    ASSERT_EQ(got.size(), 6u);
    EXPECT_FALSE(got[0].first);
    EXPECT_FALSE(got[1].first);
    EXPECT_FALSE(got[2].first);
    EXPECT_EQ(got[3], std::make_pair(true, lyr::rect{674, 0, 716, 28}));
    EXPECT_EQ(got[4], std::make_pair(true, lyr::rect{716, 0, 758, 28}));
    EXPECT_EQ(got[5], std::make_pair(true, lyr::rect{758, 0, 800, 28}));
    EXPECT_TRUE(expand_enabled);

    // Minimize without expand: the expand/normal button is there but disabled; pin joins.
    RunOnEventThread(w, [&] {
        // A new style must lay the buttons out again at once. Pin now joins to the left of
        // minimize, at 674 - 42 = 632, and expand keeps its place though disabled.
        w->set_style(static_cast<lyr::window_style>(lyr::close_button | lyr::minimize_button | lyr::pin_button));
        got = CaptionButtons(w);
        expand_enabled = WithoutTooltips(w)[4]->enabled();
    });
    EXPECT_FALSE(expand_enabled);
    EXPECT_EQ(got[2], std::make_pair(true, lyr::rect{632, 0, 674, 28}));
}

TEST_F(WindowInput, CloseButtonClosesThroughTheControlCallback)
{
    // Both counters are shared with the callbacks by value, so neither callback depends on this
    // function still running.
    auto closed = std::make_shared<std::atomic<int>>(0);
    auto asked = std::make_shared<std::atomic<int>>(0);
    const auto w = Open({100, 100, 900, 500}, lyr::frame, [closed] { ++*closed; });
    ASSERT_TRUE(w);
    RunOnEventThread(w, [&] {
        w->set_control_callback([asked](lyr::window_control what, std::string&, bool&) {
            if (what == lyr::window_control::close)
                ++*asked;
        });
    });
    // Inside the close button, which spans x 758 to 800 and y 0 to 28. The move has to come first,
    // as a press on a control that is not yet hovered would merely hover it.
    PointTo(w, 780, 14); // hovers the close button
    Do(w, {"click", "1"});
    EXPECT_TRUE(tqtest::WaitUntil([&] { return closed->load() == 1; }, 10s));
    EXPECT_EQ(asked->load(), 1);
}

} // namespace

namespace
{

// A docked window that fits its owner is drawn inside it and shares its X window. While it is open
// the owner is disabled, and closing must undo both the link and the disabling.
TEST_F(WindowInput, DockedWindowSitsCentredInItsOwnerUntilItCloses)
{
    const auto owner = Open({100, 100, 700, 500});
    ASSERT_TRUE(owner);
    auto closed = std::make_shared<std::atomic<int>>(0);
    auto docked = std::make_shared<lyr::window>("window", nullptr);
    bool ok = false;
    RunOnEventThread(owner, [&] {
        // The owner has to be set before init(), which decides by it whether the window gets an X
        // window of its own.
        docked->set_transient_for(owner, true);
        ok = docked->init("Docked", {0, 0, 200, 100}, lyr::frame, [closed] { ++*closed; });
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(docked->parent().lock(), owner);
    EXPECT_EQ(docked->context().wnd, owner->context().wnd); // no X window of its own
    // The coordinates are relative to the owner, which is 600 x 400: left (600 - 200) / 2 = 200
    // and top (400 - 100) / 2 = 150.
    EXPECT_EQ(docked->position(), (lyr::rect{200, 150, 400, 250}));
    EXPECT_TRUE(docked->topmost());
    EXPECT_FALSE(owner->enabled());

    RunOnEventThread(owner, [&] { docked->destroy(); });
    // Checked without waiting: with no X window of its own, the close is complete when destroy()
    // returns.
    EXPECT_EQ(closed->load(), 1);
    EXPECT_TRUE(owner->enabled());
    EXPECT_TRUE(docked->parent().expired());
}

// The counterpart to the docked case: at 800 pixels the window is wider than its 600-pixel owner,
// so it opens as an X window of its own, yet still disables the owner until it closes.
TEST_F(WindowInput, DockedWindowLargerThanItsOwnerOpensCentredOnItAndDisablesIt)
{
    const auto owner = Open({100, 100, 700, 500});
    ASSERT_TRUE(owner);
    auto closed = std::make_shared<std::atomic<int>>(0);
    auto big = std::make_shared<lyr::window>("window", nullptr);
    bool ok = false;
    RunOnEventThread(owner, [&] {
        big->set_transient_for(owner, true);
        ok = big->init("Big", {0, 0, 800, 300}, lyr::frame, [closed] { ++*closed; });
    });
    ASSERT_TRUE(ok);
    // The window was not made by Open(), so it is put on the fixture's list by hand.
    windows_.push_back(big);
    ASSERT_NE(big->context().wnd, 0u);
    EXPECT_NE(big->context().wnd, owner->context().wnd);
    // Here the coordinates are those of the screen. The owner's centre is (400, 300), so 800 x 300
    // around it gives left 400 - 400 = 0 and top 300 - 150 = 150.
    EXPECT_EQ(big->position(), (lyr::rect{0, 150, 800, 450}));
    EXPECT_FALSE(owner->enabled());
    EXPECT_EQ(peer_->Property32(big->context().wnd, "WM_TRANSIENT_FOR"),
              (std::vector<std::uint32_t>{owner->context().wnd}));

    RunOnEventThread(big, [&] { big->destroy(); });
    // Unlike the docked window, this one has an X window to take down, so the close is waited for.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return closed->load() == 1; }, 10s));
    EXPECT_TRUE(owner->enabled());
}

} // namespace

namespace
{

// hide() comes before there is an X window, so init() has to carry the wish over: the window
// starts minimized and carries the state that keeps it off the taskbar.
TEST_F(Window, HiddenAtInitIsMinimizedAndLeftOutOfTheTaskbar)
{
    auto w = std::make_shared<lyr::window>("window", nullptr);
    w->hide();
    ASSERT_TRUE(w->init("Hidden", {10, 10, 300, 200}, lyr::frame));
    windows_.push_back(w);
    EXPECT_EQ(w->state(), lyr::window_state::minimized);
    const auto states = peer_->States(w->context().wnd);
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
}

// An empty rectangle passed to init() means that no place was given. The one set beforehand must
// then be used and not be replaced by zeros.
TEST_F(Window, InitWithoutPlaceKeepsTheOneItHad)
{
    auto w = std::make_shared<lyr::window>("window", nullptr);
    w->set_position({30, 40, 330, 240});
    ASSERT_TRUE(w->init("Kept", {}, lyr::frame));
    windows_.push_back(w);
    EXPECT_EQ(w->position(), (lyr::rect{30, 40, 330, 240}));
}

} // namespace
