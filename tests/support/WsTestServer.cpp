/*
 * Runs a scriptable WebSocket and HTTP server on one background thread, for tests that need a peer
 * whose answers, stalls and disconnects they control. Each accepted connection gets an index that
 * selects both its live connection object, touched on the server thread, and its record, which
 * tests read under a mutex. A connection goes from an optional TLS handshake through the HTTP
 * request to a loop that parses frames, records them and calls the test's handlers. Calls from the
 * test thread are posted to the server thread, while simple switches are atomics. Changes to a
 * record raise a version counter, which wakes WaitFor.
 */
#include "tests/support/WsTestServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/message.hpp>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <strings.h>
#include <thread>

namespace tqtest
{

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Joins the first two payload bytes, high byte first: 0x03 0xE8 gives 3 * 256 + 232 = 1000. The
// casts keep a byte such as 0xE8 from being sign-extended. Returns 0 for other frames and for a
// close without a code.
int WsFrame::CloseCode() const
{
    if (opcode != Close || payload.size() < 2)
        return 0;
    return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

bool WsRequest::Has(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
        return strcasecmp(h.first.c_str(), name.c_str()) == 0;
    });
}

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give an empty string, so use Has to tell them apart.
std::string WsRequest::Header(const std::string& name) const
{
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return {};
}

// Builds an unmasked frame with the shortest length form that fits. A 5-byte final text frame
// starts 0x81 0x05; 300 bytes give 126 then 0x01 0x2C; 70000 bytes give 127 then eight bytes
// ending in 0x01 0x11 0x70.
std::string EncodeServerFrame(int opcode, std::string_view payload, bool fin)
{
    std::string out;
    // The longest header is 10 bytes: two fixed ones and an eight-byte length.
    out.reserve(payload.size() + 10);
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | (opcode & 0x0f)));
    const uint64_t n = payload.size();
    if (n < 126)
    {
        out.push_back(static_cast<char>(n));
    }
    else if (n <= 0xffff)
    {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xff));
    }
    else
    {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((n >> shift) & 0xff));
    }
    out.append(payload);
    return out;
}

namespace
{

// Hashes the client's key joined to the protocol's fixed string and encodes the digest as base64.
// SHA-1 yields 20 bytes, which become 28 characters, so the 64-byte buffer has room for them and
// the terminating null.
std::string AcceptKey(const std::string& key)
{
    const std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(in.data(), in.size(), digest, &len, EVP_sha1(), nullptr);
    unsigned char out[64];
    const int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

// What tests can learn about one connection. It outlives the connection itself, so it can still be
// read after the client has gone or the server has stopped.
struct Record
{
    WsRequest request;
    std::vector<WsFrame> frames;
    std::vector<WsMessage> messages;
    bool upgraded = false;
    bool closed = false;
    bool tls = false;
    std::string tlsError;
};

} // namespace

// State falls into three groups: atomics that the test thread sets and the server thread reads,
// fields under the mutex, and fields that belong to the server thread alone. New state should join
// one of these groups.
struct WsTestServer::Impl
{
    // One accepted connection; everything runs on the server thread.
    struct Conn
    {
        // This interface hides the stream type, so that plain and TLS connections can share one
        // list.
        virtual ~Conn() = default;
        virtual void Start() = 0;
        virtual void Write(std::string bytes, int after) = 0;
        virtual void Drop(bool reset) = 0;
        virtual void MarkCloseSent() = 0;
        virtual void ResumeReading() = 0;
    };
    template <bool Tls>
    struct ConnT;

    // What happens once an entry's bytes are written: carry on with the queue, or start closing
    // the connection.
    enum After { Nothing = 0, Shutdown = 1 };

    Options options;
    std::optional<ssl::context> sslContext;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> answerPings{true};
    std::atomic<bool> answerClose{true};
    std::atomic<bool> reading{true};
    std::atomic<Handshake> handshake{Handshake::Accept};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<Record> records; // guarded by mutex
    uint64_t version = 0;       // guarded by mutex
    MessageHandler onMessage;   // guarded by mutex
    OpenHandler onOpen;         // guarded by mutex
    CloseHandler onClose;       // guarded by mutex

