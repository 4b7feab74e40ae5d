#pragma once

// One connection of a Transport::WebSocket: its event loop, its I/O thread and the
// session that runs every network step on that thread. Included only by the transport
// sources that need it, so the Asio headers stay out of WebSocket.h.
//
// Threads: constructed, started, ended and destroyed by the handle's callers; Send and
// IsConnected from any thread; everything else runs on the I/O thread.

#include "transport/LogRateLimiter.h"
#include "transport/ProxyConfig.h"
#include "transport/WebSocket.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace spdlog
{
class logger;
}

namespace Transport
{

class session;

class WebSocketImpl
{
public:
    WebSocketImpl(std::string_view url, WebSocket::Callback callback, const ProxyConfig& proxy,
                  const WebSocketTimeouts& timeouts);
    ~WebSocketImpl();
    WebSocketImpl(const WebSocketImpl&) = delete;
    WebSocketImpl& operator=(const WebSocketImpl&) = delete;

    // Starts the I/O thread (not for a URL without a host).
    void Start();
    void Send(std::string_view text);
    bool IsConnected() const { return open_.load(); }
    // Ends the connection as WebSocket::Disconnect describes; returns when the I/O thread
    // has ended and every event of the connection has been delivered.
    void End();

private:
    friend class session;

    void Run();
    // The session's way to the owner's callback; releases the work guard after 0 and 4.
    void Deliver(WSMethod method, std::string_view text);
    // Counts and logs (rate-limited) binary messages dropped for the queue's limit.
    void CountDropped(std::size_t count, const char* where);
    // Waits up to `timeout` or until the connection is being ended; true when ending.
    bool WaitUnlessEnding(std::chrono::milliseconds timeout);
    bool Ending() const { return ending_.load(); }
    // The loop has been stopped or has run out of work. Kept beside the context's own state
    // so that the data path asks an atomic, not the context's lock, which every post takes.
    bool LoopStopped() const { return loopStopped_.load(std::memory_order_acquire); }
    void StopLoop()
    {
        loopStopped_ = true;
        ioc_.stop();
    }

    boost::asio::io_context ioc_;
    // Released (I/O thread only) after event 0 or 4, so the loop ends with its last operation.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;

    const WebSocket::Callback callback_;
    const ProxyConfig proxy_;
    const WebSocketTimeouts timeouts_;
    bool secure_ = false;
    std::string scheme_;
    std::string host_;
    std::string port_;

    std::shared_ptr<session> session_;    // written by the I/O thread before sessionReady_
    std::atomic<bool> sessionReady_{false};
    std::atomic<bool> open_{false};        // the stream is open (see IsConnected)
    std::atomic<bool> closeDelivered_{false};
    std::atomic<bool> ending_{false};
    std::atomic<bool> loopStopped_{false};
    std::thread thread_;

    // Texts from Send on their way to the I/O thread, which drains them in one batch.
    std::mutex intakeMutex_;
    std::vector<std::string> intake_; // guarded by intakeMutex_
    std::size_t intakeBytes_ = 0;     // guarded by intakeMutex_: bytes in intake_
    bool queueFull_ = false;          // guarded by intakeMutex_: the link failed on its queue's limit
    // Bytes taken from the intake and not yet written (I/O thread writes, Send reads).
    std::atomic<std::size_t> queuedBytes_{0};
    std::atomic<uint64_t> droppedMessages_{0}; // binary messages dropped for the queue's limit
    LogRateLimiter dropLog_{std::chrono::seconds(1)};
    std::vector<std::string> spare_;  // guarded by intakeMutex_: emptied texts for reuse
    bool drainScheduled_ = false;     // guarded by intakeMutex_: the I/O thread will look at intake_

    std::mutex waitMutex_;
    std::condition_variable waitChanged_; // wakes WaitUnlessEnding when the ending starts

    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
};

} // namespace Transport
