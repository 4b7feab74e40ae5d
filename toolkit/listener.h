#pragma once

// The one X connection of the process and the event thread that reads it. The event thread
// is the program's UI thread: every window handler and all drawing run on it.
//
//   X server --> xcb_wait_for_event (event thread) --> windows map --> window::process_events

#include "toolkit/common.h"
#include "toolkit/error.h"
#include "toolkit/system_event.h"

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace lyr
{

// What the listener hands a registered window's events to; the window implements it.
class event_target
{
public:
    virtual void receive_control_events(const event& e) = 0;
    virtual void process_events(xcb_generic_event_t& e) = 0;
    virtual ~event_target() = default;
};

// The listener's record of one registered window.
struct wnd
{
    std::shared_ptr<event_target> window;
    bool created_sent = false;
};

// init/start/stop on the main thread; add_window from any thread; delete_window and the
// windows' handlers on the event thread.
class listener
{
public:
    listener() = default;
    ~listener();
    listener(const listener&) = delete;
    listener& operator=(const listener&) = delete;

    // Opens the display named by the environment, lets XCB own the event queue and starts
    // the event thread. False without a display.
    bool init();
    system_context& context() { return context_; }

    // Registers a window under its X id; an id already registered keeps its first window.
    // Keeps the event loop going, or starts it again when it ended with the last window.
    void add_window(xcb_window_t id, std::shared_ptr<event_target> window);
    // Forgets a window; when none is left the event loop ends after the event in hand.
    void delete_window(xcb_window_t id);

    void start();
    // Ends the event thread (waking it when it waits) and closes the display.
    void stop();

    // Set by init, and by the event thread when the X connection breaks.
    const error& get_error() const { return error_; }
    // True when init found no display or the connection has broken since: nothing will
    // ever arrive, so the main loop has nothing to wait for.
    bool broken() const { return broken_.load(); }
    bool running() const { return running_.load(); }

private:
    void process_events();
    void wake();

    std::atomic<bool> running_{false};
    std::atomic<bool> broken_{false};
    // The loop decides to end under this lock, so a start racing with that decision either
    // keeps the loop going or sees it ended and starts a new thread.
    std::mutex loop_mutex_;
    bool loop_ended_ = true; // guarded by loop_mutex_
    std::thread thread_;
    system_context context_;
    // An unmapped input-only window that exists only to wake the event thread at stop.
    xcb_window_t wake_window_ = 0;

    std::mutex windows_mutex_;
    std::unordered_map<xcb_window_t, wnd> windows_; // guarded by windows_mutex_

    // Written by init (main thread) and by the event thread before it raises broken_.
    error error_;
};

// The one listener, created on first use.
listener* get_listener();

} // namespace lyr
