// The window object on a 1920 x 1080 Xvfb managed by openbox: where it lands, the properties
// desktop tools read, the close path with its callback run once, user events and redraws
// posted from many threads, and the frame states the window manager is asked for.

#include "tests/support/DesktopDisplay.h"
#include "tests/support/ProbeControl.h"
#include "tests/support/Subprocess.h"
#include "toolkit/listener.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace
{

class Window : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { desktop_ = new tqtest::DesktopDisplay(); }

    void SetUp() override
    {
        ASSERT_TRUE(desktop_->ok());
        lyr::get_listener()->start(); // a previous test may have ended the loop with its last window
        peer_ = std::make_unique<tqtest::XPeer>(desktop_->name());
        ASSERT_TRUE(peer_->ok());
    }

    void TearDown() override
    {
        for (auto& w : windows_)
            if (w->context().wnd != 0)
            {
                const xcb_window_t id = w->context().wnd;
                RunOnEventThread(w, [w] { w->destroy(); });
                tqtest::WaitUntil([&] { return w->context().wnd == 0; }, 10s);
                (void)id;
            }
        windows_.clear();
    }

    // A top-level window, created on this thread as the main window is, and mapped.
    std::shared_ptr<lyr::window> Open(lyr::rect place, lyr::window_style style = lyr::frame,
                                     std::function<void()> on_close = [] {})
    {
        auto w = std::make_shared<lyr::window>("window", nullptr);
        if (!w->init("Probe", place, style, std::move(on_close)))
            return nullptr;
        windows_.push_back(w);
        const xcb_window_t id = w->context().wnd;
        tqtest::WaitUntil([&] { return Mapped(id); }, 10s);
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

    // Window operations belong to the event thread: a user event carries the call there.
    void RunOnEventThread(const std::shared_ptr<lyr::window>& w, std::function<void()> call)
    {
        static std::atomic<int> next{1000000};
        const int tag = next++;
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto id = std::make_shared<std::string>();
        *id = w->subscribe(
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
        tqtest::WaitUntil([&] { return done->load(); }, 10s);
        w->unsubscribe(*id);
    }

    void SendDeleteRequest(xcb_window_t id)
    {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = id;
        m.type = peer_->Atom("WM_PROTOCOLS");
        m.data.data32[0] = peer_->Atom("WM_DELETE_WINDOW");
        xcb_send_event(peer_->connection(), 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(peer_->connection());
    }

    static tqtest::DesktopDisplay* desktop_;
    std::unique_ptr<tqtest::XPeer> peer_;
    std::vector<std::shared_ptr<lyr::window>> windows_;
};

tqtest::DesktopDisplay* Window::desktop_ = nullptr;

TEST_F(Window, CentredWindowLandsInTheMiddleOfTheScreenWithoutFrame)
{
    const auto w = Open({-1, -1, 600, 400});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->position(), (lyr::rect{660, 340, 1260, 740}));
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return peer_->Geometry(w->context().wnd, x, y, width, height) && x == 660 && y == 340; }, 10s))
        << x << "," << y;
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 400);
    EXPECT_EQ(peer_->Property32(w->context().wnd, "_MOTIF_WM_HINTS"), (std::vector<std::uint32_t>{2, 0, 0, 0, 0}));
}

TEST_F(Window, CarriesWhatDesktopToolsReadAndIsFoundByItsPid)
{
    const auto w = Open({100, 100, 500, 300});
    ASSERT_TRUE(w);
    const xcb_window_t id = w->context().wnd;
    EXPECT_EQ(peer_->Property32(id, "_NET_WM_PID"), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())}));
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    const auto machine = peer_->Property(id, "WM_CLIENT_MACHINE");
    EXPECT_EQ(std::string(machine.begin(), machine.end()), host);
    const auto wm_class = peer_->Property(id, "WM_CLASS");
    EXPECT_EQ(std::string(wm_class.begin(), wm_class.end()), std::string("tqclient\0Tessellink\0", 20));
    xcb_atom_t type = 0;
    const auto name = peer_->Property(id, "_NET_WM_NAME", &type);
    EXPECT_EQ(std::string(name.begin(), name.end()), "Probe");
    EXPECT_EQ(type, peer_->Atom("UTF8_STRING"));
    const auto icccm_name = peer_->Property(id, "WM_NAME");
    EXPECT_EQ(std::string(icccm_name.begin(), icccm_name.end()), "Probe");
    EXPECT_EQ(peer_->Property32(id, "WM_PROTOCOLS"), (std::vector<std::uint32_t>{peer_->Atom("WM_DELETE_WINDOW")}));

    tqtest::TempDir dir;
    tqtest::Subprocess::Options options;
    options.env["DISPLAY"] = desktop_->name();
    options.stdout_path = dir.file("found");
    tqtest::Subprocess search({"xdotool", "search", "--pid", std::to_string(::getpid())}, options);
    ASSERT_EQ(search.ExitCode(30s), 0);
    EXPECT_NE(tqtest::ReadFile(dir.file("found")).find(std::to_string(id)), std::string::npos);
}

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
        std::atomic<int> closed{0};
        auto w = Open({10, 10, 300, 200}, lyr::frame, [&] { ++closed; });
        ASSERT_TRUE(w);
        auto probe = std::make_shared<tqtest::ProbeControl>();
        RunOnEventThread(w, [&] { w->add_control(probe, {50, 50, 100, 100}); });
        // The window manager's request is not put to the control callback.
        std::atomic<int> asked{0};
        RunOnEventThread(w, [&] {
            w->set_control_callback([&](lyr::window_control, std::string&, bool&) { ++asked; });
        });
        const xcb_window_t id = w->context().wnd;
        // Both at once: the manager's request and our own delete message are queued together.
        RunOnEventThread(w, [&] {
            if (c.manager_request)
                SendDeleteRequest(id);
            if (c.own_destroy)
                w->destroy();
        });
        ASSERT_TRUE(tqtest::WaitUntil([&] { return closed.load() > 0 && w->context().wnd == 0; }, 10s));
        std::this_thread::sleep_for(200ms); // a second delete message, if any, has come by now
        EXPECT_EQ(closed.load(), 1);
        EXPECT_EQ(asked.load(), c.own_destroy ? 1 : 0);
        EXPECT_TRUE(tqtest::WaitUntil([&] { return !Mapped(id); }, 10s));
        windows_.clear();
        w.reset();
        lyr::get_listener()->start();
    }
}

