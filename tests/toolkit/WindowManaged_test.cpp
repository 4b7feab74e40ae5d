// What the window does when others act on it or when its controls overlap, on the shared
// Xvfb + openbox desktop: the window manager moving and resizing it (its position, the
// caption buttons packed again along the new right edge, the size and position events), the
// topmost style as the manager sees it, the pin, theme and language caption buttons going
// through the owner's control callback, a topmost control winning the pointer and the paint
// over one added after it, and the hot-plug watcher's thread living and dying with the window.

#include "tests/support/DesktopWindowTest.h"
#include "tests/support/Wait.h"
#include "toolkit/button.h"
#include "toolkit/theme_selector.h"
#include "toolkit/udev_handler.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using tqtest::ColorName;

// One internal or system event as the window's plain subscribers get it.
struct ManagedSeen
{
    lyr::internal_event_type type;
    int x, y;
    bool operator==(const ManagedSeen&) const = default;
};

std::string ManagedName(lyr::internal_event_type t)
{
    switch (t)
    {
    case lyr::internal_event_type::size_changed: return "size_changed";
    case lyr::internal_event_type::position_changed: return "position_changed";
    case lyr::internal_event_type::window_expanded: return "window_expanded";
    case lyr::internal_event_type::window_normalized: return "window_normalized";
    case lyr::internal_event_type::window_minimized: return "window_minimized";
    default: return std::to_string(static_cast<int>(t));
    }
}

class WindowManaged : public tqtest::DesktopWindowTest
{
protected:
    // Records the window's size and position events from now on.
    void RecordPlaceEvents(const std::shared_ptr<lyr::window>& w)
    {
        RunOnEventThread(w, [&] {
            w->subscribe(
                [this](const lyr::event& e) {
                    const auto t = e.internal_event.type;
                    if (t != lyr::internal_event_type::size_changed && t != lyr::internal_event_type::position_changed &&
                        t != lyr::internal_event_type::window_expanded)
                        return;
                    std::lock_guard lock(seen_mutex_);
                    seen_.push_back({t, e.internal_event.x, e.internal_event.y});
                },
                lyr::event_type::internal);
        });
    }
    std::vector<ManagedSeen> Seen()
    {
        std::lock_guard lock(seen_mutex_);
        return seen_;
    }
    void Forget()
    {
        std::lock_guard lock(seen_mutex_);
        seen_.clear();
    }
    static std::string Names(const std::vector<ManagedSeen>& list)
    {
        std::string out;
        for (const auto& s : list)
            out += ManagedName(s.type) + "(" + std::to_string(s.x) + "," + std::to_string(s.y) + ") ";
        return out;
    }
    // The places of the shown caption buttons, right to left, and their captions.
    std::vector<lyr::rect> CaptionPlaces(const std::shared_ptr<lyr::window>& w)
    {
        return OnEventThread<std::vector<lyr::rect>>(w, [&] {
            std::vector<lyr::rect> out;
            for (const auto& c : w->controls())
                if (const auto b = std::dynamic_pointer_cast<lyr::button>(c); b && b->showed() && b->position().top == 0)
                    out.push_back(b->position());
            std::sort(out.begin(), out.end(), [](const lyr::rect& a, const lyr::rect& b) { return a.left > b.left; });
            return out;
        });
    }
    std::string Xdo(const std::vector<std::string>& args) { return desktop_->XDoTool(args) ? "" : "xdotool failed"; }

    std::mutex seen_mutex_;
    std::vector<ManagedSeen> seen_; // guarded by seen_mutex_
};

// The manager (asked through xdotool, as a user's tool would) moves the window, then resizes
// it. The window keeps its place on the screen, tells its subscribers the new place or size
// with the values the manager gave, and packs the caption buttons along the new right edge.
TEST_F(WindowManaged, MovedAndResizedByTheManagerItFollowsAndRepacksItsCaptionButtons)
{
    const auto w = Open({200, 150, 800, 550});
    ASSERT_TRUE(w);
    const xcb_window_t id = w->context().wnd;
    RecordPlaceEvents(w);
    // 600 wide: close, expand, minimize from the right edge.
    EXPECT_EQ(CaptionPlaces(w), (std::vector<lyr::rect>{{558, 0, 600, 28}, {516, 0, 558, 28}, {474, 0, 516, 28}}));

    ASSERT_EQ(Xdo({"windowmove", "--sync", std::to_string(id), "320", "240"}), "");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Seen().empty(); }, 10s));
    // Only a move: one position event with the screen position, the size kept.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return OnEventThread<lyr::rect>(w, [&] { return w->position(); }) == lyr::rect{320, 240, 920, 640}; }, 10s))
        << OnEventThread<lyr::rect>(w, [&] { return w->position(); }).left;
    auto seen = Seen();
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(),
                            [](const ManagedSeen& s) { return s == ManagedSeen{lyr::internal_event_type::position_changed, 320, 240}; }))
        << Names(seen);
    EXPECT_EQ(CaptionPlaces(w).front(), (lyr::rect{558, 0, 600, 28}));

    Forget();
    ASSERT_EQ(Xdo({"windowsize", "--sync", std::to_string(id), "900", "500"}), "");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return OnEventThread<lyr::rect>(w, [&] { return w->position(); }).width() == 900; }, 10s));
    EXPECT_EQ(OnEventThread<lyr::rect>(w, [&] { return w->position(); }), (lyr::rect{320, 240, 1220, 740}));
    seen = Seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (ManagedSeen{lyr::internal_event_type::size_changed, 900, 500})) << Names(seen);
    EXPECT_EQ(CaptionPlaces(w), (std::vector<lyr::rect>{{858, 0, 900, 28}, {816, 0, 858, 28}, {774, 0, 816, 28}}));
    // The window is painted to its new edge: its background where the old right edge was outside.
    const std::uint32_t background = PixelAt(w, 300, 300);
    EXPECT_TRUE(PixelBecomes(w, 850, 450, background));
}