    // Server thread only; an entry stays empty while an auto-TLS connection waits for the
    // client's first byte.
    std::vector<std::shared_ptr<Conn>> conns;
    bool stopped = false;                     // server thread only

    // Changes one record under the lock and raises the version in the same step, so a waiter
    // cannot see one without the other. The callback must not call anything that takes the mutex
    // again.
    template <class F>
    void Update(size_t c, F&& f)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            f(records[c]);
            ++version;
        }
        changed.notify_all();
    }

    void Accept();
    void StartConn(size_t index, tcp::socket socket, bool tls);
    void Post(size_t c, std::string bytes, int after = Nothing)
    {
        // The index is checked on the server thread, where the list is owned. Bytes for a
        // connection that does not exist yet, or is still waiting for its first byte, are dropped
        // without an error.
        net::post(ioc, [this, c, bytes = std::move(bytes), after]() mutable {
            if (c < conns.size() && conns[c])
                conns[c]->Write(std::move(bytes), after);
        });
    }
};

// Pending operations hold a shared pointer to the connection, so it stays alive until their
// handlers have run, even after the list is cleared. Reads form a single chain, in which each
// handler starts the next, and writes go through a queue. End is the common exit and takes effect
// once.
template <bool Tls>
struct WsTestServer::Impl::ConnT : Conn, std::enable_shared_from_this<ConnT<Tls>>
{
    using Stream = std::conditional_t<Tls, ssl::stream<tcp::socket>, tcp::socket>;

    // An entry stays at the front of the queue until its write completes, because the asynchronous
    // write refers to its bytes without copying them.
    struct Out
    {
        std::string bytes;
        int after;
    };

    Impl& server;
    size_t index;
    Stream stream;
    boost::beast::flat_buffer httpBuffer;
    http::request<http::string_body> request;
    std::vector<char> chunk = std::vector<char>(64 * 1024);
    std::string in;          // received bytes not yet parsed into frames
    std::string message;     // data message being assembled
    bool messageText = false;
    std::deque<Out> out;
    bool writing = false;
    // Set when the server's close is queued, either its own or an answer. A client close that
    // arrives afterwards completes the exchange.
    bool closeSent = false;
    bool closeReceived = false;
    bool ended = false;
    bool readPaused = false; // a read was left out while reading was off
    // Taken once when the connection object is made, so a later SetHandshake does not affect this
    // connection.
    const Handshake handshakeMode;

    ConnT(Impl& s, size_t i, tcp::socket socket)
        : server(s), index(i), stream(MakeStream(s, std::move(socket))), handshakeMode(s.handshake.load())
    {
    }

    static Stream MakeStream(Impl& s, tcp::socket socket)
    {
        // The branch has to be resolved at compile time, because a plain socket has no constructor
        // that takes a TLS context.
        if constexpr (Tls)
            return Stream(std::move(socket), *s.sslContext);
        else
            return Stream(std::move(socket));
    }

    // Reaches the TCP socket beneath any TLS layer, for closing, socket options and raw reads.
    tcp::socket& Socket() { return boost::beast::get_lowest_layer(stream); }

    void MarkCloseSent() override { closeSent = true; }

    void Start() override
    {
        if constexpr (Tls)
        {
            // Recorded before the handshake, so it means that TLS was chosen for the connection,
            // not that the handshake succeeded.
            server.Update(index, [](Record& r) { r.tls = true; });
            // The client's handshake bytes are read and thrown away, so it waits for a reply that
            // does not come. A plain connection ignores this mode and reads its request as usual.
            if (handshakeMode == Handshake::StallTls)
                return DiscardRaw();
            stream.async_handshake(ssl::stream_base::server,
                                   [self = this->shared_from_this()](error_code ec) {
                                       self->OnTls(ec);
                                   });
        }
        else
        {
            ReadRequest();
        }
    }

