/*
 * Drives Transport::HTTPClient against local servers, scripted peers and real proxy programs, over
 * plain HTTP and TLS. A typical test starts a server with a canned reply, connects a client, sends
 * requests, and then compares the returned body with the reported errors, the log lines and what
 * the server received. Failures do not throw: a call returns an empty body, and the reason arrives
 * through the error callback, which the fixture records. Servers are declared before the clients
 * that use them, so they outlive them. Several expectations pin exact log and error texts, so
 * rewording a message in the client means changing it here too.
 */
#include "transport/HTTPClient.h"

#include "tests/support/LoopbackProxy.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProxyProcess.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <tuple>

using namespace std::chrono_literals;
using tqtest::HttpTestRequest;
using tqtest::HttpTestResponse;
using tqtest::HttpTestServer;
using tqtest::ProxyProcess;

namespace
{

// Shared setup and helpers. The fixture has the same name as the class under test, which is why
// the tests spell out Transport::HTTPClient.
class HTTPClient : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite. The https tests that expect success need the
    // test authority to be trusted by then.
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    // Records every error report.
    Transport::HTTPErrorCallback Recorder()
    {
        // The text is copied because the view need not outlive the call. No lock guards errors_,
        // so a test that runs the client on another thread must wait for that thread before
        // touching the list.
        return [this](int code, std::string_view text) { errors_.emplace_back(code, std::string(text)); };
    }

    static HttpTestServer::Handler Reply(HttpTestResponse response)
    {
        // The handler keeps its own copy, so changing the response afterwards has no effect on the
        // server. A test that edits the reply between requests needs a handler that captures by
        // reference.
        return [response](const HttpTestRequest&) { return response; };
    }

    static HttpTestResponse Body(std::string body)
    {
        HttpTestResponse r;
        r.body = std::move(body);
        return r;
    }

    // Collects the reports of every client in one test, in order. Loops that expect errors clear
    // it between rounds, or the next count would include the old ones.
    std::vector<std::pair<int, std::string>> errors_;
};

// Short limits for the failure paths.
Transport::HTTPTimeouts Quick()
{
    Transport::HTTPTimeouts t;
    t.connect = 500ms;
    t.idle = 400ms;
    return t;
}

std::string Head(const std::string& requestLine, uint16_t port, std::size_t length)
{
    // Field order, spelling and the closing blank line are all part of the comparison.
    // Content-Length is there even for a GET without a body, as "Content-Length: 0".
    return requestLine + "\r\nHost: localhost:" + std::to_string(port) +
           "\r\nUser-Agent: Tessellink-HTTPClient/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

} // namespace

// The server sees exactly the request line and the three fields, plain and TLS.
TEST_F(HTTPClient, RequestLineAndFieldsAreExact)
{
    // The password contains an escaped quote, so a client that re-escaped or unescaped the body
    // would fail the comparison on the server side.
    const std::string json = R"({"name":"Ann","login":"ann","password":"p\"w","captcha":""})";
    for (bool tls : {false, true})
    {
        SCOPED_TRACE(tls ? "https" : "http");
        HttpTestServer server(Reply(Body("{\"result\":\"OK\"}")), {tls, {}});
        Transport::HTTPClient client({}, Recorder());
        client.Connect(server.Url());
        ASSERT_TRUE(client.IsConnected());

        EXPECT_EQ(client.Request("/api/v1.0/register_user", "POST", json), "{\"result\":\"OK\"}");
        EXPECT_EQ(client.LastStatus(), 200);
        EXPECT_EQ(client.RequestWithProgress("/update/x64/TessellinkClient", "GET", "", nullptr), "{\"result\":\"OK\"}");
        EXPECT_EQ(client.Request("/lower", "post", "abc"), "{\"result\":\"OK\"}"); // only "POST" posts

        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].head, Head("POST /api/v1.0/register_user HTTP/1.1", server.port(), json.size()));
        EXPECT_EQ(requests[0].body, json);
        EXPECT_EQ(requests[1].head, Head("GET /update/x64/TessellinkClient HTTP/1.1", server.port(), 0));
        // The lower-case method goes out as GET, yet the three bytes of "abc" are still announced
        // in Content-Length.
        EXPECT_EQ(requests[2].head, Head("GET /lower HTTP/1.1", server.port(), 3));
        EXPECT_EQ(server.Connections(), 1u); // one connection carries every request
        EXPECT_TRUE(errors_.empty());
    }
}

