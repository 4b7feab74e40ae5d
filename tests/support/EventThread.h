#pragma once

// Window and control operations belong to the toolkit's event thread; tests carry a call
// there on a user event of the window and wait until it has run.

#include "tests/support/Wait.h"
#include "toolkit/window.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tqtest
{

// Runs `call` on the window's event thread; false when it did not run within `timeout`.
inline bool RunOnEventThread(const std::shared_ptr<lyr::window>& w, std::function<void()> call,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    static std::atomic<int> next{2000000};
    const int tag = next++;
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::string id = w->subscribe(
        [tag, call, done](const lyr::event& e) {
            if (e.internal_event.type == lyr::internal_event_type::user_emitted && e.internal_event.x == tag &&
                !done->load())
            {
                call();
                done->store(true);
            }
        },
        lyr::event_type::internal);
    w->emit_event(tag, 0);
    const bool ran = WaitUntil([&] { return done->load(); }, timeout);
    w->unsubscribe(id);
    return ran;
}

} // namespace tqtest
