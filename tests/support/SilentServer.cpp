/*
 * One thread polls a wake pipe, the listening socket and the accepted clients together, reading
 * and discarding what clients send without answering. When a client's stream ends, it records what
 * the probe says at that moment. The counters and answers are shared with the test's thread under
 * a mutex, and the WaitFor methods poll those accessors until a limit. A byte in the wake pipe
 * ends the loop.
 */
#include "tests/support/SilentServer.h"

#include "tests/support/Wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tqtest
{

SilentServer::SilentServer(std::function<bool()> probe) : probe_(std::move(probe))
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
    {
        if (fd_ >= 0)
            ::close(fd_);
        // The -1 makes ok() false. The thread is never started on this path, so the destructor
        // skips the wake-up and the join.
        fd_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

SilentServer::~SilentServer()
{
    if (thread_.joinable())
    {
        // The byte stays in the pipe until polled, so the stop is seen even if the thread is busy
        // elsewhere when it is written. The descriptors are closed only after the join, as Run
        // still uses them.
        const char stop = 's';
        [[maybe_unused]] const auto n = ::write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (const int fd : {fd_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
}

void SilentServer::Run()
{
    // Slots 0 and 1 are fixed, clients start at 2. A client added in this round has revents 0, so
    // the loop below passes over it until the next poll.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    for (;;)
    {
        if (::poll(fds.data(), fds.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & POLLIN)
        {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
            {
                fds.push_back({client, POLLIN, 0});
                std::lock_guard lock(mutex_);
                ++accepted_;
            }
        }
        for (std::size_t i = 2; i < fds.size();)
        {
            if (fds[i].revents == 0)
            {
                ++i;
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0 || (n < 0 && errno == EINTR))
            {
                if (n > 0)
                {
                    std::lock_guard lock(mutex_);
                    received_ += static_cast<std::size_t>(n);
                }
                ++i;
                continue;
            }
            // The peer closed (or reset) it: ask the probe now, before anything else happens.
            const bool answer = probe_();
            ::close(fds[i].fd);
            // The next client moves into slot i, so i is not advanced. The probe has already run
            // without the mutex, so it does not hold up the accessors.
            fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            std::lock_guard lock(mutex_);
            closes_.push_back(answer);
        }
    }
    for (std::size_t i = 2; i < fds.size(); ++i)
        ::close(fds[i].fd);
}

std::size_t SilentServer::Accepted() const
{
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::size_t SilentServer::Received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<bool> SilentServer::Closes() const
{
    std::lock_guard lock(mutex_);
    return closes_;
}

bool SilentServer::WaitForAccepted(std::size_t n) const
{
    return WaitUntil([&] { return Accepted() >= n; }, std::chrono::seconds(30));
}

bool SilentServer::WaitForCloses(std::size_t n) const
{
    return WaitUntil([&] { return Closes().size() >= n; }, std::chrono::seconds(60));
}

bool SilentServer::WaitForReceived(std::size_t n) const
{
    return WaitUntil([&] { return Received() >= n; }, std::chrono::seconds(30));
}

} // namespace tqtest