// The scheme is case-insensitive: "HTTPS://" speaks TLS to a TLS server like "https://".
TEST_F(HTTPClient, UpperCaseSchemeStillUsesTls)
{
    HttpTestServer server(Reply(Body("{\"result\":\"OK\"}")), {true, {}});
    for (const char* scheme : {"HTTPS", "Https"})
    {
        SCOPED_TRACE(scheme);
        Transport::HTTPClient client({}, Recorder());
        // Built by hand so that the spelling of the scheme can vary while host and port stay those
        // of the server.
        client.Connect(std::string(scheme) + "://localhost:" + std::to_string(server.port()));
        ASSERT_TRUE(client.IsConnected());
        EXPECT_EQ(client.Request("/x", "GET", ""), "{\"result\":\"OK\"}");
        EXPECT_EQ(client.LastStatus(), 200);
    }
    EXPECT_TRUE(errors_.empty());
}

// Bodies arriving in pieces report the whole percentages as they change.
TEST_F(HTTPClient, ProgressReportsPercentages)
{
    using Report = std::tuple<uint64_t, uint64_t, int>;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Report> reports;

    HttpTestResponse response = Body(std::string(1000, 'x'));
    // The pieces add up to the 1000 bytes of the body, so the running totals 300, 600, 900 and
    // 1000 give 30, 60, 90 and 100 percent.
    response.pieces = {300, 300, 300, 100};
    response.pause = 5ms;
    // Each piece goes out once the client has reported the one before, so every piece
    // arrives on its own however loaded the machine is.
    response.beforePiece = [&](std::size_t i) {
        std::unique_lock lock(mutex);
        // Piece 0 goes out at once; piece 2, for instance, waits until two reports are in. The 10
        // s bound turns a missing report into a failed comparison instead of a hang.
        changed.wait_for(lock, 10s, [&] { return reports.size() >= i; });
    };
    // Captures the response by reference, so the edits made below are what the second request
    // gets. They are made between requests, when no reply is being sent.
    HttpTestServer server([&](const HttpTestRequest&) { return response; });
    Transport::HTTPClient client({}, Recorder());
    client.Connect(server.Url());
    auto progress = [&](uint64_t received, uint64_t total, int percent) {
        // The server side reads the size of reports while the client is still appending to it, so
        // both take the mutex, and the notification releases the next piece.
        std::lock_guard lock(mutex);
        reports.emplace_back(received, total, percent);
        changed.notify_all();
    };
    EXPECT_EQ(client.RequestWithProgress("/update/x64/TessellinkClient", "GET", "", progress), std::string(1000, 'x'));
    EXPECT_EQ(reports, (std::vector<Report>{{300, 1000, 30}, {600, 1000, 60}, {900, 1000, 90}, {1000, 1000, 100}}));

    // The last percentage belongs to the connection: a second download on it whose first
    // report would equal it (the whole body in one piece: 100) reports nothing.
    {
        std::lock_guard lock(mutex);
        reports.clear();
    }
    response.pieces = {1000};
    response.beforePiece = nullptr;
    EXPECT_EQ(client.RequestWithProgress("/again", "GET", "", progress).size(), 1000u);
    EXPECT_TRUE(reports.empty());
}

// Without a Content-Length the total is unknown: the body comes back, no progress.
TEST_F(HTTPClient, BodyWithoutLengthGivesNoProgress)
{
    // In the round without chunks the end of the connection is the normal end of the body, so the
    // close must not be reported as an error.
    for (bool chunked : {false, true})
    {
        SCOPED_TRACE(chunked ? "chunked" : "ended by closing");
        HttpTestResponse response = Body(std::string(5000, 'y'));
        response.contentLength = false;
        response.chunked = chunked;
        response.pieces = {2000, 3000};
        response.pause = 5ms;
        HttpTestServer server(Reply(response));
        Transport::HTTPClient client({}, Recorder());
        client.Connect(server.Url());
        int calls = 0;
        EXPECT_EQ(client.RequestWithProgress("/f", "GET", "", [&](uint64_t, uint64_t, int) { ++calls; }),
                  std::string(5000, 'y'));
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(errors_.empty());
    }
}

