#pragma once

// The proxy settings every TCP connection to the server is opened with. Kept free of
// networking headers: the controller and the dialogs include it.

#include <cstdint>
#include <string>

namespace Transport
{

// A plain copyable value; any thread may hold and copy one.
struct ProxyConfig
{
    int type = 0;          // 0 no proxy, 1 HTTP CONNECT, 2 SOCKS5; other values name no tunnel kind
    std::string address;   // host name or numeric address of the proxy
    uint16_t port = 0;     // TCP port of the proxy
    std::string user;      // empty: no authentication is offered
    std::string password;  // sent only together with a non-empty user
    bool enabled = false;  // connections go through the proxy; owners test this, never `type`

    // Empty when the settings can be used. Otherwise says what is wrong with them (a port
    // outside 1..65535): `enabled` then stays true, so the connection fails through the
    // proxy road with a proxy error instead of silently going out directly.
    std::string error;
};

// Reads [Connection] ProxyType, ProxyAddress, ProxyPort, ProxyUser and ProxyPass from the
// settings store on every call (nothing cached, so a changed setting applies to the next
// connection). `enabled` is type != 0, address not empty and port != 0. A ProxyPort outside
// 1..65535 (other than the unset 0) is logged on "Error" and reported through `error`.
// Any thread.
ProxyConfig LoadProxyConfig();

} // namespace Transport
