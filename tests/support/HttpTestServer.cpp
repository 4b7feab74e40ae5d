/*
 * Accepts loopback connections on one thread and gives each socket to a worker thread, which reads
 * a request, records it, calls the handler and writes the reply, over and over, until one side
 * ends the connection. The recorded requests, the set of open sockets and the connection count are
 * shared with the accessors under one mutex, and an atomic flag tells the loops to stop. The
 * handler, TLS context and listening socket are read without a lock, so they must be in place
 * before the accept thread starts and outlast the workers.
 */
#include "tests/support/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace tqtest
{

namespace
{

bool IEquals(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The value of a header field in a raw head, or empty.
std::string Field(const std::string& head, std::string_view name)
{
    // Starting at the first line break skips the request line. In "GET / HTTP/1.1\r\nHost:
    // a\r\n\r\n" the break is at 14, so the first field line starts at 16 and ends at 23.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size())
    {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        // An empty line (end equal to start) closes the head, so the name was not found.
        if (end == std::string::npos || end == start)
            break;
        const std::string_view line(head.data() + start, end - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && IEquals(line.substr(0, colon), name))
        {
            auto value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            // The first field of that name wins; only its leading spaces are dropped.
            return std::string(value);
        }
        pos = end;
    }
    return {};
}

} // namespace

struct HttpTestServer::Impl
{
    // One accepted connection, plain or TLS, with blocking calls.
    struct Link
    {
        int fd = -1;
        SSL* ssl = nullptr;

        ~Link()
        {
            // SSL_free does not close a descriptor given by SSL_set_fd, so the socket is closed
            // separately, after the TLS state that uses it.
            if (ssl)
                SSL_free(ssl);
            if (fd >= 0)
                ::close(fd);
        }
        long Read(char* into, std::size_t n)
        {
            // SSL_read takes its length as an int, hence the cap of 1 MiB before the cast.
            if (ssl)
                return SSL_read(ssl, into, int(std::min<std::size_t>(n, 1 << 20)));
            return ::recv(fd, into, n, 0);
        }
        bool Write(std::string_view bytes)
        {
            while (!bytes.empty())
            {
                // The slice fits the int that SSL_write takes. A short send only moves the view
                // forward, and the loop sends the rest.
                const std::size_t slice = std::min<std::size_t>(bytes.size(), 1 << 18);
                // MSG_NOSIGNAL turns a vanished client into an error result. SSL_write has no such
                // flag and depends on SIGPIPE being ignored for the whole process.
                const long sent = ssl ? SSL_write(ssl, bytes.data(), int(slice))
                                      : ::send(fd, bytes.data(), slice, MSG_NOSIGNAL);
                if (sent <= 0)
                    return false;
                bytes.remove_prefix(std::size_t(sent));
            }
            return true;
        }
    };

    // Reads one request; false when the client left or the server stops.
    bool ReadRequest(Link& link, std::string& pending, HttpTestRequest& request)
    {
        char buf[16384];
        std::size_t end;
        // An earlier read may already have brought in this head, so pending is searched before the
        // socket is read.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        {
            const long got = link.Read(buf, sizeof buf);
            // The flag is tested after the read because the destructor wakes a blocked read by
            // shutting the socket down.
            if (got <= 0 || stopping.load())
                return false;
            pending.append(buf, std::size_t(got));
        }
        request.head = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        const auto space1 = request.head.find(' ');
        // For "POST /up HTTP/1.1" the spaces are at 4 and 8, so the target is the 3 characters
        // from 5: "/up".
        const auto space2 = request.head.find(' ', space1 + 1);
        request.method = request.head.substr(0, space1);
        request.target = request.head.substr(space1 + 1, space2 - space1 - 1);
        const std::string length = Field(request.head, "Content-Length");
        const std::size_t bodySize = length.empty() ? 0 : std::stoul(length);
        // Body bytes that arrived together with the head already count towards bodySize.
        while (pending.size() < bodySize)
        {
            const long got = link.Read(buf, sizeof buf);
            if (got <= 0 || stopping.load())
                return false;
            pending.append(buf, std::size_t(got));
        }
        request.body = pending.substr(0, bodySize);
        // Whatever follows the body belongs to the next request and stays in pending for the next
        // call.
        pending.erase(0, bodySize);
        return true;
    }

    // Waits until the client hangs up or the server stops.
    void Hold(Link& link)
    {
        char buf[4096];
        while (!stopping.load())
        {
            // The 20 ms limit bounds how long a quiet client can delay noticing the stop flag.
            pollfd p{link.fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            // Input is read and thrown away, since a hang-up shows up as a read result of 0 or
            // less.
            if (link.Read(buf, sizeof buf) <= 0)
                return;
        }
    }

    bool Answer(Link& link, const HttpTestResponse& response)
    {
        const std::string& body = response.sharedBody ? *response.sharedBody : response.body;
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
        if (response.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (response.contentLength)
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // Without chunks or a length, only the end of the connection marks the end of the body.
        // Serve hangs up on this same condition, so the two must change together.
        if (response.closeAfter || (!response.chunked && !response.contentLength))
            head += "Connection: close\r\n";
        head += "\r\n";

        auto piece = [&](std::string_view bytes) {
            if (!response.chunked)
                return link.Write(bytes);
            char size[32];
            // A chunk starts with its size in hex: 26 bytes give "1a".
            std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
            return link.Write(std::string(size) + std::string(bytes) + "\r\n");
        };
        if (response.pieces.empty())
        {
            if (!response.chunked && body.size() <= 65536)
                return link.Write(head + body);
            if (!response.chunked)
                return link.Write(head) && link.Write(body); // large bodies are not copied
            // An empty body sends no piece, because a chunk of size 0 is itself the end mark.
            return link.Write(head) && (body.empty() || piece(body)) && link.Write("0\r\n\r\n");
        }
        if (!link.Write(head))
            return false;
        std::size_t offset = 0;
        for (std::size_t i = 0; i < response.pieces.size(); ++i)
        {
            const std::size_t size = response.pieces[i];
            std::this_thread::sleep_for(response.pause);
            if (response.beforePiece)
                response.beforePiece(i);
            // Tested after the pause and the hook, as the server may have begun to stop during
            // either.
            if (stopping.load())
                return false;
            // The last piece is cut to what is left: 10 bytes with sizes 4, 4, 4 go out as 4, 4,
            // 2. Bytes beyond the sum of the sizes are not sent, though Content-Length counts the
            // whole body.
            const std::size_t n = std::min(size, body.size() - offset);
            if (!piece(std::string_view(body).substr(offset, n)))
                return false;
            offset += n;
        }
        return !response.chunked || link.Write("0\r\n\r\n");
    }

    void Serve(Link& link)
    {
        if (tls)
        {
            // The handshake runs on the worker, so a slow client does not hold up accepting.
            // Storing the object in the link first lets ~Link free it on every return.
            link.ssl = SSL_new(tls);
            SSL_set_fd(link.ssl, link.fd);
            if (SSL_accept(link.ssl) != 1)
                return;
        }
        std::string pending;
        while (!stopping.load())
        {
            HttpTestRequest request;
            if (!ReadRequest(link, pending, request))
                return;
            {
                // Recorded before the handler runs, so a stalled request is visible to the test
                // too. The lock ends with this block, which leaves the handler free to call the
                // accessors.
                std::lock_guard lock(mutex);
                requests.push_back(request);
            }
            const HttpTestResponse response = handler(request);
            if (response.stall)
                return Hold(link);
            if (!Answer(link, response))
                return;
            if (response.closeAfter || (!response.chunked && !response.contentLength))
            {
                // Sends the TLS closing alert, by which a client can tell a finished body from a
                // cut connection.
                if (link.ssl)
                    SSL_shutdown(link.ssl);
                return;
            }
        }
    }

    void AcceptLoop()
    {
        while (!stopping.load())
        {
            pollfd p{listenFd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            // SOCK_CLOEXEC keeps a program the test starts from inheriting the socket and holding
            // the connection open.
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Without TCP_NODELAY the kernel could hold back small pieces and merge them, which
            // would blur the pacing.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            {
                std::lock_guard lock(mutex);
                // Entered before the worker exists, so the worker's erase cannot come first and
                // leave a stale number behind.
                open.insert(fd);
                ++connections;
            }
            workers.emplace_back([this, fd] {
                // Declared before the lock below and so destroyed after it: the socket closes once
                // the mutex is free.
                Link link;
                link.fd = fd;
                Serve(link);
                // Forgotten before the socket closes, so the destructor never shuts down a
                // descriptor number that was reused meanwhile.
                std::lock_guard lock(mutex);
                open.erase(fd);
            });
        }
    }

    Handler handler;
    SSL_CTX* tls = nullptr;
    int listenFd = -1;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::vector<std::thread> workers; // acceptor thread only; joined after it

    mutable std::mutex mutex;
    std::vector<HttpTestRequest> requests; // guarded by mutex
    std::set<int> open;                    // guarded by mutex: sockets of running connections
    std::size_t connections = 0;           // guarded by mutex
};

HttpTestServer::HttpTestServer(Handler handler) : HttpTestServer(std::move(handler), Options{}) {}

HttpTestServer::HttpTestServer(Handler handler, Options options) : impl_(std::make_unique<Impl>())
{
    // A client that hangs up mid-body must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->handler = std::move(handler);
    if (options.tls)
    {
        const TestCertificate& certificate =
            options.certificate.certFile.empty() ? TestCA::Instance().Localhost() : options.certificate;
        impl_->tls = SSL_CTX_new(TLS_server_method());
        if (!impl_->tls || SSL_CTX_use_certificate_chain_file(impl_->tls, certificate.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(impl_->tls, certificate.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("HttpTestServer: cannot load the test certificate");
    }
    impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one, and getsockname reads it back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (impl_->listenFd < 0 || ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listenFd, 64) != 0 ||
        ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("HttpTestServer: cannot listen on loopback");
    impl_->port = ntohs(addr.sin_port);
    // Started last. Clients may connect even before the loop runs, since the kernel queues them
    // from listen on.
    impl_->acceptor = std::thread([this] { impl_->AcceptLoop(); });
}

HttpTestServer::~HttpTestServer()
{
    impl_->stopping.store(true);
    // Once the acceptor has ended, nothing adds to workers or open, so both can be walked to the
    // end.
    impl_->acceptor.join();
    {
        // Wakes connections blocked in a read or write.
        std::lock_guard lock(impl_->mutex);
        // Only shut down, not closed: the descriptor still belongs to the worker's Link.
        for (int fd : impl_->open)
            ::shutdown(fd, SHUT_RDWR);
    }
    // The mutex must be free here, because each worker takes it to erase its socket before it
    // ends.
    for (auto& worker : impl_->workers)
        worker.join();
    ::close(impl_->listenFd);
    if (impl_->tls)
        SSL_CTX_free(impl_->tls);
}

uint16_t HttpTestServer::port() const
{
    return impl_->port;
}

std::string HttpTestServer::Url() const
{
    return std::string(impl_->tls ? "https" : "http") + "://localhost:" + std::to_string(impl_->port);
}

std::vector<HttpTestRequest> HttpTestServer::Requests() const
{
    std::lock_guard lock(impl_->mutex);
    // The copy is made under the lock, so the caller can walk it while further requests arrive.
    return impl_->requests;
}

std::size_t HttpTestServer::Connections() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

} // namespace tqtest
