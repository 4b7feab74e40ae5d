#pragma once

// Real proxies for end-to-end tests: the Debian programs microsocks (SOCKS5, user and
// password) and tinyproxy (HTTP CONNECT, Basic authentication), each started on a free
// loopback port with its configuration in a temporary folder, and always killed when the
// object goes.
//
// Threads: the owner's thread.

#include <cstdint>
#include <memory>
#include <string>

namespace tqtest
{

class ProxyProcess
{
public:
    enum class Kind
    {
        Microsocks, // SOCKS5
        Tinyproxy,  // HTTP CONNECT
    };

    // Starts the proxy and waits until it accepts connections; an empty user runs it
    // without authentication. Throws std::runtime_error when it cannot be started.
    ProxyProcess(Kind kind, std::string user = "", std::string password = "");
    ~ProxyProcess();
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    // Whether the program is installed (tests skip with a note when it is not).
    static bool Available(Kind kind);

    uint16_t port() const;
    // The proxy settings type of this kind: 1 HTTP CONNECT, 2 SOCKS5.
    int type() const;
    bool Running() const;
    // True once the proxy has logged a connection it made for a client to 127.0.0.1:`port`:
    // the proof that a request went through it, not around it.
    bool Forwarded(uint16_t port) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tqtest
