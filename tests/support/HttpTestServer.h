#pragma once

// An HTTP/1.1 server on loopback for tests, plain or TLS (certificates of TestCA). It keeps
// each request exactly as it arrived (request line and header fields byte for byte, then
// the body) and answers what the test's handler returns: any status, the body whole or in
// paced pieces, with or without Content-Length, chunked, or not at all (a stalled server).
//
// Threads: one thread per connection runs the handler; the accessors may be called from
// any thread. The destructor ends every connection and joins the threads.

#include "tests/support/TestCA.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tqtest
{

struct HttpTestRequest
{
    std::string head; // request line and fields up to and including the blank line, as sent
    std::string method;
    std::string target;
    std::string body;
};

struct HttpTestResponse
{
    int status = 200;
    std::string reason = "OK";
    std::string body;
    // When set, sent instead of `body` (large bodies shared between requests, not copied).
    std::shared_ptr<const std::string> sharedBody;

    bool contentLength = true; // false and not chunked: the body ends when the server hangs up
    bool chunked = false;
    // Empty: the head and the whole body in one write. Otherwise the head alone, then the
    // body in pieces of these sizes, each after `pause`.
    std::vector<std::size_t> pieces;
    std::chrono::milliseconds pause{40};
    // Called on the server thread before each piece (with its index), after the pause: a
    // test may hold a piece back until the client has seen the previous one.
    std::function<void(std::size_t)> beforePiece;
    bool stall = false;       // read the request, never answer (until the client leaves)
    bool closeAfter = false;  // hang up after the response
};

class HttpTestServer
{
public:
    using Handler = std::function<HttpTestResponse(const HttpTestRequest&)>;

    struct Options
    {
        bool tls = false;
        TestCertificate certificate; // empty: TestCA::Instance().Localhost()
    };

    HttpTestServer(Handler handler, Options options);
    explicit HttpTestServer(Handler handler);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const;
    // "http://localhost:<port>" or "https://localhost:<port>".
    std::string Url() const;
    std::vector<HttpTestRequest> Requests() const;
    std::size_t Connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tqtest
