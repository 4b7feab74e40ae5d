#include "transport/WebSocketImpl.h"

#include "transport/NameLookup.h"
#include "transport/ProxyClient.h"
#include "transport/URI.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>

namespace Transport
{

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace
{

constexpr std::size_t kWriteBufferBytes = 1048576;
// A read buffer that grew past this for one large message is given back afterwards.
constexpr std::size_t kKeptReadCapacity = 1048576;
// Written texts kept for reuse by later sends, so that steady traffic allocates nothing.
constexpr std::size_t kMaxSpareTexts = 256;
constexpr std::size_t kMaxSpareCapacity = 65536;
// Most bytes one read step appends to the message being received.
constexpr std::size_t kReadPiece = 1048576;
constexpr const char* kUserAgent = "Tessellink-WebSocket/1.0";
// At the program's exit, how long the links still closing get to write what was handed to
// them and their close frames (time only a stalled uplink uses), and how long their threads
// get to stop once told to.
constexpr std::chrono::milliseconds kExitWriteLimit{500};
constexpr std::chrono::milliseconds kExitStopLimit{2000};

// Sent as a text frame; anything else goes as binary (see do_write).
bool IsText(const std::string& message)
{
    return !message.empty() && message.front() == '{';
}

// Drops binary messages from the front (the oldest first) until `bytes` is at most
// `target`; texts stay, in order. Returns how many were dropped.
template <class List>
std::size_t DropOldestBinary(List& list, std::size_t& bytes, std::size_t target)
{
    std::size_t dropped = 0;
    auto out = list.begin();
    for (auto in = list.begin(); in != list.end(); ++in)
    {
        if (bytes > target && !IsText(*in))
        {
            bytes -= in->size();
            ++dropped;
            continue;
        }
        if (out != in)
            *out = std::move(*in);
        ++out;
    }
    list.erase(out, list.end());
    return dropped;
}

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

const char* YesNo(bool value)
{
    return value ? "Y" : "N";
}

// An IPv6 literal comes bracketed in URLs ("[::1]"); the resolver and the certificate
// check want the address alone.
std::string BareHost(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

} // namespace

// The links whose closing handshake goes on after their owners let them go: nobody waits
// for a server's answer to the close frame. Each link is destroyed on its own I/O thread once
// its handshake is over (answered, failed, or given up at the handshake limit and a second).
// At the program's exit the links still closing get a moment to write what was handed to them
// (written, not answered), then their loops are stopped and they are destroyed before the
// process's own exit handlers (OpenSSL's among them) run.
//
// Threads: Adopt on the ending thread, Finished on each link's I/O thread at its end, Changed
// on an I/O thread, UnderWay on any, EndAll at exit.
class ClosingLinks
{
public:
    static ClosingLinks& Instance()
    {
        // Never destroyed: links finish on their own threads, up to the program's exit.
        static ClosingLinks* const links = new ClosingLinks();
        return *links;
    }

    // Takes over an ended link whose closing handshake is under way; false when the program
    // is exiting or the link's thread has finished already (the caller ends it itself).
    bool Adopt(const std::shared_ptr<WebSocketImpl>& link)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (exiting_ || link->finished_)
            return false;
        link->adopted_ = true;
        link->thread_.detach();
        links_.push_back(link);
        return true;
    }

    // The link's I/O thread, after its loop: an adopted link is destroyed here.
    void Finished(WebSocketImpl* link)
    {
        std::shared_ptr<WebSocketImpl> own;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            link->finished_ = true;
            if (!link->adopted_)
                return; // its owner joins this thread
            const auto it = std::find_if(links_.begin(), links_.end(),
                                         [link](const std::shared_ptr<WebSocketImpl>& l) { return l.get() == link; });
            own = std::move(*it);
            links_.erase(it);
            ++destroying_;
        }
        own.reset();
        // OpenSSL keeps state per thread (its error queue, its random generators), freed
        // when the thread ends; at the program's exit nobody waits for this thread's end, and
        // OpenSSL's own cleanup would leave the state of a thread still ending behind.
        OPENSSL_thread_stop();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --destroying_;
        }
        changed_.notify_all();
    }

    // A link's close frame went out.
    void Changed()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
        }
        changed_.notify_all();
    }

    std::size_t UnderWay()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return links_.size() + destroying_;
    }

