#pragma once

// One connection of a Transport::WebSocket: its event loop, its I/O thread and the
// session that runs every network step on that thread. Included only by the transport
// sources that need it, so the Asio headers stay out of WebSocket.h.
//
// An open connection that is ended finishes its closing handshake on its own I/O thread,
// owned from then on by ClosingLinks (WebSocketImpl.cpp), which destroys it on that thread
// when the handshake is over and ends whatever is left at the program's exit.
//
// Threads: constructed, started and ended by the handle's callers; Send and IsConnected from
// any thread; everything else runs on the I/O thread.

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
class ClosingLinks;

class WebSocketImpl : public std::enable_shared_from_this<WebSocketImpl>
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
    // Ends the connection as WebSocket::Disconnect describes: delivers the last event on the
    // calling thread and returns without waiting for the network; an open link's closing
    // handshake goes on on the I/O thread.
    void End();
    // See WebSocket::ClosesUnderWay.
    static std::size_t ClosesUnderWay();

private:
    friend class session;
    friend class ClosingLinks;

    void Run();
    // The session's way to the owner's callback, until the ending cuts it; releases the work
    // guard after 0 and 4.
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
    std::atomic<bool> ending_{false};
    std::atomic<bool> loopStopped_{false};
    // Our close frame has been handed to the stream (everything sent before it, too).
    std::atomic<bool> closeSent_{false};
    std::thread thread_;

    // Held while the owner's callback runs: the ending waits for a callback in hand, and
    // no other starts after it.
    std::mutex callbackMutex_;
    bool cut_ = false; // guarded by callbackMutex_

    // Guarded by ClosingLinks' mutex: the owner handed the connection over, and its I/O
    // thread has ended its run.
    bool adopted_ = false;
    bool finished_ = false;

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
