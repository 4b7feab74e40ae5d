// More of the window and its button on the shared Xvfb + openbox desktop: the button's pictures
// from files and their errors, its tooltip under real pointer input, the looks of its views in a
// theme with one colour per value, and the window's state restore, edge resizing, theme switch
// and top-level show/hide as the window manager sees them.

#include "tests/support/DesktopWindowTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/support/XCursorImage.h"
#include "tests/support/XReadBack.h"
#include "toolkit/button.h"
#include "toolkit/text.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tooltip.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace
{

using tqtest::ColorName;

constexpr std::uint32_t more_window_background = 0x000000;
constexpr std::uint32_t picture_colour = 0xc08000;

// One colour per theme value, so a pixel names the state a control is drawn in.
std::string ButtonTheme(const std::string& image_folder = "")
{
    return R"({"controls": [
  {"type": "button", "focusing": 1, "border_width": 2, "round": 0,
   "border": "#010101", "hover_border": "#020202", "focused_border": "#030303",
   "calm": "#104010", "active": "#401010", "disabled": "#101040", "text": "#ffffff", "anchor": "#ffff00",
   "font": {"name": "DejaVu Sans", "size": 16, "decorations": ""}},
  {"type": "tooltip", "text_indent": 4, "border_width": 1, "round": 0, "border": "#405060",
   "background": "#203040", "text": "#ffffff", "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "image", "path": ")" +
           image_folder + R"("},
  {"type": "window", "background": "#000000", "border_width": 0}
], "images": [{"button_switcher_off": ")" +
           tqtest::ThemeImageText(tqtest::SolidPng(16, 12, picture_colour)) + R"("}]})";
}