private:
    ClosingLinks() : system_(spdlog::get("System")), error_(spdlog::get("Error"))
    {
        // Exit handlers run in the reverse order of their registration: OpenSSL's cleanup,
        // registered when it is initialised, must come after ours, which may still end TLS links.
        OPENSSL_init_ssl(0, nullptr);
        std::atexit([] { Instance().EndAll(); });
    }

    void EndAll()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        exiting_ = true;
        if (links_.empty() && destroying_ == 0)
            return;
        const std::size_t count = links_.size();
        changed_.wait_for(lock, kExitWriteLimit, [this] {
            return std::all_of(links_.begin(), links_.end(), [](const std::shared_ptr<WebSocketImpl>& l) {
                return l->closeSent_.load() || l->LoopStopped();
            });
        });
        for (const auto& link : links_)
            link->StopLoop();
        const bool ended = changed_.wait_for(lock, kExitStopLimit, [this] { return links_.empty() && destroying_ == 0; });
        if (!ended && error_)
            error_->error("WebSocket :: {0} closing links did not stop at the program's end", links_.size() + destroying_);
        else if (system_)
            system_->info("WebSocket :: {0} closing handshakes cut short at the program's end", count);
    }

    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<WebSocketImpl>> links_; // guarded by mutex_: adopted, running
    std::size_t destroying_ = 0;                        // guarded by mutex_: finished, being destroyed
    bool exiting_ = false;                              // guarded by mutex_
};

// The connection's state and steps. Created on the I/O thread and used only there, except
// Proxy(), whose Disconnect the ending thread may call. Every pending operation holds a
// shared reference.
class session : public std::enable_shared_from_this<session>
{
public:
    explicit session(WebSocketImpl& owner);

    void Start();
    // Takes the texts handed to Send since the last drain into the write queue.
    void Drain();
    // Fails the link whose texts outgrew the queue's limit.
    void OnSendQueueFull();
    void close();
    ProxyClient* Proxy() const { return proxy_.get(); }
    // The owner's thread, once the I/O thread has ended: a lookup under way is left to end
    // alone, and what waited for it goes with the loop.
    void DropLookup() { lookup_.Cancel(); }

private:
    template <class F>
    void WithStream(F&& f)
    {
        if (tls_)
            f(*tls_);
        else if (plain_)
            f(*plain_);
    }

    void ConnectDirect();
    void on_resolve(error_code ec, const tcp::resolver::results_type& results);
    void on_connect(error_code ec);
    void on_ssl_handshake(error_code ec);
    void on_handshake(error_code ec);
    void do_read();
    void on_read(error_code ec, std::size_t bytes);
    // Moves the texts handed to Send into the write queue; true when there were any.
    bool TakeIntake();
    // Marks the intake as unwatched unless texts are waiting there; true when marked.
    bool SettleIntake();
    void StartWriting();
    void do_write();
    void on_write(error_code ec, std::size_t bytes);
    void StartClose();
    void OnCloseTimer(error_code ec);
    void on_close(error_code ec);
    void ConnectViaProxy();
    void OnProxyConnected();

    template <class Stream>
    void SetupStream(Stream& ws, bool userAgent);
    void StartHandshake();
    void StartTlsHandshake();
    void CancelHandshakeTimer();
    void MarkActivity();
    void ArmIdleTimer();
    void OnIdleTimer(error_code ec);
    void OnPingDone();
    void OnHandshakeTimer(error_code ec);
    // Logs a failed step and reports it as event 4, unless the loop has been stopped or a
    // failure was reported already.
    void Fail(error_code ec, const char* logFormat, const char* step);
    void ReportError(const std::string& text);

    WebSocketImpl& owner_;
    net::io_context& ioc_;
    const bool secure_;
    const std::string host_;
    const std::string port_;
    const std::string scheme_;
    const ProxyConfig proxyConfig_;
    std::unique_ptr<ProxyClient> proxy_; // only with enabled proxy settings

    // Never waited for: a lookup still under way when the link ends finishes on its own thread.
    NameLookup lookup_;
    std::optional<ssl::context> sslContext_;
    std::optional<PlainStream> plain_;
    std::optional<TlsStream> tls_;
    beast::flat_buffer buffer_;

    std::deque<std::string> queue_;
    std::string writing_message_;
    std::vector<std::string> drained_;    // swapped with the intake, so neither reallocates
    std::vector<std::string> spareLocal_; // written texts, handed back for reuse at the next drain
    std::atomic<bool> writing_{false};
    bool established_ = false; // the opening handshake succeeded
    bool closing_ = false;     // the owner is ending the connection
    bool closeStarted_ = false; // our close frame is on its way
    bool failed_ = false;      // an event 4 went out; later failures are only logged

    net::steady_timer handshakeTimer_;
    bool handshakeTimerDone_ = false; // cancelled or expired

