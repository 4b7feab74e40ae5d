#pragma once

// A private virtual X display for tests that open windows. Xvfb picks a free display number
// itself (-displayfd), so tests running in parallel never collide; the server is killed
// with the object and never starts over while it lives.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>

namespace tqtest
{

class XvfbDisplay
{
public:
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH of screen 0.
    explicit XvfbDisplay(const std::string& screen = "1280x720x24");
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

} // namespace tqtest