// A status outside 2xx is a failure: the caller gets the status, never the error page.
TEST_F(HTTPClient, StatusOutside2xxIsAFailure)
{
    struct Case
    {
        int status;
        std::string reason;
        bool ok;
    };
    // The 301 row shows that redirects are not followed: the caller gets the status as a failure
    // like any other.
    for (const Case& tc : std::vector<Case>{{404, "Not Found", false},
                                           {500, "Internal Server Error", false},
                                           {301, "Moved Permanently", false},
                                           {201, "Created", true},
                                           {204, "No Content", true}})
    {
        SCOPED_TRACE(tc.status);
        // HTTP allows no body with a 204, so that row expects an empty one even though it counts
        // as success.
        HttpTestResponse response = Body(tc.status == 204 ? "" : "page " + std::to_string(tc.status));
        response.status = tc.status;
        response.reason = tc.reason;
        HttpTestServer server(Reply(response));
        Transport::HTTPClient client({}, Recorder());
        client.Connect(server.Url());
        errors_.clear();
        // Started after Connect, so the exact comparison below covers only what the request itself
        // logs.
        tqtest::LogCapture log("Error");
        const std::string body = client.Request("/api/v1.0/register_user", "POST", "{}");
        EXPECT_EQ(client.LastStatus(), tc.status);
        if (tc.ok)
        {
            EXPECT_EQ(body, response.body);
            EXPECT_TRUE(errors_.empty());
            continue;
        }
        EXPECT_EQ(body, "");
        EXPECT_EQ(errors_, (std::vector<std::pair<int, std::string>>{{tc.status, tc.reason}}));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"HttpImplDirect::Request :: http status error: (v: " +
                                                        std::to_string(tc.status) + ", m:" + tc.reason + ")"});
        // The connection stays usable.
        EXPECT_TRUE(client.IsConnected());
    }
}

// Certificates are checked: a certificate for another host, or from an authority nobody
// trusts, fails the handshake and leaves the client unconnected.
TEST_F(HTTPClient, CertificateMustNameTheHostAndBeTrusted)
{
    const auto& ca = tqtest::TestCA::Instance();
    for (const auto* certificate : {&ca.WrongHost(), &ca.Untrusted()})
    {
        HttpTestServer server(Reply(Body("secret")), {true, *certificate});
        Transport::HTTPClient client({}, Recorder());
        // The handshake runs inside Connect, so the capture has to start before it.
        tqtest::LogCapture log("Error");
        client.Connect(server.Url());
        EXPECT_FALSE(client.IsConnected());
        // A request on the unconnected client returns at once and adds no report of its own: the
        // count below stays at the single handshake error.
        EXPECT_EQ(client.Request("/", "GET", ""), "");
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_NE(errors_[0].second.find("certificate verify failed"), std::string::npos) << errors_[0].second;
        ASSERT_EQ(log.Count(), 1u);
        // rfind with position 0 matches only at the start of the string, so this is a prefix test.
        // The rest of the line, with the error's number and text, is left open.
        EXPECT_EQ(log.Lines()[0].rfind("HttpsImplDirect :: handshake error: (v: ", 0), 0u) << log.Lines()[0];
        errors_.clear();
    }
}

// Every step has a deadline: a server that accepts and says nothing, or that never
// answers a request, costs the caller the limit and no more.
TEST_F(HTTPClient, StalledServerEndsAtTheDeadline)
{
    const auto limits = Quick();
    {
        HttpTestResponse stall;
        stall.stall = true;
        HttpTestServer server(Reply(stall));
        Transport::HTTPClient client({}, Recorder(), limits);
        // The server accepts the connection, so Connect succeeds and the silence falls on the wait
        // for the response header, which the idle limit governs.
        client.Connect(server.Url());
        tqtest::LogCapture log("Error");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client.RequestWithProgress("/update", "GET", "", nullptr), "");
        // Only the lower bound is checked: the client must not give up before the limit has
        // passed.
        EXPECT_GE(std::chrono::steady_clock::now() - start, limits.idle);
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].second, "The socket was closed due to a timeout");
        EXPECT_EQ(log.Lines()[0].rfind("HttpImplDirect::RequestWithProgress :: http::read_header error: (v: ", 0), 0u);
        // A timeout costs the connection, whereas an error status leaves it usable.
        EXPECT_FALSE(client.IsConnected());
        errors_.clear();
    }
    {
        // The body stops half-way: the limit is on silence.
        HttpTestResponse half = Body(std::string(100, 'z'));
        // Half of the 100 announced bytes arrive and then nothing more. The header has been read
        // by then, so the log names http::read instead of http::read_header.
        half.pieces = {50};
        half.pause = 1ms;
        HttpTestServer server(Reply(half));
        Transport::HTTPClient client({}, Recorder(), limits);
        client.Connect(server.Url());
        tqtest::LogCapture log("Error");
        EXPECT_EQ(client.Request("/update", "GET", ""), "");
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(log.Lines()[0].rfind("HttpImplDirect::Request :: http::read error: (v: ", 0), 0u);
        errors_.clear();
    }
    {
        // TLS: the server accepts TCP and never answers the client hello.
        tqtest::ScriptedPeer mute([](tqtest::PeerConnection& c) { c.WaitForClose(20s); });
        Transport::HTTPClient client({}, Recorder(), limits);
        tqtest::LogCapture log("Error");
        const auto start = std::chrono::steady_clock::now();
        client.Connect("https://localhost:" + std::to_string(mute.port()));
        // The handshake counts against the connect limit, not the idle one.
        EXPECT_GE(std::chrono::steady_clock::now() - start, limits.connect);
        EXPECT_FALSE(client.IsConnected());
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Lines()[0].rfind("HttpsImplDirect :: handshake error: (v: ", 0), 0u) << log.Lines()[0];
    }
}

