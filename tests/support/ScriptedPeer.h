#pragma once

// A loopback TCP peer that plays a script against the client under test, byte by byte:
// scripted SOCKS5 and HTTP CONNECT proxies, servers that stall or hang up mid-reply.
// Each accepted connection runs the script on a thread of its own with blocking calls;
// everything the client sent is recorded.
//
// Threads: the script runs on the peer's threads; the accessors may be called from any
// thread. The destructor ends the scripts (their blocking calls fail) and joins them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tqtest
{

// One accepted connection, seen from the script.
class PeerConnection
{
public:
    virtual ~PeerConnection() = default;
    // Exactly n bytes, or fewer when the client closed or the limit (default 10 s) passed.
    virtual std::string Read(std::size_t n) = 0;
    // Up to and including `delimiter`; what arrived so far when the client closed, the limit
    // passed or `max` bytes came without it.
    virtual std::string ReadUntil(std::string_view delimiter, std::size_t max = 65536) = 0;
    virtual void Write(std::string_view bytes) = 0;
    // Waits until the client closes its side (true) or the time is up (false); bytes that
    // arrive meanwhile are recorded.
    virtual bool WaitForClose(std::chrono::milliseconds limit) = 0;
    // Closes the connection now.
    virtual void Close() = 0;
    // Without waiting: whether the client has closed its side by now (bytes before the end
    // are taken and recorded). May be called by another connection's script while this
    // connection's own script is blocked elsewhere, to learn the order of events.
    virtual bool ClosedByClient() = 0;
};

// Bytes as hex pairs separated by spaces ("05 01 00"), for readable comparisons.
std::string Hex(std::string_view bytes);
// The bytes of "05 01 00" (spaces optional).
std::string Bytes(std::string_view hex);

class ScriptedPeer
{
public:
    using Script = std::function<void(PeerConnection&)>;

    // Listens on 127.0.0.1 on a free port; every connection runs `script`.
    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    uint16_t port() const;
    // All bytes received on the n-th accepted connection (0-based), so far.
    std::string Received(std::size_t connection = 0) const;
    std::size_t Connections() const;
    // Waits until `count` scripts have returned (true) or the time is up.
    bool WaitScriptsDone(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tqtest
