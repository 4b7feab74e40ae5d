#pragma once

// Shared by the fuzz targets that feed a proxy tunnel of ours a proxy's answer: the loggers
// made once, quiet, the settings and short timeouts of a tunnel through a loopback proxy,
// and the promises every tunnel keeps whatever the proxy says.

#include "app/Logger.h"
#include "transport/ProxyClient.h"
#include "transport/ProxyConfig.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace proxyfuzz
{

// Makes the "System" and "Error" loggers on the first call, switched off.
inline void QuietLoggers()
{
    static const bool made = [] {
        Common::CreateLogger("", 6);
        return true;
    }();
    (void)made;
}

// Short enough that a proxy which stops answering ends the run quickly.
inline Transport::ProxyTimeouts ShortTimeouts()
{
    Transport::ProxyTimeouts timeouts;
    timeouts.reply = std::chrono::milliseconds(500);
    timeouts.connectReply = std::chrono::milliseconds(500);
    return timeouts;
}

// The settings of a proxy of `type` listening on 127.0.0.1:`port`.
inline Transport::ProxyConfig LoopbackConfig(int type, uint16_t port, bool credentials)
{
    Transport::ProxyConfig config;
    config.type = type;
    config.address = "127.0.0.1";
    config.port = port;
    if (credentials)
    {
        config.user = "user";
        config.password = "password";
    }
    config.enabled = true;
    return config;
}

// Connects `client` with `config` and asks for a tunnel to `host`:443. Aborts unless the
// tunnel reports exactly once, with a code `allowed` accepts (any code when null), and a
// tunnel reported standing has its socket.
inline void CheckTunnel(Transport::IProxyClient& client, const Transport::ProxyConfig& config, std::string_view host,
                        bool (*allowed)(int) = nullptr)
{
    client.Connect(config);
    if (!client.IsConnected())
        return;
    int calls = 0;
    int code = 0;
    client.ConnectToTarget(host, 443, [&](int c, std::string_view) {
        ++calls;
        code = c;
    });
    if (calls != 1 || (allowed && !allowed(code)))
        std::abort();
    if (code == 200 && client.GetSocket() == nullptr)
        std::abort();
    client.Disconnect();
}

} // namespace proxyfuzz