TEST_F(HTTPClient, ProductionLimits)
{
    // Default-constructed, so this pins the values a caller gets without setting any limit.
    const Transport::HTTPTimeouts t;
    EXPECT_EQ(t.connect, 10s);
    EXPECT_EQ(t.idle, 30s);
}

// Request holds up to 20 MiB of body, RequestWithProgress up to 100 MiB.
TEST_F(HTTPClient, BodyLimits)
{
    HttpTestResponse big;
    // One byte more than 20 MiB: 20 * 1024 * 1024 is 20971520. The shared pointer keeps the copies
    // of the response made by the handler from duplicating the body.
    big.sharedBody = std::make_shared<const std::string>(20971521, 'b');
    HttpTestServer server(Reply(big));
    Transport::HTTPClient client({}, Recorder());
    client.Connect(server.Url());
    tqtest::LogCapture log("Error");
    EXPECT_EQ(client.Request("/big", "GET", ""), "");
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].second, "body limit exceeded");
    EXPECT_EQ(log.Lines()[0].rfind("HttpImplDirect::Request :: http::read error: (v: ", 0), 0u);

    // The first response was abandoned in mid-body, so the second download starts on a new
    // connection. The same size passes here because RequestWithProgress has the higher limit.
    client.Connect(server.Url());
    EXPECT_EQ(client.RequestWithProgress("/big", "GET", "", nullptr).size(), 20971521u);
}

TEST_F(HTTPClient, WithoutAConnection)
{
    Transport::HTTPClient client({}, Recorder());
    EXPECT_FALSE(client.IsConnected());
    // Calling without a connection is allowed: both methods return an empty body without a report,
    // and the status stays 0 because no response has ever arrived.
    EXPECT_EQ(client.Request("/", "GET", ""), "");
    EXPECT_EQ(client.RequestWithProgress("/", "GET", "", nullptr), "");
    EXPECT_EQ(client.LastStatus(), 0);
    EXPECT_TRUE(errors_.empty());

    client.Connect("http://");
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(errors_.empty()); // an empty host reports nothing

    // Supplies a port on which nothing accepts, so that connecting is refused. It stays in scope
    // until the attempt is over.
    tqtest::ReservedPort reserved;
    const uint16_t closedPort = reserved.port();
    tqtest::LogCapture log("Error");
    client.Connect("http://127.0.0.1:" + std::to_string(closedPort));
    EXPECT_FALSE(client.IsConnected());
    ASSERT_EQ(errors_.size(), 1u);
    // For a failed TCP connect the reported code is the system's errno value, while a bad response
    // reports its HTTP status.
    EXPECT_EQ(errors_[0].first, ECONNREFUSED);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"HttpImplDirect :: connect error: (v: " +
                                                    std::to_string(ECONNREFUSED) + ", m:Connection refused)"});
    // Disconnecting a client that never got a connection is allowed and changes nothing for later
    // requests.
    client.Disconnect();
    EXPECT_EQ(client.Request("/", "GET", ""), "");
}

