#pragma once

// A small blocking HTTP/1.1 client for the registration and the self-update: one server
// per Connect, any number of requests on that connection, plain or TLS, directly or through
// the configured proxy. Free of networking headers: the controller includes it.

#include "transport/ProxyConfig.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Transport
{

// (number, text) of a failure: the library's error number and message, -1 for a proxy that
// could not be reached, the proxy's own code for a refused tunnel, or the HTTP status and
// reason of a response outside 2xx.
using HTTPErrorCallback = std::function<void(int code, std::string_view text)>;
// Called while a body arrives, whenever the whole percentage changes.
using HTTPProgressCallback = std::function<void(uint64_t received, uint64_t total, int percent)>;

// Time limits. Production values are the defaults; tests pass short ones.
struct HTTPTimeouts
{
    // Resolving and connecting (also reaching the proxy), and the TLS handshake.
    std::chrono::milliseconds connect{10000};
    // The longest silence while writing a request or reading a response.
    std::chrono::milliseconds idle{30000};
};

class IImpl;
struct HTTPCancelState;

// One thread at a time (the registration on the UI thread, the updater on its own thread),
// except Cancel, which any thread may call; the callbacks run on that thread, inside the
// call that reports. Every call returns within its time limits, or at once after Cancel.
class HTTPClient
{
public:
    explicit HTTPClient(ProxyConfig proxy, HTTPErrorCallback onError = {}, HTTPTimeouts timeouts = {});
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    // Connects to "http://host[:port]" or "https://host[:port]" (TLS only for the exact
    // scheme "https"; the chain and the host name are verified). Builds the new connection
    // first, then drops the previous one. Failures go to the error callback and leave the
    // client unconnected.
    void Connect(std::string_view url);

    // Sends a POST when `method` is exactly "POST", a GET otherwise, with the fields Host,
    // User-Agent and Content-Length only. Returns the body of a 2xx response (up to 20 MiB).
    // Any other outcome returns the empty string: no connection (silently), a failed write
    // or read (reported), or a status outside 2xx, reported as (status, reason) so that an
    // error page is never taken for a result.
    std::string Request(std::string_view target, std::string_view method, std::string_view body);
    // The same with a body of up to 100 MiB, calling `progress` as it arrives.
    std::string RequestWithProgress(std::string_view target, std::string_view method, std::string_view body,
                                    HTTPProgressCallback progress);

    // The status of the last request's response; 0 when it got none.
    int LastStatus() const;

    void Disconnect();
    bool IsConnected() const;

    // Any thread, also while another one is inside Connect or a request: ends that call at
    // once (it fails as a cancelled operation), and every later Connect and request fails
    // the same way without touching the network. A limit on silence cannot end a transfer
    // that trickles; this can.
    void Cancel();

private:
    const std::shared_ptr<HTTPCancelState> cancel_;
    std::unique_ptr<IImpl> connection_;
    HTTPErrorCallback onError_;
    ProxyConfig proxy_;
    HTTPTimeouts timeouts_;
};

} // namespace Transport
