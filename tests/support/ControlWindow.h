#pragma once

// Control tests with one window per test: DesktopWindowTest narrowed to a single focused
// top-level window at (origin, origin) without the moving and resizing frame, so that a press
// beside the controls stays a plain press. The calls without a window argument act on it.

#include "tests/support/DesktopWindowTest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tqtest
{

class ControlWindow : public DesktopWindowTest
{
protected:
    void TearDown() override
    {
        DesktopWindowTest::TearDown();
        window_.reset();
    }

    // The test's window: mapped, focused, of that size at (origin_x, origin_y).
    std::shared_ptr<lyr::window> OpenWindow(int width, int height)
    {
        window_ = OpenFocused(width, height, nullptr, lyr::window_style{});
        return window_;
    }

    using DesktopWindowTest::Click;
    using DesktopWindowTest::Do;
    using DesktopWindowTest::PixelAt;
    using DesktopWindowTest::PointTo;

    // Runs `call` on the event thread and waits until it has run.
    void OnUi(std::function<void()> call) { RunOnEventThread(window_, std::move(call)); }
    void PointTo(int x, int y) { PointTo(window_, x, y); }
    void Do(const std::vector<std::string>& args) { Do(window_, args); }
    void Click() { Click(window_); }
    std::uint32_t PixelAt(int x, int y) { return PixelAt(window_, x, y); }
    ::testing::AssertionResult WaitPixel(int x, int y, std::uint32_t rgb) { return PixelBecomes(window_, x, y, rgb); }

    std::shared_ptr<lyr::window> window_;
};

} // namespace tqtest
