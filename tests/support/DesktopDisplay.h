#pragma once

// A user's desktop for window tests: a 1920 x 1080 Xvfb with openbox managing it, DISPLAY
// pointing at it and the toolkit's listener opened on it. Input goes through XTest (our own
// connection, or xdotool for what that does not speak), so every click and key takes the real
// X path to the window under test.

#include "tests/support/FakeInput.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbDisplay.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tqtest
{

class DesktopDisplay
{
public:
    DesktopDisplay();
    ~DesktopDisplay();
    bool ok() const { return ok_; }
    // Why the desktop is not ok (empty when it is).
    const std::string& why() const { return why_; }
    const std::string& name() const { return xvfb_.name(); }

    // Runs `xdotool args...` on this display (pointer and key commands through FakeInput);
    // true when it ended with 0.
    bool XDoTool(const std::vector<std::string>& args);
    // The same through the xdotool program for every command.
    bool XdotoolProgram(const std::vector<std::string>& args);
    // Ends openbox and the server (also done at process exit).
    void Stop();

private:
    TempDir dir_;
    XvfbDisplay xvfb_;
    std::unique_ptr<Subprocess> wm_;
    std::mutex input_mutex_;
    std::unique_ptr<FakeInput> input_;
    bool ok_ = false;
    std::string why_;
};

// A second client of the display that reads what the server holds: window properties and
// geometry, and the client messages other clients send to the root window (it listens for
// SubstructureNotify there, as pagers do).
class XPeer
{
public:
    explicit XPeer(const std::string& display);
    ~XPeer();
    XPeer(const XPeer&) = delete;
    XPeer& operator=(const XPeer&) = delete;

    bool ok() const { return conn_ != nullptr && !xcb_connection_has_error(conn_); }
    xcb_connection_t* connection() const { return conn_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t Atom(const std::string& name);
    // The property's raw bytes and its type; empty bytes when it is missing.
    std::vector<std::uint8_t> Property(xcb_window_t window, const std::string& name, xcb_atom_t* type = nullptr);
    std::vector<std::uint32_t> Property32(xcb_window_t window, const std::string& name);
    // The atoms of _NET_WM_STATE, by name.
    std::vector<std::string> States(xcb_window_t window);
    // The window's place on the screen (its frame's, when openbox framed it) and size.
    bool Geometry(xcb_window_t window, int& x, int& y, int& width, int& height);
    std::string AtomName(xcb_atom_t atom);
    // Whether the window is mapped and viewable; false for a window that is gone.
    bool Viewable(xcb_window_t window);
    // The client windows (below the root and the window manager's frames) whose _NET_WM_NAME
    // is `name`, viewable or not.
    std::vector<xcb_window_t> FindByName(const std::string& name);
    // The same for names that start with `prefix` (a main window's caption goes on with the
    // connection state).
    std::vector<xcb_window_t> FindByNamePrefix(const std::string& prefix);
    // Where the pointer is on the screen.
    bool Pointer(int& x, int& y);
    // The window that has the keyboard focus; 0 when none does (or the request failed).
    xcb_window_t InputFocus();
    // Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
    // Returns once the server has the request.
    void SendDeleteRequest(xcb_window_t window);

    // Client messages sent to the root window so far (reads pending events first).
    std::vector<xcb_client_message_event_t> RootMessages();
    // Waits until a root message of that type about `window` has come, for at most `timeout`.
    bool WaitForRootMessage(xcb_window_t window, const std::string& type, std::chrono::milliseconds timeout);
    // Returns true once the window manager has handled whatever was sent to it before the call
    // (false when it did not within `timeout`). Its answer to a frame-extents request for a
    // window it does not manage is the sign: it handles its messages in turn.
    bool WindowManagerCaughtUp(std::chrono::milliseconds timeout);
    // Cancels whatever move or resize the window manager runs for `window` and returns true
    // once it has handled that (and everything before). A drag's request that the manager
    // takes only after the release (a slow manager, on a loaded machine) starts a move that
    // waits for a release yet to come, and would take the next press as its own.
    bool EndMoveResize(xcb_window_t window, std::chrono::milliseconds timeout);

private:
    void Drain();
    void Search(xcb_window_t parent, const std::string& name, bool prefix, int depth, std::vector<xcb_window_t>& found);

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    std::vector<xcb_client_message_event_t> messages_;
};

} // namespace tqtest
