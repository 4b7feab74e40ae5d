// The passive controls on an Xvfb desktop: the panel's fill and its owner's drawing, the
// progress bar's meter against its background and outline, and the tray icon, which on this
// desktop only keeps what it is given. Checked through the pixels the server shows.

#include "tests/support/ControlWindow.h"
#include "toolkit/graphic.h"
#include "toolkit/panel.h"
#include "toolkit/progress.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tray_icon.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace
{

// One colour per theme value; the window's own background is one of them, so a cleared area
// is told from a painted one.
constexpr std::uint32_t controls_window_background = 0x303838;
constexpr std::uint32_t panel_fill = 0x2050A0;
constexpr std::uint32_t drawn_by_owner = 0xA05020;
constexpr std::uint32_t meter = 0x20C060;
constexpr std::uint32_t bar_background = 0x602060;
constexpr std::uint32_t outline = 0xE0E0E0;
constexpr const char* passive_theme = R"({"controls": [
  {"type": "window", "background": "#303838", "border_width": 0},
  {"type": "panel", "background": "#2050a0"},
  {"type": "bare_panel"},
  {"type": "progress", "background": "#602060", "meter": "#20c060", "border": "#e0e0e0",
   "border_width": 2, "round": 0}
], "images": []})";

class Passive : public tqtest::ControlWindow
{
protected:
    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(OpenWindow(600, 400));
        OnUi([&] { window_->update_theme(theme_); });
        ASSERT_TRUE(WaitPixel(300, 300, controls_window_background)) << tqtest::ColorName(PixelAt(300, 300));
    }

    // The colours of one row of the window from x to x + width - 1.
    std::vector<std::uint32_t> Row(int x, int y, int width)
    {
        return reader_->Pixels(window_->context().wnd, x, y, width, 1);
    }
    std::vector<std::uint32_t> Column(int x, int y, int height)
    {
        return reader_->Pixels(window_->context().wnd, x, y, 1, height);
    }
    // Waits until every pixel of [from, to) in the row (or column) has the colour.
    bool WaitRun(bool row, int at, int from, int to, std::uint32_t rgb, std::string& seen)
    {
        return tqtest::WaitUntil(
            [&] {
                const auto px = row ? Row(from, at, to - from) : Column(at, from, to - from);
                for (std::size_t i = 0; i < px.size(); ++i)
                    if (px[i] != rgb)
                    {
                        seen = std::to_string(from + static_cast<int>(i)) + " is " + tqtest::ColorName(px[i]);
                        return false;
                    }
                return !px.empty();
            },
            std::chrono::seconds(10));
    }

    std::shared_ptr<lyr::i_theme> theme_ = lyr::make_custom_theme("passive-probe", passive_theme);
};

