#pragma once

// A bare signalling client for the test server's own tests: the project's WebSocket
// and nothing above it. It keeps every text and binary message it received in order and
// lets a test take them one by one, so the test sees exactly what the server sent.
//
// Threads: the WebSocket's I/O thread records; the test thread reads and sends.

#include "transport/WebSocket.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace tqtest
{

class RawClient
{
public:
    // With `answerPings`, every {"ping":null} is answered at once and kept out of the texts.
    explicit RawClient(bool answerPings = true)
        : answerPings_(answerPings),
          socket_([this](Transport::WSMethod method, std::string_view text) { OnEvent(method, text); })
    {
    }

    ~RawClient() { socket_.Disconnect(); }

    bool Connect(const std::string& url, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        socket_.Connect(url);
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return connected_ || closed_; }) && connected_;
    }

    void Send(std::string_view text) { socket_.Send(text); }
    void Disconnect() { socket_.Disconnect(); }

    // The next text not taken yet; empty when none came within the limit.
    std::string Next(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return !texts_.empty(); }))
            return {};
        std::string text = std::move(texts_.front());
        texts_.pop_front();
        return text;
    }

    // True when no text is waiting after `quiet` has passed.
    bool Quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(100))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return !changed_.wait_for(lock, quiet, [this] { return !texts_.empty(); });
    }

    std::string NextBinary(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return !binaries_.empty(); }))
            return {};
        std::string data = std::move(binaries_.front());
        binaries_.pop_front();
        return data;
    }

    bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return closed_; });
    }

    int PingsSeen() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return pings_;
    }

private:
    void OnEvent(Transport::WSMethod method, std::string_view text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (method)
        {
        case Transport::WSConnected:
            connected_ = true;
            break;
        case Transport::WSText:
            if (answerPings_ && text == R"({"ping":null})")
            {
                ++pings_;
                socket_.Send(text);
            }
            else
            {
                texts_.emplace_back(text);
            }
            break;
        case Transport::WSBinary:
            binaries_.emplace_back(text);
            break;
        case Transport::WSClosed:
        case Transport::WSError:
            closed_ = true;
            break;
        }
        changed_.notify_all();
    }

    const bool answerPings_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> texts_;    // guarded by mutex_
    std::deque<std::string> binaries_; // guarded by mutex_
    bool connected_ = false;           // guarded by mutex_
    bool closed_ = false;              // guarded by mutex_
    int pings_ = 0;                    // guarded by mutex_
    Transport::WebSocket socket_;      // last: its thread calls OnEvent
};

} // namespace tqtest
