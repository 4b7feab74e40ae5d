#pragma once

// A loopback TCP server that takes connections and never says a word: a TLS client waits in
// its handshake, an HTTP client for its answer, until its own time limit. What the test learns
// is who ended each connection first: for every connection the server reads until the peer
// closes it and, at that moment, asks the probe it was given (whether the program under test
// was still running, say). A client that gave up on its own closes while the probe still says
// yes; one that was ended while waiting closes only as it ends.
//
// The test's thread calls everything here; one thread of its own accepts and reads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tqtest
{

class SilentServer
{
public:
    explicit SilentServer(std::function<bool()> probe = [] { return true; });
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }

    // Connections taken so far.
    std::size_t Accepted() const;
    // Bytes the peers have sent so far, over all connections (a request under way).
    std::size_t Received() const;
    // For each connection its peer has closed, in order: the probe's answer at that moment.
    std::vector<bool> Closes() const;
    // Waits until `n` connections were taken.
    bool WaitForAccepted(std::size_t n) const;
    // Waits until the peers closed `n` connections.
    bool WaitForCloses(std::size_t n) const;
    // Waits until the peers have sent at least `n` bytes.
    bool WaitForReceived(std::size_t n) const;

private:
    void Run();

    std::function<bool()> probe_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::size_t accepted_ = 0;   // guarded by mutex_
    std::size_t received_ = 0;   // guarded by mutex_
    std::vector<bool> closes_;   // guarded by mutex_
    std::thread thread_;
};

} // namespace tqtest