    net::steady_timer closeTimer_;
    net::steady_timer idleTimer_;
    std::chrono::steady_clock::time_point lastActivity_; // last data received
    bool pinged_ = false;      // a keep-alive ping went out since then
    // A ping has been started and has not completed: the stream takes one at a time, and one
    // waits behind a stalled write for as long as the write does.
    bool pingUnderWay_ = false;
    bool idleExpired_ = false; // the idle limit closed the socket

    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
};

session::session(WebSocketImpl& owner)
    : owner_(owner),
      ioc_(owner.ioc_),
      secure_(owner.secure_),
      host_(owner.host_),
      port_(owner.port_),
      scheme_(owner.scheme_),
      proxyConfig_(owner.proxy_),
      lookup_(owner.ioc_),
      handshakeTimer_(owner.ioc_),
      closeTimer_(owner.ioc_),
      idleTimer_(owner.ioc_),
      system_(spdlog::get("System")),
      error_(spdlog::get("Error"))
{
    if (proxyConfig_.enabled)
        proxy_ = std::make_unique<ProxyClient>(ioc_);
    if (secure_)
    {
        system_->trace("WebSocket::session :: Configuring SSL context");
        sslContext_.emplace(ssl::context::tlsv12_client);
        SSL_CTX* ctx = sslContext_->native_handle();
        // This server speaks TLS 1.2; nothing older, and nothing newer is negotiated.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        error_code ec;
        sslContext_->set_options(ssl::context::default_workarounds | ssl::context::no_compression, ec);
        sslContext_->set_default_verify_paths(ec);
        if (ec)
            error_->error("WebSocket::session :: can't load the default trust store: {0}", ec.message());
        sslContext_->set_verify_mode(ssl::verify_peer, ec);
        sslContext_->set_verify_callback(ssl::host_name_verification(BareHost(host_)), ec);
    }
}

void session::Start()
{
    if (proxyConfig_.enabled)
        ConnectViaProxy();
    else
        ConnectDirect();
}

// ---- direct road --------------------------------------------------------------------

void session::ConnectDirect()
{
    system_->trace("WebSocket::session :: ConnectDirect (host: {0}, port: {1})", host_, port_);
    lookup_.Start(BareHost(host_), port_, [self = shared_from_this()](error_code ec, tcp::resolver::results_type r) {
        self->on_resolve(ec, r);
    });
}

void session::on_resolve(error_code ec, const tcp::resolver::results_type& results)
{
    if (ec)
        return Fail(ec, "WebSocket::session :: on_resolve :: error: {0}", "on_resolve");
    if (secure_)
        tls_.emplace(ioc_, *sslContext_);
    else
        plain_.emplace(ioc_);
    WithStream([&](auto& ws) {
        beast::get_lowest_layer(ws).async_connect(
            results, [self = shared_from_this()](error_code e, const tcp::endpoint&) { self->on_connect(e); });
    });
}

void session::on_connect(error_code ec)
{
    if (ec)
        return Fail(ec, "WebSocket::session :: on_connect :: error: {0}", "on_connect");
    WithStream([](auto& ws) { beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true)); });
    if (secure_)
    {
        // A server that accepts TCP but never answers the client hello would otherwise
        // hold the connection without any event; the TLS handshake gets the handshake limit.
        beast::get_lowest_layer(*tls_).expires_after(owner_.timeouts_.handshake);
        StartTlsHandshake();
        return;
    }
    SetupStream(*plain_, false);
    StartHandshake();
}

void session::StartTlsHandshake()
{
    tls_->next_layer().async_handshake(ssl::stream_base::client,
                                       [self = shared_from_this()](error_code ec) {
                                           self->on_ssl_handshake(ec);
                                       });
}

void session::on_ssl_handshake(error_code ec)
{
    system_->trace("WebSocket::session :: on_ssl_handshake called, error: {0}", ec ? ec.message() : "none");
    CancelHandshakeTimer();
    if (ec)
    {
        error_->error("WebSocket::session :: on_ssl_handshake :: error: {0}", ec.message());
        error_->error("WebSocket::session :: SSL handshake failed for {0}:{1}", host_, port_);
        return Fail(ec, nullptr, "on_ssl_handshake");
    }
    system_->trace("WebSocket::session :: SSL handshake successful, setting up WebSocket");
    SetupStream(*tls_, true);
    StartHandshake();
}