void WritePng(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ButtonMore : public tqtest::DesktopWindowTest
{
protected:
    std::shared_ptr<lyr::button> Add(const std::shared_ptr<lyr::window>& w, std::shared_ptr<lyr::button> b, lyr::rect r)
    {
        RunOnEventThread(w, [&] { w->add_control(b, r); });
        return b;
    }
    // Pixels near `rgb` (each channel within 24): glyph stems drawn in that colour.
    int Near(const std::shared_ptr<lyr::window>& w, lyr::rect area, std::uint32_t rgb)
    {
        int n = 0;
        for (const std::uint32_t p :
             reader_->Pixels(w->context().wnd, area.left, area.top, area.width(), area.height()))
            n += tqtest::ColorNear(p, rgb, 24) ? 1 : 0;
        return n;
    }
    lyr::rect Measure(const std::shared_ptr<lyr::window>& w, std::string_view text)
    {
        lyr::rect m{};
        RunOnEventThread(w, [&] { m = lyr::measure_text(text, lyr::theme_font("button", "font", theme_), &w->get_graphic()); });
        return m;
    }

    tqtest::TempDir images_;
    std::shared_ptr<lyr::i_theme> theme_ = lyr::make_custom_theme("button-more", ButtonTheme(images_.path()));
};

// ---------------------------------------------------------------------------------------------
// Pictures from files

TEST_F(ButtonMore, MissingPictureFileIsRecordedUnderTheOperationThatUsedIt)
{
    WritePng(images_.file("good.png"), tqtest::SolidPng(16, 16, picture_colour));
    const std::string folder = images_.path();
    const std::string default_folder = lyr::theme_string("image", "path");
    const std::string open_failed = "::image::load_image_from_file()";
    struct Case
    {
        const char* name;
        std::function<lyr::error()> run;
        lyr::error_type type;
        std::string component;
        std::string message;
    };
    const auto make = [&](auto... args) { return std::make_shared<lyr::button>(args...); };
    const Case cases[] = {
        {"constructor, missing file",
         [&] { return make("Tip", std::function<void()>{}, lyr::button_view::image, std::string_view("missing.png"),
                           24, "button", theme_)->get_error(); },
         lyr::error_type::file_not_found, "button::constructor[image from file]" + open_failed,
         "unable to open image file: " + folder + "/missing.png errno: 2"},
        {"constructor, present file",
         [&] { return make("Tip", std::function<void()>{}, lyr::button_view::image, std::string_view("good.png"), 24,
                           "button", theme_)->get_error(); },
         lyr::error_type::ok, "", ""},
        {"set_image on a file picture looks in the button's theme folder",
         [&] {
             auto b = make("Tip", std::function<void()>{}, lyr::button_view::image, std::string_view("good.png"), 24,
                           "button", theme_);
             b->set_image(std::string_view("gone.png"));
             return b->get_error();
         },
         lyr::error_type::file_not_found, "button::set_image[from file]" + open_failed,
         "unable to open image file: " + folder + "/gone.png errno: 2"},
        {"set_image without a picture looks in the default theme's folder",
         [&] {
             auto b = make("Tip", std::function<void()>{}, "button", theme_);
             b->set_image(std::string_view("gone.png"));
             return b->get_error();
         },
         lyr::error_type::file_not_found, "button::set_image[from file]" + open_failed,
         "unable to open image file: " + default_folder + "/gone.png errno: 2"},
        {"a later good load shows the earlier failure under the new operation",
         [&] {
             auto b = make("Tip", std::function<void()>{}, lyr::button_view::image, std::string_view("missing.png"),
                           24, "button", theme_);
             b->set_image(std::string_view("good.png"));
             return b->get_error();
         },
         lyr::error_type::file_not_found, "button::set_image[from file]" + open_failed,
         "unable to open image file: " + folder + "/missing.png errno: 2"},
        {"bytes that are not a PNG are no error: the button just paints no picture",
         [&] {
             const std::vector<unsigned char> junk{'n', 'o', 't', ' ', 'p', 'n', 'g'};
             auto b = make("Tip", std::function<void()>{}, lyr::button_view::image, junk, 24, "button", theme_);
             b->set_image(std::vector<unsigned char>{});
             return b->get_error();
         },
         lyr::error_type::ok, "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const lyr::error e = c.run();
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.component, c.component);
        EXPECT_EQ(e.message, c.message);
    }
}

TEST_F(ButtonMore, PictureFromFileIsDrawnScaledInItsBox)
{
    WritePng(images_.file("good.png"), tqtest::SolidPng(16, 16, picture_colour));
    const auto w = OpenFocused(theme_);
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    const auto b = Add(w,
                       std::make_shared<lyr::button>("Tip", std::function<void()>{}, lyr::button_view::image,
                                                     std::string_view("good.png"), 24, "button", theme_),
                       {100, 100, 140, 140});
    // A 16-pixel picture scaled into the 24-pixel square centred in the box: {108, 108, 132, 132}.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, 109, 109) == picture_colour; }, 10s))
        << ColorName(PixelAt(w, 109, 109));
    EXPECT_EQ(PixelAt(w, 130, 130), picture_colour); // the outermost ring blends with the fill
    EXPECT_EQ(PixelAt(w, 105, 120), 0x104010u); // the box's calm fill around it
    // A missing file leaves the box without a picture.
    RunOnEventThread(w, [&] { b->set_image(std::string_view("missing.png")); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, 120, 120) == 0x104010; }, 10s))
        << ColorName(PixelAt(w, 120, 120));
}

// ---------------------------------------------------------------------------------------------
// Tooltip

