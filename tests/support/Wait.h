#pragma once

// Waiting for something another thread or process makes happen: the condition is looked at
// every few milliseconds until it holds or the (generous) limit passes. Tests wait on what
// they expect rather than sleeping for a guessed time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tqtest
{

// True as soon as `predicate` holds; false when it still does not after `timeout`.
template <class Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The same for a peer that counts its changes: `version`, guarded by `mutex`, goes up and
// `changed` is notified at each one, so the wait wakes on a change instead of a poll (and
// looks again every 20 ms all the same). `predicate` is called without the lock held.
template <class Predicate>
bool WaitForChange(Predicate predicate, std::mutex& mutex, std::condition_variable& changed, const uint64_t& version,
                   std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::unique_lock<std::mutex> lock(mutex);
        const uint64_t seen = version;
        changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return version != seen; });
    }
}

} // namespace tqtest
