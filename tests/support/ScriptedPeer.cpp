/*
 * Runs a loopback listener whose acceptor thread starts one worker thread per connection, and each
 * worker hands its socket to the script through blocking-style calls. Those calls wait in short
 * poll slices, so a script stuck in a read notices the stop flag soon after the destructor sets
 * it. Whatever is read from a socket also goes into a per-connection log, which the accessors read
 * under the same mutex. Workers count themselves done once their connection object is gone, and
 * WaitScriptsDone waits on that count.
 */
#include "tests/support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tqtest
{

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto kSlice = std::chrono::milliseconds(20); // how often blocked calls look at the stop flag
constexpr auto kReadLimit = std::chrono::seconds(10);
} // namespace

// The loop variable is unsigned so that a byte such as FF prints as two digits; a negative char
// would widen to FFFFFFFF and be cut off by the small buffer.
std::string Hex(std::string_view bytes)
{
    std::string out;
    char piece[4];
    for (unsigned char c : bytes)
    {
        std::snprintf(piece, sizeof piece, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += piece;
    }
    return out;
}

// Spaces are dropped before pairing, so "05 01" and "0501" give the same two bytes. An odd digit
// left at the end is ignored, and a pair that does not start with a number makes std::stoi throw.
std::string Bytes(std::string_view hex)
{
    std::string out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

struct ScriptedPeer::Impl
{
    struct Connection final : PeerConnection
    {
        Connection(Impl& owner, int fd, std::size_t index) : owner_(owner), fd_(fd), index_(index) {}
        ~Connection() override { Close(); }

        // Waits until the socket is readable; false on stop, time-out or a closed socket.
        bool WaitReadable(Clock::time_point deadline)
        {
            // A hang-up counts as readable too, so the caller's recv is what finds the end of the
            // stream. A poll that fails or times out just starts another slice.
            while (!owner_.stopping.load() && fd_ >= 0)
            {
                if (Clock::now() >= deadline)
                    return false;
                pollfd p{fd_, POLLIN, 0};
                const int r = ::poll(&p, 1, int(kSlice.count()));
                if (r > 0)
                    return true;
            }
            return false;
        }

        // One recv of up to n bytes; 0 on end of stream or failure.
        std::size_t ReadSome(char* into, std::size_t n, Clock::time_point deadline)
        {
            if (!WaitReadable(deadline))
                return 0;
            const ssize_t got = ::recv(fd_, into, n, 0);
            if (got <= 0)
            {
                // Set only when recv itself reports the end or an error; a time-out or a stop
                // returns 0 above and leaves the flag alone, which lets WaitForClose tell the two
                // apart.
                closedByClient_ = true;
                return 0;
            }
            owner_.Record(index_, std::string_view(into, std::size_t(got)));
            return std::size_t(got);
        }

        std::string Read(std::size_t n) override
        {
            std::string out;
            // One deadline covers the whole call, so a client that trickles bytes cannot extend
            // it.
            const auto deadline = Clock::now() + kReadLimit;
            char buf[65536];
            while (out.size() < n)
            {
                const std::size_t got = ReadSome(buf, std::min(sizeof buf, n - out.size()), deadline);
                if (got == 0)
                    break;
                out.append(buf, got);
            }
            return out;
        }

        std::string ReadUntil(std::string_view delimiter, std::size_t max) override
        {
            // One byte at a time, so nothing past the delimiter is taken from the client.
            std::string out;
            const auto deadline = Clock::now() + kReadLimit;
            char c;
            while (out.size() < max)
            {
                if (ReadSome(&c, 1, deadline) == 0)
                    break;
                out += c;
                // Compares only the tail of what has arrived: with delimiter "\r\n" and input
                // "OK\r\nX" the match comes at the fourth byte, and X stays in the socket for the
                // next read.
                if (out.size() >= delimiter.size() && out.compare(out.size() - delimiter.size(), delimiter.size(), delimiter) == 0)
                    break;
            }
            return out;
        }

        void Write(std::string_view bytes) override
        {
            while (!bytes.empty() && fd_ >= 0)
            {
                // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
                // to a closed peer into an error return instead of a SIGPIPE that would end the
                // test program.
                const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (sent <= 0)
                    return;
                bytes.remove_prefix(std::size_t(sent));
            }
        }

        bool WaitForClose(std::chrono::milliseconds limit) override
        {
            const auto deadline = Clock::now() + limit;
            char buf[4096];
            while (!closedByClient_)
            {
                // Out of time, stopping or closed on this side: the flag is still false here, so
                // the answer is false.
                if (!WaitReadable(deadline))
                    return closedByClient_;
                ReadSome(buf, sizeof buf, deadline);
            }
            return true;
        }

        bool ClosedByClient() override
        {
            char buf[4096];
            while (!closedByClient_ && fd_ >= 0)
            {
                // Pending bytes have to be drained before the end of the stream shows: with 5000
                // bytes waiting and then a close, the calls return 4096, 904 and 0. Bytes taken
                // here go to the log and are not returned by a later Read.
                const ssize_t got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
                if (got == 0)
                    closedByClient_ = true;
                else if (got > 0)
                    owner_.Record(index_, std::string_view(buf, std::size_t(got)));
                else
                    break; // nothing more yet (or a failure): still open as far as we know
            }
            return closedByClient_;
        }

        void Close() override
        {
            if (fd_ >= 0)
            {
                ::close(fd_);
                fd_ = -1;
            }
        }

        Impl& owner_;
        int fd_;
        std::size_t index_;
        bool closedByClient_ = false;
    };

    void Record(std::size_t index, std::string_view bytes)
    {
        std::lock_guard lock(mutex);
        received[index].append(bytes);
    }

    void AcceptLoop()
    {
        while (!stopping.load())
        {
            pollfd p{listenFd, POLLIN, 0};
            if (::poll(&p, 1, int(kSlice.count())) <= 0)
                continue;
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::size_t index;
            {
                // The log entry is created before the worker starts, so Record finds its index
                // present. Adding an entry may move the others, which is why each access takes the
                // mutex.
                std::lock_guard lock(mutex);
                index = received.size();
                received.emplace_back();
            }
            workers.emplace_back([this, fd, index] {
                {
                    // The inner scope ends the connection, and with it closes the socket, before
                    // the script is counted as done. An exception leaving the thread function
                    // would terminate the program, so a throwing script is swallowed and counts as
                    // done as well.
                    Connection connection(*this, fd, index);
                    try
                    {
                        script(connection);
                    }
                    catch (...)
                    {
                    }
                }
                std::lock_guard lock(mutex);
                ++done;
                doneChanged.notify_all();
            });
        }
    }

    Script script;
    int listenFd = -1;
    uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::vector<std::thread> workers; // acceptor thread only, joined after it

    mutable std::mutex mutex;
    mutable std::condition_variable doneChanged;
    std::vector<std::string> received; // guarded by mutex
    std::size_t done = 0;              // guarded by mutex
};

ScriptedPeer::ScriptedPeer(Script script) : impl_(std::make_unique<Impl>())
{
    impl_->script = std::move(script);
    impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below writes the chosen port back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (impl_->listenFd < 0 || ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listenFd, 16) != 0 ||
        ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("ScriptedPeer: cannot listen on loopback");
    impl_->port = ntohs(addr.sin_port);
    impl_->acceptor = std::thread([this] { impl_->AcceptLoop(); });
}

ScriptedPeer::~ScriptedPeer()
{
    // The order matters: the acceptor alone appends to `workers`, so the list can be walked only
    // after it has been joined, and the listening socket stays open until nothing polls it.
    impl_->stopping.store(true);
    impl_->acceptor.join();
    for (auto& worker : impl_->workers)
        worker.join();
    ::close(impl_->listenFd);
}

uint16_t ScriptedPeer::port() const
{
    return impl_->port;
}

std::string ScriptedPeer::Received(std::size_t connection) const
{
    std::lock_guard lock(impl_->mutex);
    return connection < impl_->received.size() ? impl_->received[connection] : std::string();
}

std::size_t ScriptedPeer::Connections() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->received.size();
}

bool ScriptedPeer::WaitScriptsDone(std::size_t count, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(impl_->mutex);
    // `done` only grows, so scripts that finished before this call are counted at the first check
    // and no notification is missed.
    return impl_->doneChanged.wait_for(lock, limit, [&] { return impl_->done >= count; });
}

} // namespace tqtest