// A new Connect replaces the connection; the old one closes.
TEST_F(HTTPClient, ConnectAgainReplacesTheConnection)
{
    HttpTestServer first(Reply(Body("first")));
    HttpTestServer second(Reply(Body("second")));
    Transport::HTTPClient client({}, Recorder());
    client.Connect(first.Url());
    EXPECT_EQ(client.Request("/", "GET", ""), "first");
    client.Connect(second.Url());
    EXPECT_EQ(client.Request("/", "GET", ""), "second");
    // The first server saw one request, so the second one went over the new connection and not the
    // old.
    EXPECT_EQ(first.Requests().size(), 1u);
}

// ---- through proxies ----------------------------------------------------------------------------

namespace
{

Transport::ProxyConfig ProxyOf(const ProxyProcess& proxy, std::string user, std::string password)
{
    return tqtest::LoopbackProxy(proxy.type(), proxy.port(), std::move(user), std::move(password));
}

} // namespace

// The real proxies with authentication on: GETs reach the server, plain and TLS, and a
// wrong password comes back as 407.
TEST_F(HTTPClient, ThroughRealProxies)
{
    for (auto kind : {ProxyProcess::Kind::Microsocks, ProxyProcess::Kind::Tinyproxy})
    {
        const bool socks = kind == ProxyProcess::Kind::Microsocks;
        SCOPED_TRACE(socks ? "microsocks" : "tinyproxy");
        // The skip returns from the whole test, not just from this round of the loop.
        if (!ProxyProcess::Available(kind))
            GTEST_SKIP() << "proxy program not installed (scripts/install-deps)";
        ProxyProcess proxy(kind, "alice", "s3cret");
        for (bool tls : {true, false})
        {
            SCOPED_TRACE(tls ? "https" : "http");
            HttpTestServer server(Reply(Body("through")), {tls, {}});
            const std::string url = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server.port());

            Transport::HTTPClient client(ProxyOf(proxy, "alice", "s3cret"), Recorder());
            client.Connect(url);
            ASSERT_TRUE(client.IsConnected()) << (errors_.empty() ? "" : errors_[0].second);
            EXPECT_EQ(client.Request("/update/x64/TessellinkClient", "GET", ""), "through");
            EXPECT_EQ(client.Request("/api/v1.0/register_user", "POST", "{}"), "through");
            const auto requests = server.Requests();
            ASSERT_EQ(requests.size(), 2u);
            // The server sees a plain path and its own address in Host, even over http, so the
            // proxy acts as a tunnel and does not get the request in its absolute-URL form.
            EXPECT_EQ(requests[0].head.rfind("GET /update/x64/TessellinkClient HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                 std::to_string(server.port()) + "\r\n",
                                             0),
                      0u);
            EXPECT_TRUE(errors_.empty());

            // Reports into the same list, which was just checked to be empty, so the single error
            // expected below belongs to this client.
            Transport::HTTPClient refused(ProxyOf(proxy, "alice", "wrong"), Recorder());
            tqtest::LogCapture log("Error");
            refused.Connect(url);
            EXPECT_FALSE(refused.IsConnected());
            ASSERT_EQ(errors_.size(), 1u);
            // SOCKS has no HTTP status and tinyproxy answers 401, but the client reports 407 for
            // both. Callers have one code to test for a rejected login.
            EXPECT_EQ(errors_[0].first, 407);
            const std::string text =
                socks ? "Authentication failed" : "HTTP proxy requires authentication (407)"; // tinyproxy says 401
            EXPECT_EQ(errors_[0].second, text);
            EXPECT_TRUE(log.Contains(std::string(tls ? "HttpsImplProxy" : "HttpImplProxy") +
                                     " :: Proxy connect to target failed: " + text + ", code: 407"));
            errors_.clear();
        }
    }
}