TEST_F(ButtonMore, ImageButtonShowsItsCaptionAsTooltipWhileHovered)
{
    const auto w = OpenFocused(theme_);
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    auto clicks = std::make_shared<std::atomic<int>>(0);
    const auto b = Add(w,
                       std::make_shared<lyr::button>("Share", [clicks] { ++*clicks; }, lyr::button_view::image,
                                                     tqtest::SolidPng(16, 16, picture_colour), 24, "button", theme_),
                       {100, 100, 140, 140});
    const auto text_button = Add(w, std::make_shared<lyr::button>("Plain", [] {}, "button", theme_), {300, 100, 400, 140});
    const auto tip = b->get_tooltip();
    const auto tip_showed = [&] { return OnEventThread<bool>(w, [&] { return tip->showed(); }); };
    const auto tip_place = [&] { return OnEventThread<lyr::rect>(w, [&] { return tip->position(); }); };
    EXPECT_FALSE(tip_showed());

    PointTo(w, 120, 120);
    ASSERT_TRUE(tqtest::WaitUntil(tip_showed, 10s));
    // Under the button, indented by 5, in the tooltip's own colours.
    const lyr::rect at = tip_place();
    EXPECT_EQ(at.left, 105);
    EXPECT_EQ(at.top, 145);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, at.left + 2, at.top + 2) == 0x203040; }, 10s))
        << ColorName(PixelAt(w, at.left + 2, at.top + 2));

    // Leaving hides it and its pixels go.
    PointTo(w, 590, 390);
    EXPECT_FALSE(tip_showed());
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, at.left + 2, at.top + 2) == more_window_background; }, 10s))
        << ColorName(PixelAt(w, at.left + 2, at.top + 2));

    // A new caption is the tooltip's text at the next enter.
    RunOnEventThread(w, [&] { b->set_caption("Stop sharing"); });
    EXPECT_EQ(OnEventThread<std::string>(w, [&] { return tip->get_text(); }), "Stop sharing");
    PointTo(w, 121, 121);
    ASSERT_TRUE(tqtest::WaitUntil(tip_showed, 10s));

    // A click hides it and clicks once.
    std::this_thread::sleep_for(400ms);
    Do(w, {"click", "1"});
    EXPECT_EQ(clicks->load(), 1);
    EXPECT_FALSE(tip_showed());

    // A text button shows its caption itself: no tooltip.
    PointTo(w, 350, 120);
    EXPECT_FALSE(OnEventThread<bool>(w, [&] { return text_button->get_tooltip()->showed(); }));
    // The tooltip is in the window exactly while its button is.
    const auto holds = [&](const std::shared_ptr<lyr::tooltip>& t) {
        return OnEventThread<bool>(w, [&] {
            const auto& list = w->controls();
            return std::find(list.begin(), list.end(), std::static_pointer_cast<lyr::i_control>(t)) != list.end();
        });
    };
    EXPECT_TRUE(holds(tip));
    RunOnEventThread(w, [&] { w->remove_control(b); });
    EXPECT_FALSE(holds(tip));
}

// ---------------------------------------------------------------------------------------------
// Views

TEST_F(ButtonMore, PressShowsTheActiveFillAndMovingOffCalmsItWithoutAClick)
{
    const auto w = OpenFocused(theme_);
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    auto clicks = std::make_shared<std::atomic<int>>(0);
    Add(w, std::make_shared<lyr::button>("Press", [clicks] { ++*clicks; }, "button", theme_), {50, 50, 200, 100});
    PointTo(w, 120, 75);
    std::this_thread::sleep_for(400ms);
    Do(w, {"mousedown", "1"});
    struct Look
    {
        std::uint32_t fill, outline;
    };
    const auto look = [&] { return Look{PixelAt(w, 55, 55), PixelAt(w, 50, 75)}; };
    // The press on the hovered button also gives it the focus, whose outline wins over the hover's.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return look().fill == 0x401010 && look().outline == 0x030303; }, 10s))
        << ColorName(look().fill) << " " << ColorName(look().outline);
    PointTo(w, 300, 200);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return look().fill == 0x104010 && look().outline == 0x030303; }, 10s))
        << ColorName(look().fill) << " " << ColorName(look().outline);
    Do(w, {"mouseup", "1"});
    EXPECT_EQ(clicks->load(), 0);
}

TEST_F(ButtonMore, AnchorDrawsItsCaptionWithoutBoxInAnchorOrDisabledColour)
{
    const auto w = OpenFocused(theme_);
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    const auto b = Add(w, std::make_shared<lyr::button>("HIHIH", [] {}, lyr::button_view::anchor, "button", theme_),
                       {50, 50, 250, 100});
    const lyr::rect caption{50, 50, 250, 100};
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Near(w, caption, 0xffff00) > 20; }, 10s)) << Near(w, caption, 0xffff00);
    EXPECT_EQ(Near(w, caption, 0xffffff), 0); // never the plain text colour
    EXPECT_EQ(PixelAt(w, 50, 50), more_window_background); // no box, no outline
    EXPECT_EQ(PixelAt(w, 249, 99), more_window_background);
    // Hovered, it keeps its look.
    PointTo(w, 60, 75);
    Drawn(w);
    EXPECT_GT(Near(w, caption, 0xffff00), 20);
    EXPECT_EQ(PixelAt(w, 50, 50), more_window_background);
    PointTo(w, 590, 390);
    RunOnEventThread(w, [&] { b->disable(); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Near(w, caption, 0x101040) > 20 && Near(w, caption, 0xffff00) == 0; },
                                  10s))
        << Near(w, caption, 0x101040) << " " << Near(w, caption, 0xffff00);
}

