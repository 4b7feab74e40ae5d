#pragma once

// Proxy settings for a proxy on this machine, as every proxy test needs them.

#include "transport/ProxyConfig.h"

#include <cstdint>
#include <string>
#include <utility>

namespace tqtest
{

// Enabled settings for a proxy of `type` (1 HTTP CONNECT, 2 SOCKS5) on 127.0.0.1:`port`.
inline Transport::ProxyConfig LoopbackProxy(int type, uint16_t port, std::string user = {},
                                            std::string password = {})
{
    Transport::ProxyConfig c;
    c.type = type;
    c.address = "127.0.0.1";
    c.port = port;
    c.user = std::move(user);
    c.password = std::move(password);
    c.enabled = true;
    return c;
}

} // namespace tqtest