template <class Stream>
void session::SetupStream(Stream& ws, bool userAgent)
{
    // The WebSocket layer keeps its own time limits from here on.
    beast::get_lowest_layer(ws).expires_never();
    ws.write_buffer_bytes(kWriteBufferBytes);
    ws.auto_fragment(true);
    // The library bounds the opening and the closing handshake. The idle limit is kept by
    // this session (ArmIdleTimer): the library's own re-arms a timer for every read, a
    // system call per received message on the media path.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = owner_.timeouts_.handshake;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    // Pings and pongs are received data too.
    ws.control_callback([this](websocket::frame_type, beast::string_view) { MarkActivity(); });
    if (userAgent)
    {
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.set(http::field::user_agent, kUserAgent); }));
    }
}

void session::StartHandshake()
{
    WithStream([&](auto& ws) {
        ws.async_handshake(host_, "/", [self = shared_from_this()](error_code ec) { self->on_handshake(ec); });
    });
}

void session::on_handshake(error_code ec)
{
    system_->trace("WebSocket::session :: on_handshake called, error: {0}", ec ? ec.message() : "none");
    CancelHandshakeTimer();
    if (ec)
        return Fail(ec, "WebSocket::session :: handshake :: error: {0}", "on_handshake");
    if (failed_)
        return; // the proxy road's limit expired first: this connection has failed for good
    system_->trace("WebSocket::session :: on_handshake :: [OK] success connected!");
    established_ = true;
    owner_.open_ = true;
    MarkActivity();
    ArmIdleTimer();
    owner_.Deliver(WSConnected, {});
    do_read();
    // Texts handed over before the link was open wait for it.
    StartWriting();
}

// ---- read loop ------------------------------------------------------------------------

void session::do_read()
{
    // Piece by piece rather than whole messages, so that a long message arriving slowly
    // counts as activity for the idle limit all along.
    WithStream([&](auto& ws) {
        ws.async_read_some(buffer_, kReadPiece,
                           [self = shared_from_this()](error_code ec, std::size_t n) { self->on_read(ec, n); });
    });
}

void session::on_read(error_code ec, std::size_t)
{
    if (owner_.LoopStopped())
    {
        error_->warn("WebSocket::session::on_read :: Stopped io context, ignore");
        return;
    }
    if (ec)
    {
        if (idleExpired_)
            ec = beast::error::timeout;
        return Fail(ec, "WebSocket::session::on_read :: error: {0}", "on_read");
    }
    MarkActivity();

    bool text = false;
    bool done = false;
    WithStream([&](auto& ws) {
        text = ws.got_text();
        done = ws.is_message_done();
    });
    // Once our close frame is out, the closing handshake reads on by itself; a read started
    // now could meet the peer's close frame while the close holds the write side.
    if (!done)
    {
        if (!closeStarted_)
            do_read();
        return;
    }
    const auto data = buffer_.data();
    // The callback gets a view that is valid during the call, so the message is not copied.
    owner_.Deliver(text ? WSText : WSBinary,
                   std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kKeptReadCapacity)
        buffer_.shrink_to_fit();
    if (!closeStarted_)
        do_read();
}

// ---- idle limit -------------------------------------------------------------------------

void session::MarkActivity()
{
    lastActivity_ = std::chrono::steady_clock::now();
    pinged_ = false;
}

// Wakes at most twice per idle period: half of it after the last received data to ping,
// the whole of it to give up. Data received meanwhile only moves the time stamp. While a
// ping is under way no other can start, so the half-idle mark is no reason to wake: the
// timer waits for the idle limit, and the ping's end arms it anew. Armed for the mark, it
// would be armed for a time already past once data came after the ping started, and fire
// again and again until the ping ended.
void session::ArmIdleTimer()
{
    const auto limit = owner_.timeouts_.idle;
    idleTimer_.expires_at(lastActivity_ + (pinged_ || pingUnderWay_ ? limit : limit / 2));
    idleTimer_.async_wait([self = shared_from_this()](error_code ec) { self->OnIdleTimer(ec); });
}

void session::OnPingDone()
{
    pingUnderWay_ = false;
    if (closing_ || failed_ || idleExpired_ || owner_.LoopStopped())
        return;
    // Data that came while the ping waited may have passed the half-idle mark already.
    ArmIdleTimer();
}

void session::OnIdleTimer(error_code ec)
{
    if (ec || closing_ || failed_ || idleExpired_ || owner_.LoopStopped())
        return;
    const auto quiet = std::chrono::steady_clock::now() - lastActivity_;
    if (quiet >= owner_.timeouts_.idle)
    {
        // Closing the socket ends the pending read, which reports the time-out.
        idleExpired_ = true;
        WithStream([](auto& ws) { beast::get_lowest_layer(ws).close(); });
        return;
    }
    if (quiet >= owner_.timeouts_.idle / 2 && !pinged_ && !pingUnderWay_)
    {
        pinged_ = true;
        pingUnderWay_ = true;
        WithStream([&](auto& ws) {
            // A failed ping fails the read too.
            ws.async_ping({}, [self = shared_from_this()](error_code) { self->OnPingDone(); });
        });
    }
    ArmIdleTimer();
}