    void OnTls(error_code ec)
    {
        if (ec)
        {
            // The error is stored before End marks the connection closed, so a test that waits for
            // the close can then read the reason.
            server.Update(index, [&](Record& r) { r.tlsError = ec.message(); });
            return End();
        }
        ReadRequest();
    }

    void ReadRequest()
    {
        // The read may take in more than the request. The surplus stays in httpBuffer, for the
        // next request or for the frame parser.
        http::async_read(stream, httpBuffer, request,
                         [self = this->shared_from_this()](error_code ec, size_t) {
                             self->OnRequest(ec);
                         });
    }

    void OnRequest(error_code ec)
    {
        if (ec)
            return End();
        WsRequest r;
        r.method = std::string(request.method_string());
        r.target = std::string(request.target());
        r.version = request.version() == 11 ? "HTTP/1.1" : "HTTP/1.0";
        for (const auto& field : request)
            r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        // Both values are worked out before the request is moved into the record below, which
        // empties it.
        const std::string key = r.Header("Sec-WebSocket-Key");
        const bool upgrade = r.Has("Sec-WebSocket-Key") || r.Has("Upgrade");
        // Requests answered by the handler are not stored in the record, so Request() does not
        // show them.
        if (!upgrade && server.options.httpHandler)
            return AnswerHttp(r);
        server.Update(index, [&](Record& rec) { rec.request = std::move(r); });

        switch (handshakeMode)
        {
        case Handshake::StallUpgrade:
            // The request is already recorded at this point, so a test can wait for it and know
            // that the client is now stuck awaiting the answer.
            return DiscardStream();
        case Handshake::Reject:
            Write("HTTP/1.1 " + std::to_string(server.options.rejectStatus) +
                      " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                  Shutdown);
            return;
        default:
            break;
        }

        // Bytes that arrived behind the request belong to the frame layer.
        const auto data = httpBuffer.data();
        in.assign(static_cast<const char*>(data.data()), data.size());
        httpBuffer.consume(httpBuffer.size());

        // Queued before the open handler runs, so the handshake answer goes out ahead of any frame
        // the handler sends.
        Write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " + AcceptKey(key) + "\r\n\r\n",
              Nothing);
        server.Update(index, [&](Record& rec) { rec.upgraded = true; });
        // The handler is copied under the lock and called without it, so it may use the server's
        // accessors, which take the same mutex.
        OpenHandler handler;
        {
            std::lock_guard<std::mutex> lock(server.mutex);
            handler = server.onOpen;
        }
        if (handler)
            handler(index);
        // Frames that came with the request are handled first. The client may send nothing more,
        // and a read would then leave them waiting.
        ParseFrames();
        ReadFrames();
    }

    // A plain HTTP request on the WebSocket port: the handler's answer (none at all when it
    // stalls), then the next request on the same connection unless either side asked to close.
    void AnswerHttp(const WsRequest& r)
    {
        HttpTestRequest req;
        req.method = r.method;
        req.target = r.target;
        // The head is rebuilt from parsed parts, so the client's original spacing around header
        // values is not preserved.
        req.head = r.method + " " + r.target + " " + r.version + "\r\n";
        for (const auto& h : r.headers)
            req.head += h.first + ": " + h.second + "\r\n";
        req.head += "\r\n";
        req.body = request.body();
        const bool clientCloses = strcasecmp(r.Header("Connection").c_str(), "close") == 0;
        HttpTestResponse resp = server.options.httpHandler(req);
        // A stalled server takes the request and never answers, until the client goes away.
        if (resp.stall)
            return DiscardStream();
        // A shared body takes precedence over the response's own body.
        const std::string& body = resp.sharedBody ? *resp.sharedBody : resp.body;
        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + resp.reason + "\r\n";
        if (resp.contentLength)
            out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // Without a Content-Length the client can find the end of the body only by the connection
        // closing, so a close is forced in that case.
        const bool close = clientCloses || resp.closeAfter || !resp.contentLength;
        if (close)
            out += "Connection: close\r\n";
        out += "\r\n";
        out += body;
        if (close)
            return Write(std::move(out), Shutdown);
        Write(std::move(out), Nothing);
        // Cleared so that the headers and body of this request do not carry over into the next
        // one.
        request = {};
        ReadRequest();
    }

