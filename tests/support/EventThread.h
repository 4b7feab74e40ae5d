#pragma once

// Runs test code on the toolkit's X event thread, where every window and control operation
// belongs: a user event carries the call there and the test waits until it has run.

#include "tests/support/Wait.h"
#include "toolkit/window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tqtest
{

// True once `call` has run on the event thread of `w`'s top-level window; false when it had
// not started within the (generous) limit, or the window closed first (its loop may end with
// it). Either way `call` never runs after this returns, so it may refer to the caller's
// locals: a call that starts late is cancelled, one already running is waited for.
inline bool RunOnEventThread(const std::shared_ptr<lyr::window>& w, std::function<void()> call,
                             std::chrono::milliseconds timeout = std::chrono::seconds(120))
{
    enum class Stage
    {
        Waiting,
        Running,
        Ran,
        Cancelled
    };
    struct HandOver
    {
        std::mutex mutex;
        std::condition_variable ended;
        Stage stage = Stage::Waiting; // guarded by mutex
    };
    // Tags far above the ids the client's own user events use.
    static std::atomic<int> next{2000000};
    const int tag = next++;
    auto state = std::make_shared<HandOver>();
    const std::string id = w->subscribe(
        [tag, call, state](const lyr::event& e) {
            if (e.internal_event.type != lyr::internal_event_type::user_emitted || e.internal_event.x != tag)
                return;
            {
                std::lock_guard lock(state->mutex);
                if (state->stage != Stage::Waiting)
                    return;
                state->stage = Stage::Running;
            }
            call();
            std::lock_guard lock(state->mutex);
            state->stage = Stage::Ran;
            state->ended.notify_all();
        },
        lyr::event_type::internal);
    w->emit_event(tag, 0);
    const auto ran = [&] {
        std::lock_guard lock(state->mutex);
        return state->stage == Stage::Ran;
    };
    WaitUntil([&] { return ran() || !w->has_x_window(); }, timeout);
    bool result = false;
    {
        std::unique_lock lock(state->mutex);
        if (state->stage == Stage::Waiting)
            state->stage = Stage::Cancelled;
        state->ended.wait(lock, [&] { return state->stage != Stage::Running; });
        result = state->stage == Stage::Ran;
    }
    w->unsubscribe(id);
    return result;
}

} // namespace tqtest