TEST_F(ButtonMore, TabBarFollowsTurnedAndEnabled)
{
    const auto w = OpenFocused(theme_);
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    const auto b =
        Add(w, std::make_shared<lyr::button>("Chat", [] {}, lyr::button_view::tab, "button", theme_), {50, 50, 200, 100});
    // The bar is the bottom two rows across the whole width.
    const lyr::rect bar{50, 98, 200, 100};
    const auto bar_is = [&](std::uint32_t rgb) { return CountColour(w, bar, rgb) == bar.width() * bar.height(); };
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Near(w, {50, 50, 200, 98}, 0xffffff) > 10; }, 10s));
    EXPECT_TRUE(bar_is(more_window_background));
    struct Step
    {
        const char* name;
        std::function<void()> change;
        std::uint32_t bar;
    };
    const Step steps[] = {
        {"turned on", [&] { b->turn(true); }, 0x104010},
        {"disabled while on", [&] { b->disable(); }, 0x101040},
        {"enabled again", [&] { b->enable(); }, 0x104010},
        {"turned off: the window's background erases it", [&] { b->turn(false); }, more_window_background},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.name);
        RunOnEventThread(w, s.change);
        EXPECT_TRUE(tqtest::WaitUntil([&] { return bar_is(s.bar); }, 10s)) << ColorName(PixelAt(w, 120, 99));
        EXPECT_EQ(PixelAt(w, 52, 52), more_window_background); // no box
    }
}

TEST_F(ButtonMore, ImageWithTextPlacesPictureAndCaptionAsTheViewSays)
{
    const auto w = OpenFocused(theme_);
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    const std::string caption = "HIH";
    const lyr::rect m = Measure(w, caption);
    const int tw = m.width(), th = m.height() + 2, isz = 24;
    ASSERT_GT(tw, 0);
    struct Case
    {
        lyr::button_view view;
        lyr::rect box;
        lyr::rect picture; // where the picture must land
        lyr::rect text;    // where the caption's ink must be, and nowhere else in the box
    };
    const lyr::rect right_box{50, 50, 250, 110};
    const lyr::rect below_box{300, 50, 400, 150};
    const int rx = right_box.left + (right_box.width() - tw - isz - 5) / 2;
    const int ry = right_box.top + (right_box.height() - isz) / 2;
    const int bx = below_box.left + (below_box.width() - isz) / 2;
    const int by = below_box.top + (below_box.height() - th - isz - 5) / 2;
    const Case cases[] = {
        {lyr::button_view::image_with_text_right, right_box, {rx, ry, rx + isz, ry + isz},
         {rx + isz + 5, right_box.top + (right_box.height() - th) / 2, rx + isz + 5 + tw,
          right_box.top + (right_box.height() - th) / 2 + th}},
        {lyr::button_view::image_with_text_below, below_box, {bx, by, bx + isz, by + isz},
         {below_box.left + (below_box.width() - tw) / 2, by + isz + 5, below_box.left + (below_box.width() - tw) / 2 + tw,
          by + isz + 5 + th}},
    };
    for (const auto& c : cases)
        Add(w,
            std::make_shared<lyr::button>(caption, [] {}, c.view, tqtest::SolidPng(16, 16, picture_colour), isz, "button",
                                          theme_),
            c.box);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.view));
        // Scaled up, the picture's outermost ring blends with the fill: its inside is the picture
        // colour, and no pixel of that colour lies outside the square.
        const lyr::rect inside{c.picture.left + 1, c.picture.top + 1, c.picture.right - 1, c.picture.bottom - 1};
        const int area = inside.width() * inside.height();
        EXPECT_TRUE(tqtest::WaitUntil([&] { return CountColour(w, inside, picture_colour) == area; }, 10s))
            << CountColour(w, inside, picture_colour);
        EXPECT_EQ(CountColour(w, c.box, picture_colour), area);
        const lyr::rect inner{c.box.left + 2, c.box.top + 2, c.box.right - 2, c.box.bottom - 2};
        const int ink = Near(w, inner, 0xffffff);
        EXPECT_GT(ink, 5);
        const lyr::rect text_area{c.text.left - 1, c.text.top - 1, c.text.right + 1, c.text.bottom + 1};
        EXPECT_EQ(Near(w, text_area, 0xffffff), ink) << "caption ink outside its place";
        EXPECT_EQ(PixelAt(w, c.box.left + 3, c.box.top + 3), 0x104010u);
    }
}