    void ReadFrames()
    {
        if (ended)
            return;
        // With no read outstanding, unread data piles up in the socket buffers until the client
        // can no longer send, which is how a test creates back pressure.
        if (!server.reading.load())
        {
            readPaused = true;
            return;
        }
        stream.async_read_some(net::buffer(chunk),
                               [self = this->shared_from_this()](error_code ec, size_t n) {
                                   self->OnFrames(ec, n);
                               });
    }

    void OnFrames(error_code ec, size_t n)
    {
        if (ec)
            return End();
        in.append(chunk.data(), n);
        // A read already waiting when reading was turned off still completes: its bytes wait
        // unparsed until reading resumes, so nothing that arrives after the switch is taken.
        if (!server.reading.load())
        {
            readPaused = true;
            return;
        }
        if (!ParseFrames())
            return; // a close ended the read loop
        ReadFrames();
    }

    // Takes every complete frame out of `in`; false once the client's close arrived.
    bool ParseFrames()
    {
        // Frames are consumed by moving this offset, and the used bytes are erased once at the
        // end. An incomplete frame stays in the buffer until more data arrives.
        size_t pos = 0;
        bool keepReading = true;
        while (keepReading)
        {
            const size_t avail = in.size() - pos;
            if (avail < 2)
                break;
            const auto* p = reinterpret_cast<const unsigned char*>(in.data() + pos);
            WsFrame frame;
            frame.fin = (p[0] & 0x80) != 0;
            frame.opcode = p[0] & 0x0f;
            frame.masked = (p[1] & 0x80) != 0;
            uint64_t len = p[1] & 0x7f;
            size_t header = 2;
            // The values 126 and 127 are markers for a longer length field. After 126, the bytes
            // 0x01 0x2C mean 300 and the header is 4 bytes long.
            if (len == 126)
            {
                if (avail < 4)
                    break;
                len = (uint64_t(p[2]) << 8) | p[3];
                header = 4;
            }
            else if (len == 127)
            {
                if (avail < 10)
                    break;
                len = 0;
                for (int i = 0; i < 8; ++i)
                    len = (len << 8) | p[2 + i];
                header = 10;
            }
            // The mask follows the length field. A short masked frame with 2 payload bytes has a
            // 6-byte header with its mask at offset 2, and takes 8 bytes in all.
            const size_t maskAt = header;
            if (frame.masked)
                header += 4;
            // Compared by subtraction, since adding the header size to a 64-bit length sent by the
            // client could overflow. The first test keeps the subtraction from wrapping.
            if (avail < header || avail - header < len)
                break;
            frame.payload.assign(in.data() + pos + header, static_cast<size_t>(len));
            if (frame.masked)
            {
                const unsigned char* mask = p + maskAt;
                // The four mask bytes repeat over the payload, so byte 5 uses mask byte 1.
                for (size_t i = 0; i < frame.payload.size(); ++i)
                    frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i & 3]);
            }
            pos += header + static_cast<size_t>(len);
            keepReading = OnFrame(std::move(frame));
        }
        in.erase(0, pos);
        return keepReading;
    }

    // Acts on one frame and returns false only for a close, which stops the parsing. For example,
    // Text "He" without fin, a Ping, then Continuation "llo" with fin are recorded as three frames
    // but one text message, "Hello".
    bool OnFrame(WsFrame frame)
    {
        const bool record = server.options.record;
        const int opcode = frame.opcode;
        switch (opcode)
        {
        case WsFrame::Ping:
            if (server.answerPings.load())
                Write(EncodeServerFrame(WsFrame::Pong, frame.payload), Nothing);
            break;
        case WsFrame::Close:
        {
            // Copied because the frame may be moved into the record before the answer is built.
            const std::string payload = frame.payload;
            closeReceived = true;
            if (record)
                server.Update(index, [&](Record& r) { r.frames.push_back(std::move(frame)); });
            // The server's close went out earlier, so this frame is the client's answer and the
            // connection can end.
            if (closeSent)
            {
                BeginShutdown();
            }
            else if (server.answerClose.load())
            {
                closeSent = true;
                // Echoes the status code alone and leaves out the reason. A close without a
                // payload gets an empty answer.
                Write(EncodeServerFrame(WsFrame::Close, payload.substr(0, std::min<size_t>(2, payload.size()))),
                      Shutdown);
            }
            else
            {
                DiscardStream(); // leave the client waiting for our answer
            }
            return false;
        }
        case WsFrame::Text:
        case WsFrame::Binary:
            // The first frame decides the message type. Continuations leave it as it is, and
            // control frames in between do not disturb the partial message.
            messageText = opcode == WsFrame::Text;
            message.clear();
            [[fallthrough]];
        case WsFrame::Continuation:
            message.append(frame.payload);
            if (frame.fin)
            {
                WsMessage m{messageText, std::move(message)};
                message.clear();
                if (record)
                {
                    // Frame and message are added in one update, so a test that sees the message
                    // also finds its last frame. The message is copied because the echo and the
                    // handler still need it.
                    server.Update(index, [&](Record& r) {
                        r.frames.push_back(std::move(frame));
                        r.messages.push_back(m);
                    });
                }
                // The echo is queued before the handler runs, so it precedes anything the handler
                // sends in reply.
                if (server.options.echo)
                    Write(EncodeServerFrame(m.text ? WsFrame::Text : WsFrame::Binary, m.data), Nothing);
                MessageHandler handler;
                {
                    std::lock_guard<std::mutex> lock(server.mutex);
                    handler = server.onMessage;
                }
                if (handler)
                    handler(index, m);
                return true;
            }
            break;
        default:
            break;
        }
        if (record)
            server.Update(index, [&](Record& r) { r.frames.push_back(std::move(frame)); });
        return true;
    }

    // Only one write may be in progress on a stream, or the bytes of two could mix. Further output
    // waits in the queue, and OnWrite starts the next entry.
    void Write(std::string bytes, int after) override
    {
        if (ended)
            return;
        out.push_back(Out{std::move(bytes), after});
        if (!writing)
            DoWrite();
    }

    void DoWrite()
    {
        writing = true;
        net::async_write(stream, net::buffer(out.front().bytes),
                         [self = this->shared_from_this()](error_code ec, size_t) {
                             self->OnWrite(ec);
                         });
    }

    void OnWrite(error_code ec)
    {
        writing = false;
        // The connection may have ended while this write was pending, and then nothing further
        // should be started.
        if (ended)
            return;
        if (ec)
            return End();
        const int after = out.front().after;
        out.pop_front();
        // The shutdown begins only once these bytes are written, so a refusal or close frame is
        // not cut off.
        if (after == Shutdown)
            return BeginShutdown();
        if (!out.empty())
            DoWrite();
    }

    // The server ends the TCP connection first, as the protocol asks of it.
    void BeginShutdown()
    {
        if constexpr (Tls)
        {
            // Sends the TLS closing alert and waits for the client's. The connection ends whether
            // or not that succeeds.
            stream.async_shutdown([self = this->shared_from_this()](error_code) { self->End(); });
        }
        else
        {
            error_code ignored;
            // Closes just the sending side. The client sees the end of the stream, and reading
            // goes on until it closes too, which leads to End.
            Socket().shutdown(tcp::socket::shutdown_send, ignored);
            DiscardStream();
        }
    }

    // Reads and drops everything until the client goes away.
    void DiscardStream()
    {
        stream.async_read_some(net::buffer(chunk),
                               [self = this->shared_from_this()](error_code ec, size_t) {
                                   if (ec)
                                       return self->End();
                                   self->DiscardStream();
                               });
    }

    // Reads below the TLS layer, so the bytes are never interpreted and no handshake reply is
    // produced.
    void DiscardRaw()
    {
        Socket().async_read_some(net::buffer(chunk),
                                 [self = this->shared_from_this()](error_code ec, size_t) {
                                     if (ec)
                                         return self->End();
                                     self->DiscardRaw();
                                 });
    }

    void ResumeReading() override
    {
        // Without a paused read there is one still pending, for instance when reading was switched
        // off and on again quickly. Starting another would give two read loops sharing one buffer.
        if (!readPaused || ended)
            return;
        readPaused = false;
        // The bytes held back come first, which keeps frames in the order they arrived.
        if (!ParseFrames())
            return; // a close was among the bytes held back
        ReadFrames();
    }

    void Drop(bool reset) override
    {
        if (ended)
            return;
        if (reset)
        {
            error_code ignored;
            // A linger time of zero makes the close reset the connection instead of ending it in
            // the normal way.
            Socket().set_option(net::socket_base::linger(true, 0), ignored);
        }
        End();
    }

    // Closing the socket cancels pending operations, whose handlers come back here with an error.
    // The flag makes those later calls do nothing, so the close handler runs at most once.
    void End()
    {
        if (ended)
            return;
        ended = true;
        error_code ignored;
        Socket().close(ignored);
        server.Update(index, [&](Record& r) { r.closed = true; });
        CloseHandler handler;
        {
            std::lock_guard<std::mutex> lock(server.mutex);
            // Connections that never upgraded, such as refused handshakes and plain HTTP, do not
            // trigger the close handler.
            if (server.records[index].upgraded)
                handler = server.onClose;
        }
        if (handler)
            handler(index);
    }
};