// ---- write queue ----------------------------------------------------------------------

void session::Drain()
{
    // Senders do not post while a drain is pending, so this one must leave the intake
    // empty or hand it to a running write chain before it lets go.
    for (;;)
    {
        TakeIntake();
        if (closing_)
        {
            queue_.clear(); // posted behind the close, so handed over after the ending began
            owner_.queuedBytes_ = writing_ ? writing_message_.size() : 0;
        }
        else
            StartWriting();
        if (writing_ || SettleIntake())
            return;
    }
}

bool session::TakeIntake()
{
    {
        std::lock_guard<std::mutex> lock(owner_.intakeMutex_);
        drained_.swap(owner_.intake_);
        owner_.intakeBytes_ = 0;
        for (auto& spare : spareLocal_)
            if (owner_.spare_.size() < kMaxSpareTexts)
                owner_.spare_.push_back(std::move(spare));
    }
    spareLocal_.clear();
    const bool any = !drained_.empty();
    std::size_t bytes = owner_.queuedBytes_.load(std::memory_order_relaxed);
    for (auto& message : drained_)
    {
        bytes += message.size();
        queue_.push_back(std::move(message));
    }
    drained_.clear();
    // A media link keeps the newest: once the taken texts pass the limit, the oldest
    // binary messages waiting here go (the one being written is on its way already).
    const std::size_t limit = owner_.timeouts_.sendQueueBytes;
    if (owner_.timeouts_.dropOldestBinary && bytes > limit)
    {
        const std::size_t writing = writing_ ? writing_message_.size() : 0;
        std::size_t waiting = bytes - writing;
        const std::size_t dropped = DropOldestBinary(queue_, waiting, limit > writing ? limit - writing : 0);
        bytes = waiting + writing;
        owner_.CountDropped(dropped, "waiting to be written");
    }
    owner_.queuedBytes_.store(bytes, std::memory_order_relaxed);
    return any;
}

bool session::SettleIntake()
{
    std::lock_guard<std::mutex> lock(owner_.intakeMutex_);
    if (!owner_.intake_.empty())
        return false; // more arrived meanwhile; the caller goes on
    owner_.drainScheduled_ = false;
    return true;
}

void session::StartWriting()
{
    if (!writing_ && established_ && !failed_ && !queue_.empty())
    {
        writing_ = true;
        do_write();
    }
}

void session::OnSendQueueFull()
{
    if (failed_ || owner_.LoopStopped())
        return;
    error_->error("WebSocket::session :: send queue over {0} bytes, the link is failed", owner_.timeouts_.sendQueueBytes);
    queue_.clear();
    owner_.queuedBytes_ = 0;
    ReportError("on_write send queue full");
    // Ends the stalled write and the read; their errors are only logged now.
    WithStream([](auto& ws) {
        error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    });
}

void session::do_write()
{
    writing_message_ = std::move(queue_.front());
    queue_.pop_front();
    WithStream([&](auto& ws) {
        ws.text(!writing_message_.empty() && writing_message_.front() == '{');
        ws.async_write(net::buffer(writing_message_),
                       [self = shared_from_this()](error_code ec, std::size_t n) { self->on_write(ec, n); });
    });
}

void session::on_write(error_code ec, std::size_t)
{
    if (ec)
    {
        // The writing flag stays set: nothing more is written on this connection.
        return Fail(ec, "WebSocket::session :: on_write :: error: {0}", "on_write");
    }
    const std::size_t written = writing_message_.size();
    const std::size_t queued = owner_.queuedBytes_.load(std::memory_order_relaxed);
    owner_.queuedBytes_.store(queued > written ? queued - written : 0, std::memory_order_relaxed);
    if (writing_message_.capacity() <= kMaxSpareCapacity && spareLocal_.size() < kMaxSpareTexts)
    {
        writing_message_.clear();
        spareLocal_.push_back(std::move(writing_message_));
    }
    writing_message_ = std::string();
    // While a chain of writes runs, Send does not wake this thread: the chain looks for new
    // texts itself before it ends.
    while (queue_.empty())
    {
        if (SettleIntake())
            break;
        TakeIntake();
    }
    if (!queue_.empty() && !owner_.LoopStopped())
        return do_write();
    writing_ = false;
    if (closing_)
        StartClose();
}

