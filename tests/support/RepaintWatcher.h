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

#include <cstdint>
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
    // The last request taken, whatever its area.
    RepaintRequest Last() const { return last_; }

private:
    xcb_connection_t* conn_ = nullptr;
    RepaintRequest last_;
};

} // namespace tqtest