void WsTestServer::Impl::Accept()
{
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec || stopped)
            return;
        // Small frames go out at once instead of being held back to be merged with later ones.
        socket.set_option(tcp::no_delay(true), ec);
        // Records and connections each gain one entry per accept, in the same order, so one index
        // fits both lists.
        const size_t index = conns.size();
        {
            std::lock_guard<std::mutex> lock(mutex);
            records.emplace_back();
            ++version;
        }
        changed.notify_all();
        // The slot is reserved now, because with auto-TLS a later connection may send its first
        // byte sooner and must not take this index.
        conns.emplace_back();
        if (!options.autoTls)
        {
            StartConn(index, std::move(socket), options.tls);
        }
        else
        {
            // Peek at the client's first byte without taking it: 0x16 opens a TLS handshake.
            auto waiting = std::make_shared<tcp::socket>(std::move(socket));
            waiting->async_wait(tcp::socket::wait_read, [this, index, waiting](error_code ec) {
                if (stopped)
                    return;
                unsigned char first = 0;
                size_t n = 0;
                // Peeking leaves the byte in the socket, so the TLS handshake or the HTTP parser
                // still reads the complete stream. If the wait or peek fails, the connection
                // starts as plain and its first read deals with the socket's state.
                if (!ec)
                    n = waiting->receive(net::buffer(&first, 1), tcp::socket::message_peek, ec);
                StartConn(index, std::move(*waiting), !ec && n == 1 && first == 0x16);
            });
        }
        // Asks for the next client straight away, without waiting for this one to finish.
        Accept();
    });
}