// ---- closing ----------------------------------------------------------------------------

void session::close()
{
    closing_ = true;
    idleTimer_.cancel(); // the closing handshake has a limit of its own
    const bool wasOpen = owner_.open_.exchange(false);
    if (!wasOpen || failed_ || (!plain_ && !tls_))
    {
        // The stream failed before the close could run; the ending thread reports the end.
        owner_.StopLoop();
        return;
    }
    // Everything handed to Send before the ending goes out first (the last text is often a
    // goodbye command); on_write starts the closing handshake after the last one.
    if (!writing_)
        StartClose();
}

void session::StartClose()
{
    closeStarted_ = true;
    WithStream([&](auto& ws) {
        ws.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code ec) { self->on_close(ec); });
    });
    // The frame's write starts within async_close: unless the uplink stalls, it is with the
    // system now.
    owner_.closeSent_ = true;
    ClosingLinks::Instance().Changed();
    // The library bounds the closing handshake itself, but a close crossing a read that
    // meets the peer's close frame can leave both waiting for each other for good; the
    // ending must not wait for that.
    closeTimer_.expires_after(owner_.timeouts_.handshake + std::chrono::seconds(1));
    closeTimer_.async_wait([self = shared_from_this()](error_code ec) { self->OnCloseTimer(ec); });
}

// The owner heard of the end when it asked for it; what the handshake came to is only logged.
void session::OnCloseTimer(error_code ec)
{
    if (ec || owner_.LoopStopped())
        return;
    error_->error("WebSocket::session :: on_close :: error: {0}", "closing handshake did not end");
    owner_.StopLoop();
}

void session::on_close(error_code ec)
{
    closeTimer_.cancel();
    system_->trace("WebSocket::session :: on_close :: Perform ioc_.stop");
    owner_.StopLoop();
    if (ec)
        system_->info("WebSocket::session :: on_close :: error: {0}", ec.message());
    else
        system_->trace("WebSocket::session :: on_close :: NICE");
}

// ---- failures -----------------------------------------------------------------------------

void session::Fail(error_code ec, const char* logFormat, const char* step)
{
    owner_.open_ = false;
    idleTimer_.cancel();
    if (logFormat)
        error_->error(fmt::runtime(logFormat), ec.message());
    if (owner_.LoopStopped() || failed_)
        return;
    ReportError(std::string(step) + " " + ec.message());
}

void session::ReportError(const std::string& text)
{
    failed_ = true;
    idleTimer_.cancel(); // a failed connection's loop must be able to run out of work
    owner_.open_ = false;
    owner_.Deliver(WSError, text);
}

// ---- proxy road ---------------------------------------------------------------------------

void session::ConnectViaProxy()
{
    system_->trace("WebSocket::session :: ConnectViaProxy (host: {0}, port: {1})", host_, port_);
    if (owner_.Ending())
        return;
    if (!proxyConfig_.error.empty())
    {
        // Settings that name no usable proxy fail at once, with what is wrong with them,
        // instead of after the polls for a connection that cannot come.
        error_->error("WebSocket::session :: Proxy connection failed: {}, code: {}", proxyConfig_.error, 400);
        owner_.StopLoop();
        ReportError("400 | Proxy connection failed: " + proxyConfig_.error);
        return;
    }
    proxy_->Connect(proxyConfig_);

    // The proxy client's Connect has normally settled the question already; the polls give
    // a slow tunnel kind its chance. An ending connection stops waiting at once.
    for (int i = 0; i < owner_.timeouts_.proxyPolls && !proxy_->IsConnected(); ++i)
    {
        if (owner_.WaitUnlessEnding(owner_.timeouts_.proxyPollInterval))
            return;
    }
    if (owner_.Ending())
        return; // the ending reports the end; no failure on top of it
    if (!proxy_->IsConnected())
    {
        error_->error("WebSocket::session :: Failed to connect to proxy after timeout");
        return ReportError("408 | Failed to connect to proxy after timeout");
    }
    system_->trace("WebSocket::session :: Connected to proxy, connecting to target");

    unsigned port = 0;
    const auto [end, err] = std::from_chars(port_.data(), port_.data() + port_.size(), port);
    if (port_.empty() || err != std::errc() || end != port_.data() + port_.size() || port > 65535)
    {
        error_->error("WebSocket::session :: Proxy connection failed: {}, code: {}", "invalid target port", 400);
        owner_.StopLoop();
        ReportError("400 | Proxy connection failed: invalid target port");
        return;
    }

    int code = 0;
    std::string message;
    bool answered = false;
    proxy_->ConnectToTarget(host_, static_cast<uint16_t>(port), [&](int c, std::string_view text) {
        if (answered)
            return; // the tunnel promises one answer; a second one changes nothing
        answered = true;
        code = c;
        message = std::string(text);
    });
    if (code == 200)
        return OnProxyConnected();
    if (owner_.Ending())
        return;
    if (!answered)
    {
        code = 408;
        message = "Not connected to proxy";
    }
    error_->error("WebSocket::session :: Proxy connection failed: {}, code: {}", message, code);
    // Stopped before the event goes out, so that a receiver reacting to it already finds
    // the connection refusing texts.
    owner_.StopLoop();
    ReportError(std::to_string(code) + " | Proxy connection failed: " + message);
}

