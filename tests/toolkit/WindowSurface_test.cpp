// The window's own surface on a private 1280 x 720 Xvfb without a window manager, where a
// window may be placed and sized freely: a window that grows past the size of the screen it
// was opened on (a larger monitor docked since) is painted whole, its controls included.

#include "tests/support/EventThread.h"
#include "tests/support/PlainWindowTheme.h"
#include "tests/support/ProbeControl.h"
#include "tests/support/ToolkitDisplay.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace
{

class WindowSurface : public ::testing::Test
{
protected:
    // The listener keeps its display until the process ends.
    static void SetUpTestSuite() { display_ = new tqtest::ToolkitDisplay(); }

    void SetUp() override
    {
        ASSERT_TRUE(display_->ok());
        lyr::get_listener()->start();
        reader_ = std::make_unique<tqtest::XReadBack>(display_->name());
        ASSERT_TRUE(reader_->ok());
    }

    ::testing::AssertionResult PixelBecomes(const std::shared_ptr<lyr::window>& w, int x, int y, std::uint32_t rgb)
    {
        std::uint32_t seen = 0;
        if (tqtest::WaitUntil([&] { return (seen = reader_->Pixel(w->context().wnd, x, y)) == rgb; }, 10s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << tqtest::ColorName(seen)
                                             << ", not " << tqtest::ColorName(rgb);
    }

    static tqtest::ToolkitDisplay* display_;
    std::unique_ptr<tqtest::XReadBack> reader_;
};

tqtest::ToolkitDisplay* WindowSurface::display_ = nullptr;

TEST_F(WindowSurface, WindowGrownPastTheScreenItOpenedOnIsPaintedWhole)
{
    constexpr std::uint32_t background = 0x40a060;
    constexpr std::uint32_t probe_colour = 0xc02080;
    const auto theme = lyr::make_custom_theme("surface-probe", tqtest::PlainWindowTheme(background));
    auto w = std::make_shared<lyr::window>("window", theme);
    ASSERT_TRUE(w->init("Wide", {0, 0, 800, 600}, lyr::window_style{}));
    auto probe = std::make_shared<tqtest::ProbeControl>(false, probe_colour);
    ASSERT_TRUE(tqtest::RunOnEventThread(w, [&] { w->add_control(probe, {1850, 100, 1950, 200}); }));
    ASSERT_TRUE(PixelBecomes(w, 400, 300, background));

    // 2000 pixels wide with its left half off the screen: window x 1000 to 1999 shows at
    // screen x 0 to 999, so what lies past the screen's width of 1280 can be read back. The
    // probes sit right of 1800, on screen where the window was not before (an unpainted window
    // keeps showing what the screen had there).
    ASSERT_TRUE(tqtest::RunOnEventThread(w, [&] { w->set_position({-1000, 0, 1000, 600}); }));
    EXPECT_TRUE(PixelBecomes(w, 1820, 300, background));
    EXPECT_TRUE(PixelBecomes(w, 1990, 590, background));
    EXPECT_TRUE(PixelBecomes(w, 1900, 150, probe_colour));

    ASSERT_TRUE(tqtest::RunOnEventThread(w, [&] { w->destroy(); }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !w->has_x_window(); }, 10s));
}

} // namespace
