// Layout and text helpers that need no display: lining rects up, control and popup
// placement, and cutting UTF-8 on whole characters.

#include "toolkit/tools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// Just what the placement helpers ask of a window: its rect and its parent.
struct FakeWindow
{
    lyr::rect at;
    std::weak_ptr<FakeWindow> host;
    lyr::rect position() const { return at; }
    std::weak_ptr<FakeWindow> parent() const { return host; }
};

} // namespace

TEST(Layout, LineUpPlacesRectsOneAfterAnother)
{
    lyr::rect r{5, 10, 50, 30};
    lyr::line_up_top_bottom(r, 20, 4);
    EXPECT_EQ(r, (lyr::rect{5, 34, 50, 54}));
    lyr::line_up_left_right(r, 15, 2);
    EXPECT_EQ(r, (lyr::rect{52, 34, 67, 54}));
}

TEST(Layout, ControlPositionAddsTheEmbeddedWindowsPlace)
{
    auto host = std::make_shared<FakeWindow>(FakeWindow{{0, 0, 800, 600}, {}});
    auto embedded = std::make_shared<FakeWindow>(FakeWindow{{50, 60, 450, 360}, host});
    const lyr::rect r{10, 20, 30, 40};
    EXPECT_EQ(lyr::get_control_position(r, std::weak_ptr<FakeWindow>(host)), r);
    EXPECT_EQ(lyr::get_control_position(r, std::weak_ptr<FakeWindow>(embedded)), (lyr::rect{60, 80, 80, 100}));
    std::weak_ptr<FakeWindow> gone;
    EXPECT_EQ(lyr::get_control_position(r, gone), r);
    host.reset(); // the host is gone: no longer embedded
    EXPECT_EQ(lyr::get_control_position(r, std::weak_ptr<FakeWindow>(embedded)), r);
}

TEST(Layout, PopupPlacementAtTheEdges)
{
    // A top-level window of 400 x 300 somewhere on the screen; popups of 100 x 50 unless said.
    auto window = std::make_shared<FakeWindow>(FakeWindow{{100, 100, 500, 400}, {}});
    struct Case
    {
        const char* name;
        lyr::rect control;
        lyr::rect popup;
        lyr::rect expected;
    };
    const lyr::rect small{0, 0, 100, 50};
    const lyr::rect tall{0, 0, 100, 200};
    const std::vector<Case> cases = {
        {"below", {10, 10, 60, 30}, small, {14, 34, 114, 84}},
        {"below, moved left to stay indent inside the right edge", {350, 10, 390, 30}, small, {296, 34, 396, 84}},
        {"exactly reaching the right edge below is moved left", {296, 10, 320, 30}, small, {296, 34, 396, 84}},
        {"below, not left of the window", {-50, 10, 0, 30}, small, {0, 34, 100, 84}},
        {"exactly reaching the bottom still fits below", {10, 10, 60, 246}, small, {14, 250, 114, 300}},
        {"above near the bottom", {10, 270, 60, 290}, small, {14, 216, 114, 266}},
        {"above near the bottom right, flush with the edge", {350, 270, 390, 290}, small, {300, 216, 400, 266}},
        {"beside, to the right, fitted to the bottom", {10, 100, 60, 120}, tall, {64, 100, 164, 300}},
        {"beside, exactly reaching the right edge counts", {10, 100, 296, 120}, tall, {300, 100, 400, 300}},
        {"beside, to the left", {330, 100, 390, 120}, tall, {226, 100, 326, 300}},
        {"beside, no room either side: over the control", {0, 100, 390, 120}, tall, {4, 100, 104, 300}},
        {"taller than the window: at the top, cut to its height", {10, 100, 60, 120}, {0, 0, 100, 400},
         {64, 0, 164, 300}},
        {"wider than the window: cut to its width", {10, 10, 60, 30}, {0, 0, 500, 50}, {0, 34, 400, 84}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lyr::get_popup_position(std::weak_ptr<FakeWindow>(window), c.control, c.popup, 4), c.expected)
            << c.name;

    // Embedded at (50, 60) in a host: placed in the host's surface, returned in its own terms.
    auto host = std::make_shared<FakeWindow>(FakeWindow{{0, 0, 800, 600}, {}});
    auto embedded = std::make_shared<FakeWindow>(FakeWindow{{50, 60, 450, 360}, host});
    EXPECT_EQ(lyr::get_popup_position(std::weak_ptr<FakeWindow>(embedded), {60, 70, 110, 90}, small, 4),
              (lyr::rect{14, 34, 114, 84}));
    std::weak_ptr<FakeWindow> gone;
    EXPECT_EQ(lyr::get_popup_position(gone, {10, 10, 60, 30}, small, 4), lyr::rect{});
}

TEST(Layout, Utf8CutNeverSplitsALetter)
{
    const std::string cyrillic = "Привет";              // two bytes a letter
    const std::string kazakh = "Қазақ";                 // Қ and қ are two bytes too
    const std::string mixed = "a€😀b";                  // 1, 3, 4, 1 bytes
    struct Case
    {
        std::string text;
        std::size_t n;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {cyrillic, 0, 0}, {cyrillic, 1, 0},  {cyrillic, 3, 2},  {cyrillic, 4, 4},   {cyrillic, 100, 12},
        {kazakh, 1, 0},   {kazakh, 2, 2},    {kazakh, 5, 4},    {kazakh, 9, 8},     {kazakh, 10, 10},
        {mixed, 1, 1},    {mixed, 3, 1},     {mixed, 4, 4},     {mixed, 7, 4},      {mixed, 8, 8},
        {mixed, 9, 9},
        {"ab\xC0\xAF", 4, 2},           // overlong "/"
        {"ab\xED\xA0\x80", 5, 2},       // a surrogate
        {"ab\xF4\x90\x80\x80", 6, 2},   // above U+10FFFF
        {"\x80" "abc", 4, 0},           // a stray continuation byte first
        {"", 5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lyr::safe_utf8_cut(c.text, c.n), c.expected) << c.text << " n=" << c.n;
}
