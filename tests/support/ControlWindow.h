#pragma once

// A fixture for control tests on a real desktop: one Xvfb + openbox per test program, a
// top-level window at a known place on it, real pointer and keys through xdotool (XTest), and
// pixel reads of what the server shows. Control operations belong to the toolkit's event
// thread, so the fixture carries calls there through a user event and waits for them.

#include "tests/support/DesktopDisplay.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tqtest
{

class ControlWindow : public ::testing::Test
{
protected:
    // The window's top-left corner on the screen.
    static constexpr int origin_x = 100;
    static constexpr int origin_y = 100;

    void SetUp() override;
    void TearDown() override;

    // A mapped, focused top-level window of that size at (origin_x, origin_y).
    std::shared_ptr<lyr::window> OpenWindow(int width, int height);
    // Runs `call` on the event thread and waits until it has run.
    void OnUi(std::function<void()> call);
    // Moves the pointer to window coordinates and waits until the window has handled it.
    void PointTo(int x, int y);
    // Runs `xdotool args...` and waits until the window has handled what it caused.
    void Do(const std::vector<std::string>& args);
    // Presses and releases the left button where the pointer is, with pauses around, so that
    // it is not taken for the second half of a double click, nor is the next one.
    void Click();
    // The colour the server shows at window coordinates, as 0xRRGGBB.
    std::uint32_t PixelAt(int x, int y);
    // Waits until the pixel shows `rgb`.
    bool WaitPixel(int x, int y, std::uint32_t rgb);

    static DesktopDisplay& Desktop();

    std::shared_ptr<lyr::window> window_;
};

} // namespace tqtest