TEST_F(HTTPClient, ProxyThatCannotBeReachedOrRefuses)
{
    tqtest::ReservedPort reserved;
    const uint16_t closedPort = reserved.port();
    // Type 1 is an HTTP proxy: the same config, pointed at the scripted peer further down,
    // produces a CONNECT request.
    Transport::ProxyConfig config = tqtest::LoopbackProxy(1, closedPort);
    for (bool tls : {false, true})
    {
        Transport::HTTPClient client(config, Recorder());
        tqtest::LogCapture log("Error");
        // The attempt ends at the closed proxy port, so no server has to exist behind this name.
        client.Connect(tls ? "https://server.example:443" : "http://server.example");
        EXPECT_FALSE(client.IsConnected());
        // The two paths word the message differently, by one "the", and both texts are compared
        // exactly. The code is -1, neither an errno value nor an HTTP status.
        const std::string text = tls ? "Failed to connect to the proxy" : "Failed to connect to proxy";
        EXPECT_EQ(errors_, (std::vector<std::pair<int, std::string>>{{-1, text}}));
        EXPECT_TRUE(log.Contains(std::string(tls ? "HttpsImplProxy" : "HttpImplProxy") + " :: " + text));
        errors_.clear();
    }

    // A proxy that refuses the tunnel: its status and text reach the caller at once.
    tqtest::ScriptedPeer forbidding([](tqtest::PeerConnection& c) {
        // Reads the whole request header before answering, so the CONNECT line is complete when it
        // is checked below. The peer then keeps the connection open, so the client has to act on
        // the status alone.
        c.ReadUntil("\r\n\r\n");
        c.Write("HTTP/1.1 403 Forbidden\r\n\r\n");
        c.WaitForClose(20s);
    });
    config.port = forbidding.port();
    Transport::HTTPClient client(config, Recorder());
    client.Connect("http://server.example");
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(errors_, (std::vector<std::pair<int, std::string>>{{403, "HTTP proxy returned status: 403"}}));
    // A plain URL without a port is tunnelled to port 80.
    EXPECT_EQ(forbidding.Received().rfind("CONNECT server.example:80 HTTP/1.1\r\n", 0), 0u);
}

// Cancel from another thread ends the call under way at once, wherever it waits (a body
// that trickles within every limit, a TLS handshake nobody answers, a proxy that never
// answers the tunnel request), and every later call fails without reaching the network.
TEST_F(HTTPClient, CancelEndsTheCallUnderWayAndEveryLaterOne)
{
    // Limits of ten minutes rule out a timeout as the reason the call ends within the 5 s allowed
    // below.
    Transport::HTTPTimeouts patient;
    patient.connect = 600s;
    patient.idle = 600s;

    HttpTestResponse trickle = Body(std::string(1000, 't'));
    // A thousand pieces of one byte, 100 ms apart, take about 100 s in total. No single gap comes
    // near the idle limit, so only Cancel can end this download early.
    trickle.pieces.assign(1000, 1);
    trickle.pause = 100ms;
    HttpTestServer trickling(Reply(trickle));
    tqtest::ScriptedPeer mute([](tqtest::PeerConnection& c) { c.WaitForClose(600s); });
    tqtest::ScriptedPeer silentProxy([](tqtest::PeerConnection& c) {
        c.ReadUntil("\r\n\r\n");
        c.WaitForClose(600s);
    });

    struct Case
    {
        const char* name;
        Transport::ProxyConfig proxy;
        std::string url;
        bool request; // the wait is in the request, not in Connect
        // Turns true once the call has reached the wait that is to be interrupted. Cancelling
        // earlier would test a client that had not started yet.
        std::function<bool()> waiting;
    };
    const Case cases[] = {
        {"trickling body", {}, trickling.Url(), true, [&] { return trickling.Requests().size() == 1; }},
        {"mute TLS server", {}, "https://localhost:" + std::to_string(mute.port()), false,
         [&] { return mute.Connections() == 1; }},
        {"silent proxy", tqtest::LoopbackProxy(1, silentProxy.port()), "http://server.example", false,
         [&] { return silentProxy.Received().find("\r\n\r\n") != std::string::npos; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Transport::HTTPClient client(c.proxy, Recorder(), patient);
        std::string body = "not yet";
        // The client and the body are declared before the future, whose destructor waits for the
        // thread, so the captured references stay valid until the call has finished.
        auto call = std::async(std::launch::async, [&] {
            client.Connect(c.url);
            if (c.request)
                body = client.RequestWithProgress("/update", "GET", "", nullptr);
        });
        ASSERT_TRUE(tqtest::WaitUntil(c.waiting, 20s));
        client.Cancel();
        ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
        // Passes on any exception from the thread, and makes its write to body visible before it
        // is read here.
        call.get();
        if (c.request)
            EXPECT_EQ(body, "");
        else
            EXPECT_FALSE(client.IsConnected());

        // Taken after the cancelled call, so the comparison shows whether the later request
        // reached the server. In the first case the count is already 1 and has to stay there.
        const size_t asked = trickling.Requests().size();
        // Cancellation is permanent for this client: a fresh Connect to a working server does not
        // revive it.
        client.Connect(trickling.Url());
        EXPECT_EQ(client.Request("/update", "GET", ""), "");
        EXPECT_EQ(trickling.Requests().size(), asked);
    }
}
