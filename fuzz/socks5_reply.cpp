// What a SOCKS5 proxy answers, as our tunnel reads it: the input's first byte picks whether
// the settings carry credentials, the rest is the proxy's whole answer (method choice,
// authentication reply, CONNECT reply with the bound address), followed by the proxy ending
// its side. Whatever it says, the tunnel reports exactly once, with 200, 407 or 408, and a
// tunnel reported standing has its socket.
#include "fuzz/LoopbackPeer.h"

#include "app/Logger.h"
#include "transport/SOCKS5Client.h"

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
    if (size < 1)
        return 0;

    fuzzpeer::LoopbackPeer proxy(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    Transport::ProxyConfig config;
    config.type = 2;
    config.address = "127.0.0.1";
    config.port = proxy.port();
    if (data[0] & 1)
    {
        config.user = "user";
        config.password = "password";
    }
    config.enabled = true;

    Transport::ProxyTimeouts timeouts;
    timeouts.reply = std::chrono::milliseconds(500);
    timeouts.connectReply = std::chrono::milliseconds(500);
    boost::asio::io_context owner;
    Transport::SOCKS5Client client(owner, timeouts);
    client.Connect(config);
    if (!client.IsConnected())
        return 0;
    int calls = 0;
    int code = 0;
    client.ConnectToTarget((data[0] & 2) ? "10.1.2.3" : "server.example", 443, [&](int c, std::string_view) {
        ++calls;
        code = c;
    });
    if (calls != 1 || (code != 200 && code != 407 && code != 408))
        std::abort();
    if (code == 200 && client.GetSocket() == nullptr)
        std::abort();
    client.Disconnect();
    return 0;
}