TEST_F(Window, ControlCallbackCanRefuseTheClose)
{
    auto closed = std::make_shared<std::atomic<int>>(0);
    const auto w = Open({10, 10, 300, 200}, lyr::frame, [closed] { ++*closed; });
    ASSERT_TRUE(w);
    auto probe = std::make_shared<tqtest::ProbeControl>();
    RunOnEventThread(w, [&] {
        w->add_control(probe, {50, 50, 100, 100});
        w->set_control_callback([](lyr::window_control what, std::string& text, bool& go_on) {
            if (what == lyr::window_control::close && text == "close")
                go_on = false;
        });
        w->destroy();
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(closed->load(), 0);
    EXPECT_NE(w->context().wnd, 0u);
    EXPECT_TRUE(Mapped(w->context().wnd));
    EXPECT_EQ(w->controls().size(), 1u);
    RunOnEventThread(w, [&] { w->set_control_callback({}); });
}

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
            if (e.internal_event.type != lyr::internal_event_type::user_emitted || e.internal_event.x >= threads)
                return;
            if (receiver_thread.load() == std::thread::id{})
                receiver_thread.store(std::this_thread::get_id());
            else if (receiver_thread.load() != std::this_thread::get_id())
                off_thread.store(true);
            std::lock_guard lock(mutex);
            seen[static_cast<std::size_t>(e.internal_event.x)].push_back(e.internal_event.y);
        },
        lyr::event_type::internal);
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
            {
                w->emit_event(t, i);
                if (i % 50 == 0)
                    w->redraw({0, 0, 20, 20}, i % 100 == 0);
            }
        });
    for (auto& s : senders)
        s.join();
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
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
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(per_thread));
        for (int i = 0; i < per_thread; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    EXPECT_NE(receiver_thread.load(), std::this_thread::get_id());
    EXPECT_FALSE(off_thread.load());
}

TEST_F(Window, EmitAndRedrawWithoutAnXWindowAreDropped)
{
    auto w = std::make_shared<lyr::window>("window", nullptr);
    std::atomic<int> got{0};
    w->subscribe([&](const lyr::event&) { ++got; }, static_cast<lyr::event_type>(15));
    w->emit_event(1, 2);
    w->redraw({0, 0, 10, 10}, true);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(got.load(), 0);
}

TEST_F(Window, RedrawAsksTheServerForExposeClampedAtTheOrigin)
{
    const auto w = Open({10, 10, 300, 200});
    ASSERT_TRUE(w);
    auto probe = std::make_shared<tqtest::ProbeControl>();
    RunOnEventThread(w, [&] { w->add_control(probe, {0, 0, 25, 25}); });
    ASSERT_TRUE(tqtest::WaitUntil([&] { return probe->draws.load() > 0; }, 10s));
    const int before = probe->draws.load();
    // {-10, -10, 20, 20} becomes {0, 0, 30, 30}, which reaches the probe.
    w->redraw({-10, -10, 20, 20}, false);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return probe->draws.load() > before; }, 10s));
    // Drawing disabled: requests are dropped.
    RunOnEventThread(w, [&] { w->disable_draw(); });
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
    EXPECT_EQ(w->state(), lyr::window_state::maximized);
    ASSERT_TRUE(peer_->WaitForRootMessage(id, "_NET_WM_STATE", 10s));
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return has_state("_NET_WM_STATE_MAXIMIZED_VERT") && has_state("_NET_WM_STATE_MAXIMIZED_HORZ"); }, 10s));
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
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return peer_->Geometry(id, x, y, width, height) && width == 600 && height == 400; }, 10s))
        << width << "x" << height;

    // minimize() on a minimized window neither asks the callback nor sends anything.
    std::atomic<int> asked_minimize{0};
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
    ASSERT_TRUE(peer_->WaitForRootMessage(id, "WM_CHANGE_STATE", 10s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return has_state("_NET_WM_STATE_HIDDEN"); }, 10s));
    RunOnEventThread(w, [&] { w->set_control_callback({}); });
}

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
