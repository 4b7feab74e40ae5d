#pragma once

// The program's front to the toolkit: init opens the X connection and starts the event
// thread; run blocks the main thread until stop. run and init on the main thread, stop from
// any thread (in practice a window's close callback on the event thread).

#include "toolkit/error.h"

#include <memory>

namespace lyr
{

class i_framework
{
public:
    virtual void run() = 0;
    virtual void stop() = 0;
    virtual bool started() = 0;
    virtual error get_error() = 0;
    virtual ~i_framework() = default;
};

namespace framework
{

// Sets the process locale from the environment, then opens the X connection and starts
// the event thread. False without a display (the reason is in get_listener()->get_error()).
bool init();

// Blocks until stop, or until the X connection is gone (none at start, or lost); returns at
// once when a main loop already exists, or when a stop came since the last loop ended.
void run();
// Ends the running loop; with none running, the next run returns at once.
void stop();
bool started();
// The running loop's last error; ok when there is none.
error get_error();

// The running main loop; empty when there is none.
std::shared_ptr<i_framework> instance();

} // namespace framework

} // namespace lyr
