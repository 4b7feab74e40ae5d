#pragma once

// The toolkit on a private Xvfb: the display is started, DISPLAY points at it and the
// toolkit's listener is opened on it. Plain X windows made here are registered with the
// listener through a recording target, so tests see exactly what the event thread delivers.

#include "tests/support/XvfbDisplay.h"
#include "toolkit/common.h"
#include "toolkit/listener.h"

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tqtest
{

// What a registered window received, in order. Handlers run on the toolkit's event thread.
class RecordingTarget : public lyr::event_target
{
public:
    struct Entry
    {
        bool toolkit = false;        // a toolkit event (receive_control_events), else an X event
        lyr::event event{};          // when toolkit
        std::uint8_t x_kind = 0;     // the X event's kind (sent flag masked off)
        std::uint8_t response_type = 0;
    };

    void receive_control_events(const lyr::event& e) override;
    void process_events(xcb_generic_event_t& e) override;

    // Runs on the event thread after each X event is recorded.
    void set_on_x_event(std::function<void(xcb_generic_event_t&)> hook);

    std::vector<Entry> entries();
    // Waits until an X event of that kind has arrived, at most `timeout`.
    bool WaitForX(std::uint8_t kind, std::chrono::milliseconds timeout);
    std::size_t CountX(std::uint8_t kind);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;                           // guarded by mutex_
    std::function<void(xcb_generic_event_t&)> on_x_event_; // guarded by mutex_
};

// Suites keep theirs for the whole run and never delete it (the listener holds its X
// connection until the process ends); its Xvfb is still ended when the process exits.
class ToolkitDisplay
{
public:
    ToolkitDisplay();
    bool ok() const { return ok_; }
    const std::string& name() const { return xvfb_.name(); }

    // A mapped top-level window (no window manager moves it), registered with the listener
    // under `target`, after its first Expose arrived. Its context carries the window id.
    lyr::system_context CreateWindow(int width, int height, std::shared_ptr<RecordingTarget> target);

    void Stop() { xvfb_.Stop(); }

private:
    XvfbDisplay xvfb_;
    bool ok_ = false;
};

} // namespace tqtest
