#pragma once

// The fixture for toolkit windows and controls on the shared test desktop (1920 x 1080 Xvfb +
// openbox): opens top-level windows, runs calls on the toolkit's event thread as the windows
// themselves do, drives real pointer and keyboard input through xdotool (XTest) and reads the
// server's pixels back. Windows opened here are closed through their close path when the test
// ends. ControlWindow (ControlWindow.h) narrows it to one window per test.
//
// The test's thread calls everything here.

#include "tests/support/DesktopDisplay.h"
#include "tests/support/PngMemory.h"
#include "tests/support/XReadBack.h"
#include "toolkit/theme.h"
#include "toolkit/window.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
    // Closes every window of the test and starts the listener's loop again, which ends with
    // the last window: for tests that open a fresh window per case.
    void CloseAll();

    // A top-level window, created on this thread as the main window is, and mapped.
    std::shared_ptr<lyr::window> Open(lyr::rect place, lyr::window_style style = lyr::frame,
                                      std::function<void()> on_close = [] {},
                                      std::shared_ptr<lyr::i_theme> theme = nullptr,
                                      std::string_view theme_name = "window");
    // A width x height window at (origin, origin), mapped, activated and holding the keyboard
    // focus. lyr::frame lets a press on the window move or resize it; a style without it
    // keeps a press beside the controls a plain press.
    std::shared_ptr<lyr::window> OpenFocused(int width = 600, int height = 400,
                                             std::shared_ptr<lyr::i_theme> theme = nullptr,
                                             lyr::window_style style = lyr::frame,
                                             std::string_view theme_name = "window");
    std::shared_ptr<lyr::window> OpenFocused(std::shared_ptr<lyr::i_theme> theme)
    {
        return OpenFocused(600, 400, std::move(theme));
    }
    // Initialises a window the test made itself (it may hold controls already, as a dialog
    // filled before it opens), waits until it is mapped and closes it when the test ends.
    bool Map(const std::shared_ptr<lyr::window>& w, lyr::rect place, lyr::window_style style = lyr::frame,
             std::function<void()> on_close = [] {});
    // Activates a window mapped at (origin, origin), gives it the keyboard focus and waits
    // until its own origin is there.
    void Focus(const std::shared_ptr<lyr::window>& w);
    bool Mapped(xcb_window_t id) { return peer_->Viewable(id); }
    // The visible top-level window whose name is exactly `caption`, as a window manager lists
    // it; 0 when none shows within ten seconds.
    xcb_window_t FindWindow(const std::string& caption);

    // Window operations belong to the event thread: a user event carries the call there. A
    // call that did not run there is a failure of the test.
    bool RunOnEventThread(const std::shared_ptr<lyr::window>& w, std::function<void()> call);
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
    // The same for a point of the screen, in whatever window lies there; `w` is a window whose
    // event thread is waited for.
    void PointAtScreen(const std::shared_ptr<lyr::window>& w, int x, int y);
    // Runs xdotool, then lets the window handle what it caused.
    void Do(const std::shared_ptr<lyr::window>& w, const std::vector<std::string>& args);
    // Presses and releases the left button where the pointer is, apart enough from the last
    // release that it is not taken for the second half of a double click; a press of the
    // test's own (through Do) keeps the same distance from this click's release.
    void Click(const std::shared_ptr<lyr::window>& w);

    // The server's pixel at window coordinates, as 0xRRGGBB.
    std::uint32_t PixelAt(const std::shared_ptr<lyr::window>& w, int x, int y);
    // How many pixels of the window rectangle have that colour, each channel within
    // `tolerance` (a scaled picture's colours may be a step or two off).
    int CountColour(const std::shared_ptr<lyr::window>& w, lyr::rect area, std::uint32_t rgb, int tolerance = 0);
    // Saves what the server shows of the window as a PNG file, for a person to look at.
    bool SaveScreenshot(const std::shared_ptr<lyr::window>& w, const std::string& path);
    // Waits until the server shows `rgb` at (x, y) of the window.
    ::testing::AssertionResult PixelBecomes(const std::shared_ptr<lyr::window>& w, int x, int y, std::uint32_t rgb);
    // Returns once every repaint the window asked for before the call is drawn and the drawing
    // has reached the server, so pixels read next show it: a first event-thread marker comes
    // after the repaint requests already made, a second one after the drawing that answered them.
    void Drawn(const std::shared_ptr<lyr::window>& w);

    DesktopDisplay* desktop_ = nullptr;
    std::unique_ptr<XPeer> peer_;
    // The window takes releases under 301 ms apart for a double click (by the server's time
    // stamps), and swallows a press within 200 ms of a release.
    static constexpr std::chrono::milliseconds kClickGap{350};
    std::chrono::steady_clock::time_point released_{};       // the last release through Do
    std::chrono::steady_clock::time_point click_released_{}; // the last Click's release
    // One reading connection for the whole test: opening X connections is not safe while a
    // capture thread opens its own (libXau's file name buffer is shared).
    std::unique_ptr<XReadBack> reader_;
    std::vector<std::shared_ptr<lyr::window>> windows_;
};

// A PNG picture of one colour.
std::vector<std::uint8_t> SolidPng(int width, int height, std::uint32_t rgb);
// The bytes as a theme's "images" entry writes them: "0x89, 0x50, ...".
std::string ThemeImageText(const std::vector<std::uint8_t>& bytes);

} // namespace tqtest
