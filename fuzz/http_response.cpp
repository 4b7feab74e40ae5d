// An HTTP server's response as our HTTP client reads it: the input is everything the server
// sends before ending its side. Whatever it says, the request returns within its limits, a
// body only for a 2xx status, never more bytes than arrived, and the status it keeps is 0
// (no response) or a three-digit number.
#include "fuzz/LoopbackPeer.h"

#include "app/Logger.h"
#include "transport/HTTPClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        Common::CreateLogger("", 6);
        return true;
    }();
    (void)quiet;

    fuzzpeer::LoopbackPeer server(std::string(reinterpret_cast<const char*>(data), size));
    Transport::HTTPTimeouts timeouts;
    timeouts.connect = std::chrono::seconds(5);
    timeouts.idle = std::chrono::milliseconds(500);
    Transport::HTTPClient client(Transport::ProxyConfig{}, {}, timeouts);
    client.Connect("http://127.0.0.1:" + std::to_string(server.port()));
    if (!client.IsConnected())
        return 0;
    const std::string body = client.Request("/list", "GET", "");
    const int status = client.LastStatus();
    if (body.size() > size)
        std::abort();
    if (!body.empty() && (status < 200 || status > 299))
        std::abort();
    if (status != 0 && (status < 100 || status > 999))
        std::abort();
    client.Disconnect();
    return 0;
}
