#pragma once

// Watches, from a client of its own, the repaint requests a program makes of one of its
// windows: the toolkit asks for a repaint by sending the window a synthetic Expose with the
// exposure mask, and the X server delivers such an event to every client that selected
// exposure on the window, this one too. A test counts them to tell whether a periodic
// repaint (a video grid's 40 ms timer) runs or has stopped, without reaching into the
// program.
//
// Threads: the test's thread calls everything.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tqtest
{

// One repaint request as the window received it.
struct RepaintRequest
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class RepaintWatcher
{
public:
    RepaintWatcher(const std::string& display, xcb_window_t window);
    ~RepaintWatcher();
    RepaintWatcher(const RepaintWatcher&) = delete;
    RepaintWatcher& operator=(const RepaintWatcher&) = delete;

    bool ok() const { return conn_ != nullptr && !xcb_connection_has_error(conn_); }

    // Requests that arrived since the last call (the server's own exposures, after a window
    // was uncovered, are not requests and are left out) whose area is `width` x `height` at
    // (x, y); any size when `width` is 0.
    std::uint64_t Take(int x = 0, int y = 0, int width = 0, int height = 0);
    // Like Take, but up to the next request whose area is exactly `marker`, waiting for it up
    // to `timeout`; nullopt when it did not come. The X server hands out one client's requests
    // in the order they were made: a marker the program asks for after some point comes after
    // every request it made before that point.
    std::optional<std::uint64_t> TakeUntil(RepaintRequest marker, int x, int y, int width, int height,
                                           std::chrono::milliseconds timeout);
    // The last request taken, whatever its area.
    RepaintRequest Last() const { return last_; }

private:
    // Counts one event into `count` when it is a request of the area; true when it is a request.
    bool Count(const xcb_generic_event_t* event, int x, int y, int width, int height, std::uint64_t& count);

    xcb_connection_t* conn_ = nullptr;
    RepaintRequest last_;
};

} // namespace tqtest
