// What an HTTP proxy answers to CONNECT, as our tunnel reads it: the input is the proxy's
// whole answer, followed by the proxy ending its side. Whatever it says, the tunnel reports
// exactly once, and a tunnel reported standing has its socket.
#include "fuzz/LoopbackPeer.h"
#include "fuzz/ProxyFuzz.h"

#include "transport/HTTPProxyClient.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    proxyfuzz::QuietLoggers();

    fuzzpeer::LoopbackPeer proxy(std::string(reinterpret_cast<const char*>(data), size));
    boost::asio::io_context owner;
    Transport::HTTPProxyClient client(owner, proxyfuzz::ShortTimeouts());
    proxyfuzz::CheckTunnel(client, proxyfuzz::LoopbackConfig(1, proxy.port(), true), "server.example");
    return 0;
}
