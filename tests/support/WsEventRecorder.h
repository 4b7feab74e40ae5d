#pragma once

// Records the events a WebSocket handle reports, in order and with the thread each arrived
// on, so a test can wait for one kind and then assert on the whole sequence.
// Threads: the callback runs on the handle's threads; the accessors on any thread.

#include "transport/WebSocket.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tqtest
{

struct WsEvent
{
    Transport::WSMethod method;
    std::string text;
    std::thread::id thread;
};

class WsEventRecorder
{
public:
    Transport::WebSocket::Callback Callback()
    {
        return [this](Transport::WSMethod method, std::string_view text) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                events_.push_back(WsEvent{method, std::string(text), std::this_thread::get_id()});
            }
            changed_.notify_all();
            if (onEvent)
                onEvent(method, text);
        };
    }

    std::vector<WsEvent> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }

    // Waits for the first event of this kind at or after index `from`; returns its index or -1.
    int WaitFor(Transport::WSMethod method, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                size_t from = 0) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        int found = -1;
        changed_.wait_for(lock, timeout, [&] {
            for (size_t i = from; i < events_.size(); ++i)
                if (events_[i].method == method)
                {
                    found = static_cast<int>(i);
                    return true;
                }
            return false;
        });
        return found;
    }

    std::function<void(Transport::WSMethod, std::string_view)> onEvent; // set before connecting

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<WsEvent> events_;
};

// One line per event ("method:text", long texts cut), for failure messages.
inline std::string Describe(const std::vector<WsEvent>& events)
{
    std::string out;
    for (const auto& e : events)
        out += std::to_string(e.method) + ":" + e.text.substr(0, 80) + "\n";
    return out;
}

} // namespace tqtest