void WsTestServer::Impl::StartConn(size_t index, tcp::socket socket, bool tls)
{
    std::shared_ptr<Conn> conn;
    if (tls)
        conn = std::make_shared<ConnT<true>>(*this, index, std::move(socket));
    else
        conn = std::make_shared<ConnT<false>>(*this, index, std::move(socket));
    // Stored before starting, so that calls made by index can find the connection from its first
    // event on.
    conns[index] = conn;
    conn->Start();
}

WsTestServer::WsTestServer() : WsTestServer(Options{}) {}

// The socket is listening and the port is known before the constructor returns, so a client can
// connect at once. A failure to bind or to load the certificate throws before the thread exists.
WsTestServer::WsTestServer(Options options) : impl_(std::make_shared<Impl>())
{
    Impl& s = *impl_;
    s.options = std::move(options);
    s.answerPings = s.options.answerPings;
    s.answerClose = s.options.answerClose;
    s.handshake = s.options.handshake;
    // Auto-TLS needs the context as well, since any of its connections may turn out to be TLS.
    if (s.options.tls || s.options.autoTls)
    {
        if (s.options.certificate.certFile.empty())
            s.options.certificate = TestCA::Instance().Localhost();
        s.sslContext.emplace(ssl::context::tls_server);
        s.sslContext->use_certificate_chain_file(s.options.certificate.certFile);
        s.sslContext->use_private_key_file(s.options.certificate.keyFile, ssl::context::pem);
        if (s.options.tls13Only)
            SSL_CTX_set_min_proto_version(s.sslContext->native_handle(), TLS1_3_VERSION);
    }
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), s.options.port);
    s.acceptor.open(endpoint.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(endpoint);
    s.acceptor.listen();
    // Read back from the socket because an option of 0 lets the system pick a free port.
    s.port = s.acceptor.local_endpoint().port();
    // The first accept must be pending before the thread starts, since run() returns at once when
    // there is no work.
    s.Accept();
    s.thread = std::thread([&s] { s.ioc.run(); });
}