TEST_F(ButtonMore, EveryViewGrowsToItsContentOneDimensionPerDraw)
{
    const auto w = OpenFocused(theme_);
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    const std::string caption = "HIH";
    const lyr::rect m = Measure(w, caption);
    const int tw = m.width(), th = m.height() + 2, isz = 24, iw = 16, ih = 12;
    ASSERT_GT(tw, 0);
    using V = lyr::button_view;
    struct Case
    {
        V view;
        int width, height; // what the button grows to from nothing
    };
    const Case cases[] = {
        {V::text, tw + 10, th + 6},
        {V::anchor, tw + 10, th + 6},
        {V::tab, tw + 10, th + 6},
        {V::image, isz, isz},
        {V::image_with_text_right, isz + tw + 10, std::max(isz + 10, th + 6)},
        {V::image_with_text_below, isz + 10, isz + th + 10},
        {V::switcher, 0, std::max(ih + 6, th + 6)}, // no box: its width is the owner's to give
    };
    std::vector<std::shared_ptr<lyr::button>> buttons;
    int x = 20;
    for (const auto& c : cases)
    {
        auto b = c.view == V::switcher
                     ? std::make_shared<lyr::button>(caption, [] {}, c.view, "button", theme_)
                     : std::make_shared<lyr::button>(caption, [] {}, c.view, tqtest::SolidPng(iw, iw, picture_colour),
                                                     isz, "button", theme_);
        buttons.push_back(Add(w, b, {x, 60, x, 60}));
        x += 80;
    }
    w->redraw({0, 0, 600, 400}, true); // an empty rectangle is repainted only with its surroundings
    for (std::size_t i = 0; i < buttons.size(); ++i)
    {
        SCOPED_TRACE(static_cast<int>(cases[i].view));
        const lyr::rect start{20 + 80 * static_cast<int>(i), 60, 20 + 80 * static_cast<int>(i), 60};
        const lyr::rect want{start.left, start.top, start.left + cases[i].width, start.top + cases[i].height};
        lyr::rect grown{};
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                grown = OnEventThread<lyr::rect>(w, [&] { return buttons[i]->stored_position(); });
                return grown == want;
            },
            10s))
            << grown.right - grown.left << " x " << grown.bottom - grown.top << ", want " << cases[i].width << " x "
            << cases[i].height;
    }
}

TEST_F(ButtonMore, SwitcherCaptionTooWideIsCutWithEllipsisUntilSetAgain)
{
    const auto w = OpenFocused(theme_);
    ASSERT_TRUE(w);
    PointTo(w, 590, 390);
    const std::string caption = "Switch the camera on when a call starts";
    const auto b = Add(w, std::make_shared<lyr::button>(caption, [] {}, lyr::button_view::switcher, "button", theme_),
                       {20, 60, 140, 100});
    const auto shown = [&] { return OnEventThread<std::string>(w, [&] { return b->caption(); }); };
    const auto ends_cut = [](const std::string& text) {
        return text.size() > 3 && text.compare(text.size() - 3, 3, "…") == 0;
    };
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ends_cut(shown()); }, 10s)) << shown();
    const std::string cut = shown();
    EXPECT_LT(cut.size(), caption.size());
    EXPECT_EQ(caption.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0) << cut; // a prefix of it
    // The picture sits at the left edge, vertically centred: {20, 74, 36, 86}.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return PixelAt(w, 21, 75) == picture_colour; }, 10s))
        << ColorName(PixelAt(w, 21, 75));
    EXPECT_EQ(PixelAt(w, 21, 72), more_window_background); // no box around it

    // Widened, it stays cut: the cut is the caption now.
    RunOnEventThread(w, [&] {
        b->set_position({20, 60, 580, 100});
        w->redraw({0, 0, 600, 400}, true);
    });
    Drawn(w);
    EXPECT_EQ(shown(), cut);
    RunOnEventThread(w, [&] { b->set_caption(caption); });
    Drawn(w);
    EXPECT_EQ(shown(), caption);
}