void session::OnProxyConnected()
{
    tcp::socket* socket = proxy_->GetSocket();
    if (!socket || !socket->is_open())
    {
        error_->critical("WebSocket::OnProxyConnected No valid socket");
        return;
    }
    system_->trace("WebSocket::session :: Got proxy socket, secure: {0}", YesNo(secure_));

    handshakeTimer_.expires_after(owner_.timeouts_.proxyHandshake);
    handshakeTimer_.async_wait([self = shared_from_this()](error_code ec) { self->OnHandshakeTimer(ec); });

    if (secure_)
    {
        system_->trace("WebSocket::session :: Setting up SSL WebSocket");
        tls_.emplace(beast::tcp_stream(std::move(*socket)), *sslContext_);
        StartTlsHandshake();
        return;
    }
    system_->trace("WebSocket::session :: Setting up plain WebSocket");
    plain_.emplace(beast::tcp_stream(std::move(*socket)));
    SetupStream(*plain_, true);
    system_->trace("WebSocket::session :: Starting WebSocket handshake to {0}:{1}, path: {2}", host_, port_, "/");
    StartHandshake();
}

void session::CancelHandshakeTimer()
{
    if (handshakeTimerDone_)
        return;
    handshakeTimerDone_ = true;
    handshakeTimer_.cancel();
}

void session::OnHandshakeTimer(error_code ec)
{
    if (ec == net::error::operation_aborted || handshakeTimerDone_)
        return;
    handshakeTimerDone_ = true;
    error_->error("WebSocket::session :: Handshake timeout");
    ReportError("408 | Handshake timeout");
    // An expired connection must never report success later: the stream is closed, and
    // the handshake still under way ends with an error that is only logged.
    WithStream([](auto& ws) { beast::get_lowest_layer(ws).close(); });
}

// ---- WebSocketImpl ----------------------------------------------------------------------------

WebSocketImpl::WebSocketImpl(std::string_view url, WebSocket::Callback callback, const ProxyConfig& proxy,
                             const WebSocketTimeouts& timeouts)
    : work_(net::make_work_guard(ioc_)),
      callback_(std::move(callback)),
      proxy_(proxy),
      timeouts_(timeouts),
      system_(spdlog::get("System")),
      error_(spdlog::get("Error"))
{
    ParseURI(url, scheme_, host_, port_);
    secure_ = SchemeIs(scheme_, "wss") || SchemeIs(scheme_, "https");
    if (port_.empty())
    {
        if (secure_)
            port_ = "443";
        else if (SchemeIs(scheme_, "ws") || SchemeIs(scheme_, "http"))
            port_ = "80";
    }
}

WebSocketImpl::~WebSocketImpl()
{
    if (thread_.joinable())
    {
        StopLoop();
        thread_.join();
    }
    // A lookup still under way holds the session; handed back to the stopped loop, it goes
    // with the loop like every other pending operation, and the lookup's thread, which nobody
    // waits for, finds no one to answer.
    if (session_)
        session_->DropLookup();
    // Pending operations (and the session they hold) go with the loop.
    session_.reset();
}

void WebSocketImpl::Start()
{
    if (host_.empty())
        return; // silent until ended
    thread_ = std::thread([this] {
        Run();
        // Last: an adopted connection is destroyed here.
        ClosingLinks::Instance().Finished(this);
    });
}

void WebSocketImpl::Run()
{
    session_ = std::make_shared<session>(*this);
    sessionReady_ = true;
    system_->info("WebSocketImpl :: started, url: {} {} {}, secure: {}, proxy: {}", scheme_, host_, port_,
                  YesNo(secure_), YesNo(proxy_.enabled));
    net::post(ioc_, [s = session_] { s->Start(); });
    system_->trace("WebSocketImpl :: starting io_context.run()");
    for (;;)
    {
        try
        {
            ioc_.run();
            break;
        }
        catch (const std::exception& e)
        {
            // A throwing handler must not take the process down; the loop goes on.
            error_->error("WebSocketImpl :: exception on the I/O thread: {0}", e.what());
        }
    }
    loopStopped_ = true; // ran out of work, or stopped
    system_->trace("WebSocketImpl :: io_context.run() finished");
}

