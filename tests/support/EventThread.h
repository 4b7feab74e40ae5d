#pragma once

// Runs test code on the toolkit's X event thread, where every window and control operation
// belongs: a user event carries the call there and the test waits until it has run.

#include "tests/support/Wait.h"
#include "toolkit/window.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tqtest
{

// True once `call` has run on the event thread of `w`'s top-level window; false when it had
// not run within the (generous) limit, or the window closed first (its loop may end with it).
inline bool RunOnEventThread(const std::shared_ptr<lyr::window>& w, std::function<void()> call,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    // Tags far above the ids the client's own user events use.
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
    WaitUntil([&] { return done->load() || !w->has_x_window(); }, timeout);
    const bool ran = done->load();
    w->unsubscribe(id);
    return ran;
}

} // namespace tqtest