// ---------------------------------------------------------------------------------------------
// Window

class WindowMore : public tqtest::DesktopWindowTest
{
protected:
    // Writes _NET_WM_STATE as a window manager would, and returns once the window has handled
    // the notification: the write is done before the window is asked anything after it.
    void WriteState(xcb_window_t id, xcb_atom_t type, const std::vector<xcb_atom_t>& values)
    {
        xcb_connection_t* c = peer_->connection();
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, peer_->Atom("_NET_WM_STATE"), type, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
};

TEST_F(WindowMore, DragFromAnEdgeAsksTheManagerToResizeThatWay)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    const xcb_window_t id = w->context().wnd;
    const xcb_atom_t moveresize = peer_->Atom("_NET_WM_MOVERESIZE");
    struct Case
    {
        const char* name;
        int x, y; // in the 600 x 400 window
        int mode;
        std::uint32_t direction;
    };
    const Case cases[] = {
        {"bottom-right", 597, 397, 7, 4}, {"top-right", 597, 2, 8, 2}, {"right", 598, 200, 3, 3},
        {"top-left", 2, 2, 6, 0},         {"bottom-left", 2, 397, 9, 6}, {"left", 1, 200, 2, 7},
        {"bottom", 300, 398, 5, 5},       {"top", 300, 3, 4, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunOnEventThread(w, [&] { w->set_position({origin, origin, origin + 600, origin + 400}); });
        int x = 0, y = 0, width = 0, height = 0;
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] { return peer_->Geometry(id, x, y, width, height) && width == 600 && height == 400 && x == origin; },
            10s));
        std::this_thread::sleep_for(400ms); // no double click with the previous press
        PointTo(w, c.x, c.y);
        const std::size_t before = peer_->RootMessages().size();
        ASSERT_TRUE(desktop_->XDoTool({"mousedown", "1"}));
        int mode = -1;
        // The press reaches the window once the window manager has let its click grab go.
        tqtest::WaitUntil(
            [&] {
                mode = OnEventThread<int>(w, [&] { return w->moving_mode(); });
                return mode != 0;
            },
            10s);
        EXPECT_EQ(mode, c.mode);
        ASSERT_TRUE(desktop_->XDoTool({"mousemove_relative", "--", "-2", "-2"}));
        std::uint32_t direction = 99;
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                const auto list = peer_->RootMessages();
                for (std::size_t i = before; i < list.size(); ++i)
                    if (list[i].window == id && list[i].type == moveresize)
                    {
                        direction = list[i].data.data32[2];
                        EXPECT_EQ(list[i].data.data32[3], 1u); // button 1
                        return true;
                    }
                return false;
            },
            10s));
        EXPECT_EQ(direction, c.direction);
        ASSERT_TRUE(desktop_->XDoTool({"mouseup", "1"}));
        // The next case's press must reach the window, not a resize the manager started late.
        ASSERT_TRUE(peer_->EndMoveResize(id, 10s));
        EXPECT_EQ(OnEventThread<int>(w, [&] { return w->moving_mode(); }), 0);
    }
}

