// What an HTTP proxy answers to CONNECT, as our tunnel reads it: the input is the proxy's
// whole answer, followed by the proxy ending its side. Whatever it says, the tunnel reports
// exactly once, and a tunnel reported standing has its socket.
#include "fuzz/LoopbackPeer.h"

#include "app/Logger.h"
#include "transport/HTTPProxyClient.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Common::CreateLogger("", 6);
        return true;
    }();
    (void)quiet;

    fuzzpeer::LoopbackPeer proxy(std::string(reinterpret_cast<const char*>(data), size));
    Transport::ProxyConfig config;
    config.type = 1;
    config.address = "127.0.0.1";
    config.port = proxy.port();
    config.user = "user";
    config.password = "password";
    config.enabled = true;

    Transport::ProxyTimeouts timeouts;
    timeouts.reply = std::chrono::milliseconds(500);
    timeouts.connectReply = std::chrono::milliseconds(500);
    boost::asio::io_context owner;
    Transport::HTTPProxyClient client(owner, timeouts);
    client.Connect(config);
    if (!client.IsConnected())
        return 0;
    int calls = 0;
    int code = 0;
    client.ConnectToTarget("server.example", 443, [&](int c, std::string_view) {
        ++calls;
        code = c;
    });
    if (calls != 1)
        std::abort();
    if (code == 200 && client.GetSocket() == nullptr)
        std::abort();
    client.Disconnect();
    return 0;
}
