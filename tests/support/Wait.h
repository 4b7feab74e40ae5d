#pragma once

// Waiting for something another thread or process makes happen: the condition is looked at
// every few milliseconds until it holds or the (generous) limit passes. Tests wait on what
// they expect rather than sleeping for a guessed time.

#include <chrono>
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

} // namespace tqtest