TEST_F(WindowMore, EdgeBandsShowTheirResizeCursorsAndTheInteriorTheArrowOnce)
{
    const auto w = OpenFocused();
    ASSERT_TRUE(w);
    // Each point's cursor, read from the server once the window has handled the motion.
    const auto at = [&](int x, int y) {
        PointTo(w, x, y);
        return tqtest::CurrentCursor(desktop_->name());
    };
    ASSERT_FALSE(at(300, 200).empty()); // nothing set yet: the root's cursor
    // The kinds pair up: one corner cursor for bottom-right and top-left, another for top-right
    // and bottom-left, one for both sides, one for top and bottom.
    const auto bottom_right = at(597, 397);
    const auto top_left = at(2, 2);
    const auto top_right = at(597, 2);
    const auto bottom_left = at(2, 397);
    const auto right = at(598, 200);
    const auto left = at(1, 200);
    const auto rim = at(5, 200); // next to the band: left as it was
    const auto top = at(300, 3);
    const auto bottom = at(300, 398);
    const auto arrow = at(300, 200);
    // Set once: from then on the window leaves the cursor to its controls, so an anchor's hand
    // stays while the pointer moves over it.
    auto link = std::make_shared<lyr::button>("Link", [] {}, lyr::button_view::anchor, "button", nullptr);
    RunOnEventThread(w, [&] { w->add_control(link, {400, 300, 500, 340}); });
    const auto hand = at(420, 320);
    const auto still_hand = at(430, 322);

    EXPECT_EQ(bottom_right, top_left);
    EXPECT_EQ(top_right, bottom_left);
    EXPECT_EQ(right, left);
    EXPECT_EQ(rim, left);
    EXPECT_EQ(top, bottom);
    EXPECT_EQ(still_hand, hand);
    const std::vector<tqtest::CursorImage> kinds{top_left, top_right, left, top, arrow, hand};
    for (std::size_t i = 0; i < kinds.size(); ++i)
        for (std::size_t j = i + 1; j < kinds.size(); ++j)
            EXPECT_NE(kinds[i], kinds[j]) << i << " and " << j;
}

// Every motion along the edges sets a resize cursor. The cursors are loaded once per
// connection: moving on along the bands takes no new X resources (a cursor loaded per motion
// takes fresh resource ids, and reads the cursor theme each time), and the cursors stay right.
TEST_F(WindowMore, EdgeBandMotionsReuseTheLoadedCursors)
{
    // Resizable without caption buttons: nothing but the cursor changes under the pointer.
    const auto w = OpenFocused(600, 400, nullptr, static_cast<lyr::window_style>(lyr::resizable | lyr::moving));
    ASSERT_TRUE(w);
    const std::vector<std::pair<int, int>> band = {{597, 397}, {2, 2}, {597, 2}, {2, 397},
                                                   {598, 200}, {1, 200}, {300, 3}, {300, 398}};
    const auto at = [&](int x, int y) {
        PointTo(w, x, y);
        return tqtest::CurrentCursor(desktop_->name());
    };
    // The first round loads each kind once, the interior's arrow among them.
    std::vector<tqtest::CursorImage> first;
    for (const auto& [x, y] : band)
    {
        PointTo(w, 300, 200);
        first.push_back(at(x, y));
    }
    // Resource ids of the toolkit's connection are handed out in steps of one increment.
    xcb_connection_t* connection = lyr::get_listener()->context().connection;
    const auto next_id = [&] { return OnEventThread<std::uint32_t>(w, [&] { return xcb_generate_id(connection); }); };
    const std::uint32_t a = next_id();
    const std::uint32_t step = next_id() - a;
    ASSERT_GT(step, 0u);
    const std::uint32_t before = next_id();
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < band.size(); ++i)
        {
            SCOPED_TRACE(i);
            PointTo(w, 300, 200);
            EXPECT_EQ(at(band[i].first, band[i].second), first[i]);
        }
    const std::uint32_t after = next_id();
    EXPECT_EQ((after - before) / step, 1u) << "ids taken by the motions";
}

std::string Hex(std::uint32_t rgb)
{
    char out[16];
    std::snprintf(out, sizeof(out), "\"#%06x\"", rgb);
    return out;
}

std::string WindowTheme(std::uint32_t background, std::uint32_t calm, std::uint32_t close_picture)
{
    return R"({"controls": [
  {"type": "window", "background": )" +
           Hex(background) + R"(, "border_width": 0},
  {"type": "button", "focusing": 1, "border_width": 2, "round": 0, "border": "#010101", "calm": )" +
           Hex(calm) + R"(,
   "font": {"name": "DejaVu Sans", "size": 12, "decorations": ""}},
  {"type": "red_tool_button", "border_width": 0, "round": 0, "calm": "#000000"}
], "images": [{"window_close": ")" +
           tqtest::ThemeImageText(tqtest::SolidPng(24, 24, close_picture)) + R"("}]})";
}

