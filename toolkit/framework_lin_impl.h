#pragma once

#include "toolkit/framework.h"

#include <atomic>
#include <mutex>

namespace lyr::framework
{

// The main loop: run blocks the main thread in 100 ms steps until stop (any thread) or until
// the X connection is gone.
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
    std::mutex mutex_;
    error error_; // guarded by mutex_
};

} // namespace lyr::framework
