#pragma once

// Stands in for the main window's event hand-over until the window exists: the handler
// it gives the controller copies each event into a queue under a mutex and wakes the
// waiting test, returns at once and never calls back into the controller.
//
// Header-only: only the programs that link the controller include it.
//
// Threads: the handler may run on any thread; the rest is for the test's thread.

#include "controller/Event.h"
#include "controller/IController.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tqtest
{

class EventQueue
{
public:
    struct Entry
    {
        Controller::Event event;
        std::chrono::steady_clock::time_point at; // on the clock given to the constructor
    };
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    explicit EventQueue(Now now = [] { return std::chrono::steady_clock::now(); }) : now_(std::move(now)) {}

    Controller::EventHandler Handler()
    {
        return [this](const Controller::Event& event) { Push(event); };
    }

    void Push(const Controller::Event& event)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.push_back(Entry{event, now_()});
        }
        changed_.notify_all();
    }

    // The next event not yet taken, waiting for it up to `timeout`.
    std::optional<Controller::Event> Next(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return taken_ < entries_.size(); }))
            return std::nullopt;
        return entries_[taken_++].event;
    }

    // Waits until an event of `type` not yet taken arrives; takes it and every one before it.
    std::optional<Controller::Event> WaitFor(Controller::Event::Type type,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Controller::Event> found;
        changed_.wait_for(lock, timeout, [&] {
            for (; taken_ < entries_.size(); ++taken_)
            {
                if (entries_[taken_].event.type == type)
                {
                    found = entries_[taken_++].event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits until `count` events have arrived in total.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
    }

    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

    std::vector<uint32_t> Types() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint32_t> types;
        for (const Entry& e : entries_)
            types.push_back(e.event.type);
        return types;
    }

    size_t Count(Controller::Event::Type type) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const Entry& e : entries_)
            n += e.event.type == type ? 1 : 0;
        return n;
    }

    // "3 11 12" for failure messages.
    std::string Describe() const
    {
        std::ostringstream out;
        for (uint32_t t : Types())
            out << t << ' ';
        return out.str();
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
        taken_ = 0;
    }

private:
    const Now now_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_; // guarded by mutex_
    size_t taken_ = 0;           // guarded by mutex_
};

} // namespace tqtest
