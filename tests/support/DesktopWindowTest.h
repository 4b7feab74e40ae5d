#pragma once

// A fixture for toolkit windows on the shared test desktop (1920 x 1080 Xvfb + openbox): opens
// top-level windows, runs calls on the toolkit's event thread as the windows themselves do,
// drives real pointer and keyboard input through xdotool and reads the server's pixels back.
// Windows opened here are closed through their close path when the test ends.

#include "tests/support/DesktopDisplay.h"
#include "toolkit/theme.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tqtest
{

// One desktop for the whole test program: the toolkit's listener keeps the display it opened first.
DesktopDisplay& SharedDesktop();

class DesktopWindowTest : public ::testing::Test
{
protected:
    // Where OpenFocused puts its windows on the screen.
    static constexpr int origin = 100;

    void SetUp() override;
    void TearDown() override;

    // A top-level window, created on this thread as the main window is, and mapped.
    std::shared_ptr<lyr::window> Open(lyr::rect place, lyr::window_style style = lyr::frame,
                                      std::function<void()> on_close = [] {},
                                      std::shared_ptr<lyr::i_theme> theme = nullptr);
    // A 600 x 400 window at (origin, origin), activated and holding the keyboard focus.
    std::shared_ptr<lyr::window> OpenFocused(std::shared_ptr<lyr::i_theme> theme = nullptr);
    bool Mapped(xcb_window_t id);

    // Window operations belong to the event thread: a user event carries the call there.
    void RunOnEventThread(const std::shared_ptr<lyr::window>& w, std::function<void()> call);
    template <class T>
    T OnEventThread(const std::shared_ptr<lyr::window>& w, std::function<T()> read)
    {
        T value{};
        RunOnEventThread(w, [&] { value = read(); });
        return value;
    }

    // Moves the pointer to coordinates of a window at (origin, origin) and waits until the
    // window has handled the motion.
    void PointTo(const std::shared_ptr<lyr::window>& w, int x, int y);
    // Runs xdotool, then lets the window handle what it caused.
    void Do(const std::shared_ptr<lyr::window>& w, const std::vector<std::string>& args);
    // The server's pixel at window coordinates, as 0xRRGGBB.
    std::uint32_t PixelAt(const std::shared_ptr<lyr::window>& w, int x, int y);
    // How many pixels of the window rectangle have exactly that colour.
    int CountColour(const std::shared_ptr<lyr::window>& w, lyr::rect area, std::uint32_t rgb);

    DesktopDisplay* desktop_ = nullptr;
    std::unique_ptr<XPeer> peer_;
    std::vector<std::shared_ptr<lyr::window>> windows_;
};

// A PNG picture of one colour, as theme image bytes and button pictures are given.
std::vector<std::uint8_t> SolidPng(int width, int height, std::uint32_t rgb);
// The bytes as a theme's "images" entry writes them: "0x89, 0x50, ...".
std::string ThemeImageText(const std::vector<std::uint8_t>& bytes);

} // namespace tqtest
