#pragma once

// A WebSocket server on loopback for tests: plain or TLS (certificates of TestCA), it
// records the upgrade request and every frame each client sends, answers pings and
// closes as a well-behaved server would, and can be scripted to misbehave: stall the
// TLS or the HTTP upgrade, refuse the upgrade, stay silent, send any frame (oversized
// messages included), close, or drop the TCP connection.
//
// The frame layer is written here by hand (only the TLS and HTTP parsing come from the
// libraries), so the tests see exactly the bytes a client put on the wire.
//
// Threads: one server thread runs every connection; the public operations may be called
// from any thread (scripted sends are queued to the server thread in call order). The
// handlers run on the server thread and may call the scripted sends.

#include "tests/support/HttpTestServer.h"
#include "tests/support/TestCA.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tqtest
{

struct WsFrame
{
    enum Opcode : int { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

    bool fin = false;
    int opcode = 0;
    bool masked = false;
    std::string payload; // unmasked

    // Status code of a close frame (0 when the frame carries none).
    int CloseCode() const;
};

struct WsMessage
{
    bool text = false;
    std::string data;
};

struct WsRequest
{
    std::string method;
    std::string target;
    std::string version; // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order

    bool Has(const std::string& name) const;             // case-insensitive name
    std::string Header(const std::string& name) const;   // empty when missing
};

class WsTestServer
{
public:
    enum class Handshake
    {
        Accept,       // TLS (when on) and the upgrade succeed
        StallTls,     // accept TCP, never answer the TLS client hello
        StallUpgrade, // read the upgrade request, never answer it
        Reject,       // answer the upgrade with `rejectStatus`
    };

    struct Options
    {
        bool tls = false;
        bool tls13Only = false;        // the server refuses every TLS version below 1.3
        TestCertificate certificate;   // empty: TestCA::Instance().Localhost()
        Handshake handshake = Handshake::Accept;
        int rejectStatus = 403;
        bool answerPings = true;       // also settable later with SetAnswerPings
        bool answerClose = true;       // echo a client's close frame, then end the connection (also SetAnswerClose)
        bool echo = false;             // send every received data message back
        bool record = true;            // keep frames and messages (off for long benchmark runs)
        uint16_t port = 0;             // 0: any free port on loopback
        // Takes TLS and plain connections on the one port, told apart by the client's first
        // byte (a TLS handshake record starts with 0x16), as a server that sends a plain
        // client over to TLS on the same address needs.
        bool autoTls = false;
        // Answers requests that ask for no upgrade, so one port serves the WebSocket and the
        // HTTP API; without it every request is taken as an upgrade. Runs on the server thread.
        std::function<HttpTestResponse(const HttpTestRequest&)> httpHandler;
    };

    using MessageHandler = std::function<void(size_t connection, const WsMessage& message)>;
    using OpenHandler = std::function<void(size_t connection)>;
    using CloseHandler = std::function<void(size_t connection)>;

    WsTestServer();
    explicit WsTestServer(Options options);
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    uint16_t Port() const;
    // "http://localhost:<port>" or "https://localhost:<port>".
    std::string Url() const;

    // Set before clients connect. Run on the server thread.
    void OnMessage(MessageHandler handler);
    void OnOpen(OpenHandler handler);
    // Called once when an upgraded connection ends, whichever side ended it.
    void OnClose(CloseHandler handler);
    void SetAnswerPings(bool answer);
    // Whether a client's close frame is answered (true), or left unanswered with the
    // connection held open until the client gives up (false). Callable at any time.
    void SetAnswerClose(bool answer);
    // Stops (false) or resumes reading what clients send, on every connection: the
    // client's uplink stalls once the socket buffers are full. Callable at any time.
    void SetReading(bool reading);
    // How connections accepted from now on are handshaken.
    void SetHandshake(Handshake handshake);

    // Connections are numbered from 0 in the order they were accepted.
    size_t ConnectionCount() const;
    WsRequest Request(size_t connection) const;
    std::vector<WsFrame> Frames(size_t connection) const;
    std::vector<WsMessage> Messages(size_t connection) const;
    bool Upgraded(size_t connection) const;  // the 101 answer went out
    bool Closed(size_t connection) const;    // the TCP connection has ended (either side)
    bool Secure(size_t connection) const;    // the connection runs over TLS
    // The TLS handshake's failure text, empty while none failed.
    std::string TlsError(size_t connection) const;

    // Re-evaluates `condition` whenever the server records something (and at least every
    // 20 ms) until it holds or the timeout passes; returns its last value.
    bool WaitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    // Scripted traffic towards one client (unmasked frames, as a server sends them).
    void SendText(size_t connection, std::string text);
    void SendBinary(size_t connection, std::string data);
    void SendFrame(size_t connection, int opcode, std::string payload, bool fin = true);
    void SendPing(size_t connection, std::string payload = {});
    // Starts a closing handshake; the client's answer ends the connection.
    void SendClose(size_t connection, int code = 1000, std::string reason = {});
    void SendRaw(size_t connection, std::string bytes);
    // Ends the TCP connection without any closing handshake (with `reset`, by an RST).
    void DropTcp(size_t connection, bool reset = false);

    // Stops accepting and ends every connection (the destructor does it too).
    void Stop();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Encodes one frame as this server sends it (unmasked). Exposed for tests of other peers.
std::string EncodeServerFrame(int opcode, std::string_view payload, bool fin = true);

} // namespace tqtest