TEST_F(Passive, PanelFillsItsRectangleThenRunsItsOwnersDrawing)
{
    std::atomic<int> calls{0};
    lyr::graphic* given = nullptr;
    auto p = std::make_shared<lyr::panel>(
        [&](lyr::graphic& g) {
            ++calls;
            given = &g;
            g.draw_rect({50, 50, 70, 70}, drawn_by_owner);
        },
        "panel", theme_);
    auto bare = std::make_shared<lyr::panel>("bare_panel", theme_);
    // Its drawing shows that a repaint of the whole window has run.
    std::atomic<int> witness_calls{0};
    auto witness = std::make_shared<lyr::panel>([&](lyr::graphic&) { ++witness_calls; }, "panel", theme_);
    OnUi([&] {
        window_->add_control(p, {20, 20, 220, 120});
        window_->add_control(bare, {300, 20, 400, 120});
        window_->add_control(witness, {450, 300, 500, 350});
    });
    EXPECT_TRUE(WaitPixel(25, 25, panel_fill)) << tqtest::ColorName(PixelAt(25, 25));
    EXPECT_EQ(PixelAt(219, 119), panel_fill);
    EXPECT_EQ(PixelAt(60, 60), drawn_by_owner);
    EXPECT_EQ(PixelAt(221, 60), controls_window_background);
    EXPECT_EQ(given, &window_->get_graphic());
    // No "background" in its theme: black.
    EXPECT_EQ(PixelAt(350, 60), 0x000000u);

    // Its own redraw runs the owner's drawing again.
    int before = calls.load();
    OnUi([&] { p->redraw(); });
    OnUi([] {});
    EXPECT_TRUE(tqtest::WaitUntil([&] { return calls.load() > before; }, std::chrono::seconds(10)));

    // Hidden: cleared to the window's background, and the owner is no longer asked to draw.
    OnUi([&] { p->hide(); });
    EXPECT_TRUE(WaitPixel(25, 25, controls_window_background)) << tqtest::ColorName(PixelAt(25, 25));
    EXPECT_EQ(PixelAt(60, 60), controls_window_background);
    before = calls.load();
    const int witnessed = witness_calls.load();
    window_->redraw({0, 0, 600, 400}, false);
    OnUi([&] { p->redraw(); });
    ASSERT_TRUE(tqtest::WaitUntil([&] { return witness_calls.load() > witnessed; }, std::chrono::seconds(10)))
        << "the whole window's repaint never ran";
    OnUi([] {}); // and has ended
    EXPECT_EQ(PixelAt(350, 60), 0x000000u);
    EXPECT_EQ(PixelAt(25, 25), controls_window_background);
    EXPECT_EQ(calls.load(), before);

    OnUi([&] { p->show(); });
    EXPECT_TRUE(WaitPixel(60, 60, drawn_by_owner));
}

TEST_F(Passive, ProgressMeterEndsWhereTheValueSaysAndTheBackgroundFollows)
{
    struct Case
    {
        const char* name;
        int from, to, value;
        lyr::orientation direction;
        lyr::rect place;
        int meter_end; // first pixel past the meter along the bar (from the bottom when vertical)
    };
    const std::vector<Case> cases = {
        {"half of 0..100 on {10,10,110,20}", 0, 100, 50, lyr::orientation::horizontal, {10, 10, 110, 20}, 60},
        {"quarter, vertical", 0, 100, 25, lyr::orientation::vertical, {300, 0, 310, 100}, 75},
        {"nothing at 0", 0, 100, 0, lyr::orientation::horizontal, {10, 40, 110, 50}, 11},
        {"full at the top of the range", 0, 100, 100, lyr::orientation::horizontal, {10, 70, 110, 80}, 109},
        {"a value past the range stays inside", 0, 100, 150, lyr::orientation::horizontal, {10, 100, 110, 110}, 109},
        {"an empty range shows no meter", 50, 50, 50, lyr::orientation::horizontal, {10, 130, 110, 140}, 11},
    };
    std::vector<std::shared_ptr<lyr::progress>> bars;
    for (const Case& c : cases)
    {
        bars.push_back(std::make_shared<lyr::progress>(c.from, c.to, c.value, c.direction, "progress", theme_));
        OnUi([&] { window_->add_control(bars.back(), c.place); });
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string seen;
        const lyr::rect r = c.place;
        if (c.direction == lyr::orientation::horizontal)
        {
            const int y = (r.top + r.bottom) / 2;
            // The outline is 2 wide on the edges; its inner half shows even where the window
            // repainted only the bar's own rectangle.
            if (c.meter_end > 11)
            {
                EXPECT_TRUE(WaitRun(true, y, 11, c.meter_end, meter, seen)) << seen;
            }
            if (c.meter_end < 109)
            {
                EXPECT_TRUE(WaitRun(true, y, c.meter_end, 109, bar_background, seen)) << seen;
            }
            EXPECT_TRUE(WaitRun(true, y, 10, 11, outline, seen)) << seen;
            EXPECT_TRUE(WaitRun(true, y, 109, 110, outline, seen)) << seen;
            EXPECT_EQ(PixelAt(111, y), controls_window_background);
        }
        else
        {
            EXPECT_TRUE(WaitRun(false, 305, c.meter_end, 99, meter, seen)) << seen;
            EXPECT_TRUE(WaitRun(false, 305, 2, c.meter_end, bar_background, seen)) << seen;
            EXPECT_TRUE(WaitRun(false, 305, 99, 100, outline, seen)) << seen;
        }
    }

    // A new value repaints; hiding clears the bar and its outline.
    OnUi([&] { bars[0]->set_value(75); });
    std::string seen;
    EXPECT_TRUE(WaitRun(true, 15, 11, 85, meter, seen)) << seen;
    EXPECT_TRUE(WaitRun(true, 15, 85, 109, bar_background, seen)) << seen;
    OnUi([&] { bars[0]->set_range(0, 200); });
    EXPECT_TRUE(WaitRun(true, 15, 48, 109, bar_background, seen)) << seen;
    OnUi([&] { bars[0]->hide(); });
    EXPECT_TRUE(WaitRun(true, 15, 8, 112, controls_window_background, seen)) << seen;
    EXPECT_TRUE(WaitRun(false, 50, 8, 22, controls_window_background, seen)) << seen;
}

