#pragma once

// A private virtual X display for tests that open windows. Xvfb picks a free display number
// itself (-displayfd), so tests running in parallel never collide; the server ends with the
// object and never starts over while it lives. It is asked to end (SIGTERM), also when the
// test program ends first: a killed X server leaves its socket in /tmp/.X11-unix, outside the
// test's folders.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace tqtest
{

class XvfbDisplay
{
public:
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH of screen 0.
    explicit XvfbDisplay(const std::string& screen = "1280x720x24");
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    // ":<number>", or empty when the server did not come up.
    const std::string& name() const { return name_; }
    // The server's own log file.
    std::string log() const { return dir_.file("xvfb.log"); }
    // Ends the server now and removes its folder, for fixtures that live until the process
    // exits (they are never destroyed).
    void Stop();

private:
    TempDir dir_;
    std::unique_ptr<Subprocess> server_;
    std::string name_;
};

// The socket of the X server of a display (":<n>"), /tmp/.X11-unix/X<n>, as found now. The
// server removes it when it ends, unless it is killed; another server that takes the number
// later makes its own there (a server started with -displayfd keeps no lock file).
struct XServerSocket
{
    static XServerSocket Of(const std::string& display);
    // This socket file is still there and nobody listens on it: its server was killed. (A file
    // system may give a new socket the number of a removed one, so the same inode alone does
    // not tell.)
    bool LeftBehind() const;

    std::string path;
    ino_t inode = 0; // 0: no socket
};

} // namespace tqtest
