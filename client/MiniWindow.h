#pragma once

// The small always-on-top window that stands in for the main window while it is minimised
// during a conference: one video tile (the grid's first) with the own camera and microphone
// icons in its top right corner, the icons of switched-on devices blinking. A right click or
// a double click brings the main window back.
//
//   timer thread, 40 ms --redraw--> the window;  every 30th tick --emit_event(MiniWindowBlink)
//       --> UI thread: the icons of switched-on devices shown or hidden
//   right click / double click --emit_event(Normalize) to the main window
//
// Threads: every operation runs on the UI thread except Redraw, the timer's callback, which
// only asks for a repaint and posts the blink. End joins the timer before it closes the window.

#include "app/timer.h"
#include "client/OwnerLink.h"
#include "toolkit/control.h"
#include "toolkit/image.h"
#include "toolkit/system_event.h"
#include "toolkit/window.h"

#include <memory>
#include <string>

namespace Client
{

class MiniWindow
{
public:
    static constexpr int Width = 266;
    static constexpr int Height = 148;

    explicit MiniWindow(std::weak_ptr<lyr::window> parent);
    ~MiniWindow();
    MiniWindow(const MiniWindow&) = delete;
    MiniWindow& operator=(const MiniWindow&) = delete;

    // Opens the window at the screen's top right corner and starts the timer; a window
    // already open stays as it is.
    void Run();
    // Stops the timer, then closes the window.
    void End();
    void SetCameraState(bool on);
    void SetMicrophoneState(bool on);
    // Moves a tile from the window it sits in into this one, under the icons; nothing while
    // closed or once the main window is gone.
    void ShowRenderer(std::shared_ptr<lyr::i_control> control);

    // Timer thread: keeps the picture moving and times the blink.
    void Redraw();
    // The window's mouse events and the blink (UI thread).
    void ReceiveEvents(const lyr::event& e);

private:
    void PlaceIcons();

    std::weak_ptr<lyr::window> parent_;
    std::shared_ptr<lyr::window> window_; // empty while closed
    std::shared_ptr<lyr::image> camera_;
    std::shared_ptr<lyr::image> microphone_;
    // The tile shown here, while it still sits in this window.
    std::weak_ptr<lyr::i_control> tile_;
    const std::shared_ptr<OwnerLink<MiniWindow>> link_;
    bool camera_on_ = false;
    bool microphone_on_ = false;
    int blink_counter_ = 0; // timer thread only
    mt::timer timer_;
};

} // namespace Client