// A bar not yet placed in a window is changed safely: nothing is drawn, nobody is asked.
TEST(ProgressAlone, ChangesWithoutAWindowAreSafe)
{
    lyr::progress bar(0, 100, 50, lyr::orientation::horizontal, "progress", nullptr);
    bar.hide();
    bar.show();
    bar.set_value(70);
    bar.set_range(0, 200);
    bar.redraw();
    EXPECT_EQ(bar.get_error().type, lyr::error_type::ok);
}

TEST_F(Passive, TrayIconKeepsTheLatestValuesAndNeverCallsBack)
{
    std::atomic<int> called{0};
    std::shared_ptr<lyr::tray_icon> icon;
    OnUi([&] {
        icon = std::make_shared<lyr::tray_icon>(window_, "inactive_icon.png", "Offline",
                                                [&](lyr::tray_icon_action) { ++called; });
    });
    EXPECT_EQ(icon->subscriber_id().size(), 20u);
    OnUi([&] {
        icon->change_icon("active_icon.png");
        icon->change_tip("Online");
        icon->show_message("Message", "A new message");
        icon->set_callback([&](lyr::tray_icon_action) { called += 10; });
    });
    EXPECT_EQ(icon->icon(), "active_icon.png");
    EXPECT_EQ(icon->tip(), "Online");
    EXPECT_TRUE(icon->has_callback());
    // Internal events of the window reach it and move nothing.
    for (int i = 0; i < 5; ++i)
        OnUi([] {});
    EXPECT_EQ(called.load(), 0);

    // Gone while the window lives: the window's later internal events go on undisturbed.
    OnUi([&] { icon.reset(); });
    for (int i = 0; i < 5; ++i)
        OnUi([] {});
    EXPECT_EQ(called.load(), 0);
}

TEST(TrayIconAlone, ForAWindowAlreadyGoneStoresEverythingAndSubscribesNothing)
{
    auto w = std::make_shared<lyr::window>("window", nullptr);
    std::weak_ptr<lyr::window> gone = w;
    w.reset();
    bool called = false;
    {
        lyr::tray_icon icon(gone, "inactive_icon.png", "tip", [&](lyr::tray_icon_action) { called = true; });
        EXPECT_TRUE(icon.subscriber_id().empty());
        EXPECT_EQ(icon.icon(), "inactive_icon.png");
        EXPECT_EQ(icon.tip(), "tip");
        icon.change_tip("other");
        icon.show_message("title", "text");
        EXPECT_EQ(icon.tip(), "other");
    }
    EXPECT_FALSE(called);
}

} // namespace