TEST_F(WindowMore, ThemeSwitchRepaintsTheWindowItsControlsAndCaptionButtons)
{
    const auto first = lyr::make_custom_theme("switch-first", WindowTheme(0x112233, 0x204020, 0xa00000));
    const auto second = lyr::make_custom_theme("switch-second", WindowTheme(0x332211, 0x402040, 0x00a000));
    ASSERT_EQ(lyr::theme_color("window", "background", second), 0x332211u);
    const auto w = OpenFocused(first);
    ASSERT_TRUE(w);
    PointTo(w, 300, 300);
    // One button reads the window's theme, the other has one of its own.
    auto plain = std::make_shared<lyr::button>("A", [] {}, "button", nullptr);
    auto own = std::make_shared<lyr::button>("B", [] {}, "button", first);
    RunOnEventThread(w, [&] {
        w->add_control(plain, {50, 50, 150, 100});
        w->add_control(own, {200, 50, 300, 100});
    });
    struct Look
    {
        std::uint32_t background, plain, own, close;
        bool operator==(const Look&) const = default;
    };
    // The close button's picture is centred in its 42 x 28 box at the top-right corner.
    const auto look = [&] { return Look{PixelAt(w, 500, 350), PixelAt(w, 55, 55), PixelAt(w, 205, 55), PixelAt(w, 579, 14)}; };
    const auto name = [](const Look& l) {
        return ColorName(l.background) + " " + ColorName(l.plain) + " " + ColorName(l.own) + " " + ColorName(l.close);
    };
    const Look first_look{0x112233, 0, 0x204020, 0xa00000}; // "plain" reads the default theme here
    const Look second_look{0x332211, 0x402040, 0x402040, 0x00a000};
    EXPECT_TRUE(tqtest::WaitUntil([&] { return look().background == first_look.background && look().own == first_look.own && look().close == first_look.close; }, 10s))
        << name(look());

    RunOnEventThread(w, [&] { w->update_theme(second); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return look() == second_look; }, 10s)) << name(look());

    // The application going back to its default theme leaves a window with a theme of its own as it is.
    RunOnEventThread(w, [&] {
        w->update_theme(nullptr);
        w->redraw({0, 0, 600, 400}, true);
    });
    Drawn(w);
    EXPECT_EQ(look(), second_look) << name(look());
}

TEST_F(WindowMore, HiddenTopLevelWindowLeavesTheScreenAndTheTaskbarAndShowBringsItBack)
{
    const auto w = Open({100, 100, 700, 500});
    ASSERT_TRUE(w);
    const xcb_window_t id = w->context().wnd;
    const auto skips_taskbar = [&] {
        const auto states = peer_->States(id);
        return std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR") != states.end();
    };
    EXPECT_FALSE(skips_taskbar());
    RunOnEventThread(w, [&] { w->hide(); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !Mapped(id); }, 10s));
    EXPECT_TRUE(tqtest::WaitUntil(skips_taskbar, 10s));
    EXPECT_FALSE(OnEventThread<bool>(w, [&] { return w->showed(); }));

    RunOnEventThread(w, [&] { w->show(); });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Mapped(id); }, 10s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !skips_taskbar(); }, 10s));
    EXPECT_TRUE(OnEventThread<bool>(w, [&] { return w->showed(); }));
}

TEST_F(WindowMore, WindowHiddenAtInitComesUpIconicAndShowMapsIt)
{
    auto w = std::make_shared<lyr::window>("window", nullptr);
    w->hide();
    ASSERT_TRUE(w->init("Hidden", {100, 100, 400, 300}, lyr::frame));
    windows_.push_back(w);
    const xcb_window_t id = w->context().wnd;
    // The window manager has taken it in (ICCCM WM_STATE) as iconic, and never shown it.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !peer_->Property32(id, "WM_STATE").empty(); }, 10s));
    EXPECT_EQ(peer_->Property32(id, "WM_STATE").at(0), 3u);
    EXPECT_FALSE(Mapped(id));
    RunOnEventThread(w, [&] {
        w->normal();
        w->show();
    });
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Mapped(id); }, 10s));
}

} // namespace