WsTestServer::~WsTestServer()
{
    Stop();
}

// May be called again, as a joined thread makes it return early. It must not be called from a
// handler: those run on the server thread, which cannot join itself.
void WsTestServer::Stop()
{
    Impl& s = *impl_;
    if (!s.thread.joinable())
        return;
    // Posted because the connection list and the stopped flag belong to the server thread. The
    // flag is set first, so an accept or first-byte wait that still completes starts nothing new.
    // Dropping upgraded connections still calls their close handler.
    net::post(s.ioc, [&s] {
        s.stopped = true;
        error_code ignored;
        s.acceptor.close(ignored);
        for (auto& c : s.conns)
            if (c)
                c->Drop(false);
        s.ioc.stop();
    });
    s.thread.join();
    // Done after the join, when no other thread uses the list. The records are kept, so tests can
    // go on reading them.
    s.conns.clear();
}

uint16_t WsTestServer::Port() const
{
    return impl_->port;
}

std::string WsTestServer::Url() const
{
    // The scheme follows the tls option alone, so a server with just autoTls reports http although
    // it also takes TLS clients on that port.
    return std::string(impl_->options.tls ? "https" : "http") + "://localhost:" + std::to_string(Port());
}

// The handler is looked up for each message, so a replacement applies from the next one. It runs
// on the server thread and holds up all connections while it works.
void WsTestServer::OnMessage(MessageHandler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->onMessage = std::move(handler);
}

void WsTestServer::OnOpen(OpenHandler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->onOpen = std::move(handler);
}

void WsTestServer::OnClose(CloseHandler handler)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->onClose = std::move(handler);
}

void WsTestServer::SetAnswerPings(bool answer)
{
    impl_->answerPings = answer;
}

void WsTestServer::SetAnswerClose(bool answer)
{
    impl_->answerClose = answer;
}

void WsTestServer::SetReading(bool reading)
{
    // Stored before the task is posted, so a connection that resumes finds reading switched on and
    // does not pause again.
    impl_->reading = reading;
    if (!reading)
        return;
    Impl* s = impl_.get();
    net::post(s->ioc, [s] {
        for (auto& c : s->conns)
            c->ResumeReading();
    });
}

// Applies to connections whose handling starts after the call. Existing ones keep the mode they
// began with.
void WsTestServer::SetHandshake(Handshake handshake)
{
    impl_->handshake = handshake;
}

size_t WsTestServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Counts accepted connections, including refused and closed ones, so the number never goes
    // down and the newest index is one less.
    return impl_->records.size();
}

// Expands to a whole function body. The field is copied while the lock is held, and an index not
// accepted yet gives the fallback, so tests can poll for a connection before it exists.
#define TQ_RECORD_FIELD(field, fallback)                       \
    std::lock_guard<std::mutex> lock(impl_->mutex);            \
    if (connection >= impl_->records.size())                   \
        return fallback;                                       \
    return impl_->records[connection].field