void WebSocketImpl::Deliver(WSMethod method, std::string_view text)
{
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        if (!cut_)
            callback_(method, text);
    }
    if ((method == WSConnected || method == WSError) && work_)
        work_.reset();
}

void WebSocketImpl::Send(std::string_view text)
{
    if (!sessionReady_)
        return;
    if (LoopStopped())
    {
        error_->warn("WebSocket::write to stopped io context");
        return;
    }
    std::lock_guard<std::mutex> lock(intakeMutex_);
    if (queueFull_)
        return; // the link has failed on its limit; nothing more is kept
    const std::size_t limit = timeouts_.sendQueueBytes;
    if (intakeBytes_ + queuedBytes_.load(std::memory_order_relaxed) + text.size() > limit)
    {
        if (!timeouts_.dropOldestBinary)
        {
            queueFull_ = true;
            intake_.clear();
            intakeBytes_ = 0;
            net::post(ioc_, [s = session_.get()] { s->OnSendQueueFull(); });
            return;
        }
        // Texts waiting here are the newest; their own share stays within the limit, down
        // to three quarters of it, so that a stalled link does not drop on every send.
        if (intakeBytes_ + text.size() > limit)
        {
            const std::size_t room = limit - limit / 4;
            const std::size_t target = room > text.size() ? room - text.size() : 0;
            CountDropped(DropOldestBinary(intake_, intakeBytes_, target), "handed to Send");
        }
    }
    std::string message;
    if (!spare_.empty())
    {
        message = std::move(spare_.back());
        spare_.pop_back();
    }
    message.assign(text.data(), text.size());
    intakeBytes_ += message.size();
    intake_.push_back(std::move(message));
    // The I/O thread is woken only when it is not already going to look at the intake (a
    // drain posted, or a chain of writes under way): a batch of texts costs one wake-up.
    if (!drainScheduled_)
    {
        drainScheduled_ = true;
        net::post(ioc_, [s = session_.get()] { s->Drain(); });
    }
}

void WebSocketImpl::CountDropped(std::size_t count, const char* where)
{
    if (count == 0)
        return;
    const uint64_t total = droppedMessages_.fetch_add(count, std::memory_order_relaxed) + count;
    if (dropLog_.Pass())
        error_->warn("WebSocket :: send queue over {0} bytes, dropped {1} oldest binary messages {2} ({3} so far)",
                     timeouts_.sendQueueBytes, count, where, total);
}

std::size_t WebSocketImpl::ClosesUnderWay()
{
    return ClosingLinks::Instance().UnderWay();
}

bool WebSocketImpl::WaitUnlessEnding(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(waitMutex_);
    return waitChanged_.wait_for(lock, timeout, [this] { return ending_.load(); });
}

void WebSocketImpl::End()
{
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        ending_ = true;
    }
    waitChanged_.notify_all();

    bool closing = false;
    if (thread_.joinable())
    {
        std::shared_ptr<session> s = sessionReady_ ? session_ : nullptr;
        if (s && s->Proxy())
            s->Proxy()->Disconnect();
        if (s && open_)
        {
            // Behind every Send posted before, so those texts go out before the close frame.
            net::post(ioc_, [s] { s->close(); });
            closing = true;
        }
        else
        {
            StopLoop();
        }
    }
    {
        // A callback in hand finishes first; none starts after it.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        cut_ = true;
    }
    // The link is over for its owner now: an open one is being closed by us (what the server
    // answers, if it ever does, is only logged); any other never became a session.
    callback_(WSClosed, closing ? std::string_view() : std::string_view("session not established"));
    // The closing handshake finishes on the I/O thread, which nobody waits for. Otherwise the
    // loop is stopped, and the thread ends without waiting for the network.
    const bool handedOver = closing && thread_.joinable() && ClosingLinks::Instance().Adopt(shared_from_this());
    if (!handedOver && thread_.joinable())
    {
        StopLoop();
        thread_.join();
    }
    system_->info("WebSocketImpl :: ended, url: {} {} {}, secure: {}, proxy: {}{}", scheme_, host_, port_,
                  YesNo(secure_), YesNo(proxy_.enabled), handedOver ? ", closing" : "");
}

} // namespace Transport
