// What a SOCKS5 proxy answers, as our tunnel reads it: the input's first byte picks whether
// the settings carry credentials, the rest is the proxy's whole answer (method choice,
// authentication reply, CONNECT reply with the bound address), followed by the proxy ending
// its side. Whatever it says, the tunnel reports exactly once, with 200, 407 or 408, and a
// tunnel reported standing has its socket.
#include "fuzz/LoopbackPeer.h"
#include "fuzz/ProxyFuzz.h"

#include "transport/SOCKS5Client.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    proxyfuzz::QuietLoggers();
    if (size < 1)
        return 0;

    fuzzpeer::LoopbackPeer proxy(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    boost::asio::io_context owner;
    Transport::SOCKS5Client client(owner, proxyfuzz::ShortTimeouts());
    proxyfuzz::CheckTunnel(client, proxyfuzz::LoopbackConfig(2, proxy.port(), (data[0] & 1) != 0),
                           (data[0] & 2) ? "10.1.2.3" : "server.example",
                           [](int code) { return code == 200 || code == 407 || code == 408; });
    return 0;
}