WsRequest WsTestServer::Request(size_t connection) const
{
    TQ_RECORD_FIELD(request, WsRequest{});
}

std::vector<WsFrame> WsTestServer::Frames(size_t connection) const
{
    TQ_RECORD_FIELD(frames, std::vector<WsFrame>{});
}

std::vector<WsMessage> WsTestServer::Messages(size_t connection) const
{
    TQ_RECORD_FIELD(messages, std::vector<WsMessage>{});
}

bool WsTestServer::Upgraded(size_t connection) const
{
    TQ_RECORD_FIELD(upgraded, false);
}

bool WsTestServer::Closed(size_t connection) const
{
    TQ_RECORD_FIELD(closed, false);
}

bool WsTestServer::Secure(size_t connection) const
{
    TQ_RECORD_FIELD(tls, false);
}

std::string WsTestServer::TlsError(size_t connection) const
{
    TQ_RECORD_FIELD(tlsError, std::string{});
}

#undef TQ_RECORD_FIELD

// The condition runs without the lock, so it may call the accessors above. A change between that
// check and reading the version would go unnoticed, and the 20 ms limit on each wait bounds the
// delay. The condition gets one last look when the time is up.
bool WsTestServer::WaitFor(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::unique_lock<std::mutex> lock(impl_->mutex);
        const uint64_t seen = impl_->version;
        impl_->changed.wait_for(lock, std::chrono::milliseconds(20),
                                [&] { return impl_->version != seen; });
    }
}

void WsTestServer::SendText(size_t connection, std::string text)
{
    impl_->Post(connection, EncodeServerFrame(WsFrame::Text, text));
}

void WsTestServer::SendBinary(size_t connection, std::string data)
{
    impl_->Post(connection, EncodeServerFrame(WsFrame::Binary, data));
}

// Opcode and fin are sent as given, with the opcode cut to four bits, so a test can send fragments
// or sequences that break the protocol.
void WsTestServer::SendFrame(size_t connection, int opcode, std::string payload, bool fin)
{
    impl_->Post(connection, EncodeServerFrame(opcode, payload, fin));
}

void WsTestServer::SendPing(size_t connection, std::string payload)
{
    impl_->Post(connection, EncodeServerFrame(WsFrame::Ping, payload));
}

void WsTestServer::SendClose(size_t connection, int code, std::string reason)
{
    std::string payload;
    // The code goes first, high byte before low: 1000 becomes 0x03 0xE8.
    payload.push_back(static_cast<char>((code >> 8) & 0xff));
    payload.push_back(static_cast<char>(code & 0xff));
    payload += reason;
    Impl* s = impl_.get();
    // Marking and writing share one task, so no incoming frame can be handled between them.
    net::post(s->ioc, [s, connection, payload = std::move(payload)] {
        if (connection >= s->conns.size() || !s->conns[connection])
            return;
        auto* c = s->conns[connection].get();
        // Mark the close as ours before the frame goes, so the client's answer ends it.
        c->MarkCloseSent();
        // The connection stays open after this write. It ends when the client's close arrives and
        // OnFrame finds the close already marked as sent.
        c->Write(EncodeServerFrame(WsFrame::Close, payload), Impl::Nothing);
    });
}

void WsTestServer::SendRaw(size_t connection, std::string bytes)
{
    // The bytes bypass the frame encoder, so a test can send partial or malformed frames.
    impl_->Post(connection, std::move(bytes));
}

// Ends the connection without a close frame. With reset the client sees a connection reset,
// otherwise an ordinary end of the TCP stream.
void WsTestServer::DropTcp(size_t connection, bool reset)
{
    Impl* s = impl_.get();
    net::post(s->ioc, [s, connection, reset] {
        if (connection < s->conns.size() && s->conns[connection])
            s->conns[connection]->Drop(reset);
    });
}

} // namespace tqtest
