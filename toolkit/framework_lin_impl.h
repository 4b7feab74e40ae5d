#pragma once

#include "toolkit/framework.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace lyr::framework
{

// The main loop: run blocks the main thread until stop (any thread) or until the X connection
// is gone. It sleeps on a condition that stop signals (a connection that breaks stops the loop
// through stop too), not in short steps: an idle program's main thread then wakes about once a
// second instead of ten times, each wake a cost the program pays for nothing.
class framework_lin_impl : public i_framework
{
public:
    void run() override;
    void stop() override;
    bool started() override;
    error get_error() override;

    // run in two halves, so that the framework can mark the loop running under its own lock
    // and a stop right after cannot be lost: begin sets the flag (false when already set),
    // wait sleeps until it is cleared.
    bool begin();
    void wait();

private:
    std::atomic<bool> running_{false};
    // wait() checks running_ under it and sleeps on woken_; stop takes it before it signals,
    // so a stop between the check and the sleep is never lost.
    std::mutex wait_mutex_;
    std::condition_variable woken_;
    std::mutex mutex_;
    error error_; // guarded by mutex_
};

} // namespace lyr::framework
