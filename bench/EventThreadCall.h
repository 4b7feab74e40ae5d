#pragma once

// Runs code on the toolkit's event thread from a benchmark's thread and waits for it; a
// benchmark whose event thread does not answer within 30 s ends, as its figures would mean
// nothing.

#include "toolkit/window.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tqbench
{

inline void OnEventThread(const std::shared_ptr<lyr::window>& w, std::function<void()> call)
{
    constexpr int kTag = 77007; // a benchmark's window posts no user events of its own
    auto done = std::make_shared<std::atomic<bool>>(false);
    const std::string id = w->subscribe(
        [call, done](const lyr::event& e) {
            if (e.internal_event.type == lyr::internal_event_type::user_emitted && e.internal_event.x == kTag &&
                !done->load())
            {
                call();
                done->store(true);
            }
        },
        lyr::event_type::internal);
    w->emit_event(kTag, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    w->unsubscribe(id);
    if (!done->load())
    {
        std::fprintf(stderr, "the toolkit's event thread did not answer\n");
        std::exit(1);
    }
}

} // namespace tqbench