// A topmost window asks the manager to keep it above the others; the pin, theme and language
// caption buttons each ask the owner through its control callback, and the caption the owner
// answers with becomes the button's own (its tooltip).
TEST_F(WindowManaged, TopmostIsAboveAndThePinThemeAndLanguageButtonsAskTheOwner)
{
    const auto style = static_cast<lyr::window_style>(lyr::frame | lyr::topmost | lyr::pin_button |
                                                      lyr::switch_theme_button | lyr::switch_lang_button);
    const auto w = OpenFocused(800, 400, nullptr, style);
    ASSERT_TRUE(w);
    const xcb_window_t id = w->context().wnd;
    const auto above = [&] {
        const auto states = peer_->States(id);
        return std::find(states.begin(), states.end(), "_NET_WM_STATE_ABOVE") != states.end();
    };
    EXPECT_TRUE(tqtest::WaitUntil(above, 10s));

    auto asked = std::make_shared<std::vector<lyr::window_control>>();
    RunOnEventThread(w, [&] {
        w->set_control_callback([asked](lyr::window_control what, std::string& text, bool& go_on) {
            asked->push_back(what);
            text = "answer " + std::to_string(asked->size());
            go_on = true;
        });
    });
    // Packed from the right edge: close 758, expand 716, minimize 674, pin 632, theme 590,
    // language 548 (each 42 wide).
    struct Case
    {
        const char* name;
        int x;
        lyr::window_control control;
    };
    const Case cases[] = {{"pin", 653, lyr::window_control::pin},
                          {"theme", 611, lyr::window_control::switch_theme},
                          {"language", 569, lyr::window_control::switch_lang}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::size_t before = OnEventThread<std::size_t>(w, [&] { return asked->size(); });
        PointTo(w, c.x, 14);
        Click(w);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return OnEventThread<std::size_t>(w, [&] { return asked->size(); }) == before + 1; }, 10s));
        EXPECT_EQ(OnEventThread<lyr::window_control>(w, [&] { return asked->back(); }), c.control);
        const std::string caption = OnEventThread<std::string>(w, [&] {
            for (const auto& ctl : w->controls())
                if (const auto b = std::dynamic_pointer_cast<lyr::button>(ctl);
                    b && b->showed() && b->position().contains(c.x, 14))
                    return b->caption();
            return std::string("none");
        });
        EXPECT_EQ(caption, "answer " + std::to_string(before + 1));
    }

    // Without the style the manager is asked to let it go.
    RunOnEventThread(w, [&] { w->set_topmost(false); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !above(); }, 10s));
}

constexpr std::uint32_t managed_lower_colour = 0x208040;
constexpr std::uint32_t managed_upper_colour = 0x8040a0;

std::string ManagedButtonTheme()
{
    return R"({"controls": [
  {"type": "window", "background": "#000000", "border_width": 0},
  {"type": "lower_button", "focusing": 0, "border_width": 0, "round": 0, "calm": "#208040", "active": "#208040",
   "border": "#208040", "hover_border": "#208040", "text": "#208040",
   "font": {"name": "DejaVu Sans", "size": 10, "decorations": ""}},
  {"type": "upper_button", "focusing": 0, "border_width": 0, "round": 0, "calm": "#8040a0", "active": "#8040a0",
   "border": "#8040a0", "hover_border": "#8040a0", "text": "#8040a0",
   "font": {"name": "DejaVu Sans", "size": 10, "decorations": ""}}
], "images": []})";
}

// A control marked topmost (as a popup list or a docked box is) takes the pointer before the
// controls added after it and is painted over them, wherever it stands in the list; marked
// back, the later control is on top again.
TEST_F(WindowManaged, ATopmostControlGetsThePointerFirstAndIsPaintedLast)
{
    const auto theme = lyr::make_custom_theme("managed-overlap", ManagedButtonTheme());
    const auto w = OpenFocused(600, 400, theme, lyr::window_style{});
    ASSERT_TRUE(w);
    auto clicks = std::make_shared<std::vector<std::string>>();
    auto first = std::make_shared<lyr::button>(" ", [clicks] { clicks->push_back("first"); }, "upper_button", theme);
    auto second = std::make_shared<lyr::button>(" ", [clicks] { clicks->push_back("second"); }, "lower_button", theme);
    RunOnEventThread(w, [&] {
        first->set_topmost(true);
        w->add_control(first, {100, 100, 300, 250});
        w->add_control(second, {200, 150, 450, 350}); // added later, overlapping the first
    });
    const auto clicked = [&] { return OnEventThread<std::vector<std::string>>(w, [&] { return *clicks; }); };
    // In the overlap the topmost first button shows; beside it the second.
    EXPECT_TRUE(PixelBecomes(w, 250, 200, managed_upper_colour));
    EXPECT_TRUE(PixelBecomes(w, 400, 300, managed_lower_colour));
    PointTo(w, 250, 200);
    Click(w);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return clicked().size() == 1; }, 10s));
    EXPECT_EQ(clicked(), (std::vector<std::string>{"first"}));

    RunOnEventThread(w, [&] {
        first->set_topmost(false);
        w->redraw({0, 0, 600, 400}, true);
    });
    EXPECT_TRUE(PixelBecomes(w, 250, 200, managed_lower_colour));
    PointTo(w, 420, 320);
    PointTo(w, 250, 200);
    Click(w);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return clicked().size() == 2; }, 10s));
    EXPECT_EQ(clicked(), (std::vector<std::string>{"first", "second"}));
}

int ManagedThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task"))
    {
        while (const dirent* e = readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

// Netlink sockets of this process: the watcher's udev monitor is one.
int ManagedNetlinkSockets()
{
    std::vector<std::string> inodes;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0)
            inodes.push_back(target.substr(8, target.size() - 9));
    }
    int n = 0;
    std::ifstream table("/proc/self/net/netlink");
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string skip, inode;
        for (int i = 0; i < 9 && fields >> skip; ++i)
        {
        }
        fields >> inode;
        n += std::find(inodes.begin(), inodes.end(), inode) != inodes.end() ? 1 : 0;
    }
    return n;
}

// Hot-plug handling on: the window runs a watcher thread on udev's netlink monitor, and what
// the watcher reports reaches the window's system subscribers. Turned off, or the window
// destroyed while watching, the thread ends and the monitor's socket is closed.
TEST_F(WindowManaged, HotPlugHandlingLivesAndDiesWithTheWindow)
{
    const int sockets = ManagedNetlinkSockets();
    auto w = Open({100, 100, 500, 400});
    ASSERT_TRUE(w);
    const int threads_open = ManagedThreadCount();
    auto got = std::make_shared<std::vector<std::string>>();
    RunOnEventThread(w, [&] {
        w->subscribe(
            [got](const lyr::event& e) {
                got->push_back(lyr::to_string(e.system_event.type) + " " + lyr::to_string(e.system_event.device));
            },
            lyr::event_type::system);
        w->enable_device_change_handling(true);
    });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return ManagedThreadCount() == threads_open + 1; }, 10s)) << ManagedThreadCount();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return ManagedNetlinkSockets() == sockets + 1; }, 10s)) << ManagedNetlinkSockets();

    // A webcam's report, handed on as the watcher thread does with what the monitor reads.
    std::thread watcher([&] {
        lyr::handle_device({"add", "usb", "usb_device", true, ":0e0100:0e0200:010100:010200:"},
                           [w](const lyr::event& e) { w->send_event_to_plains(e); });
    });
    watcher.join();
    EXPECT_EQ(OnEventThread<std::vector<std::string>>(w, [&] { return *got; }),
              (std::vector<std::string>{"device_connected camera", "device_connected media"}));

    // Off and on again: one watcher at a time.
    RunOnEventThread(w, [&] { w->enable_device_change_handling(false); });
    EXPECT_EQ(ManagedThreadCount(), threads_open);
    EXPECT_EQ(ManagedNetlinkSockets(), sockets);
    RunOnEventThread(w, [&] {
        w->enable_device_change_handling(true);
        w->enable_device_change_handling(true);
    });
    EXPECT_EQ(ManagedThreadCount(), threads_open + 1);

    // Destroyed while watching: the watcher is stopped and joined with it.
    CloseAll();
    w.reset();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return ManagedThreadCount() <= threads_open; }, 10s)) << ManagedThreadCount();
    EXPECT_EQ(ManagedNetlinkSockets(), sockets);
}

} // namespace
