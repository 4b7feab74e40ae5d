/*
 * Runs microsocks or tinyproxy as a child process and tells a test whether it is up and whether it
 * carried a given connection. The constructor calls Start up to five times; each attempt takes a
 * new port, spawns the program through SpawnChild and polls until the port accepts or the child
 * exits. The pid is the shared state: it is positive only while there is a child not yet reaped,
 * and Exited and Kill set it back to -1. The child's output goes to proxy.log, which Forwarded
 * searches and the constructor quotes when it gives up.
 */
#include "tests/support/ProxyProcess.h"

#include "tests/support/ProgramEnd.h"
#include "tests/support/TempDir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tqtest
{

namespace
{

using namespace std::chrono_literals;

const char* Program(ProxyProcess::Kind kind)
{
    return kind == ProxyProcess::Kind::Microsocks ? "/usr/bin/microsocks" : "/usr/bin/tinyproxy";
}

// A loopback port nobody listens on right now (the proxy binds it a moment later; a lost
// race is retried with another port).
uint16_t FreePort()
{
    // The port stays 0 in the address, so bind lets the kernel choose one and getsockname reads it
    // back. A failure of any call returns 0, which Start takes as a failed attempt.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

bool Accepts(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

} // namespace

struct ProxyProcess::Impl
{
    Kind kind;
    TempDir dir;
    pid_t pid = -1;
    uint16_t port = 0;

    // Polls without blocking and reaps the child when it has ended. Later calls answer true from
    // the pid alone, as they do when no child was started.
    bool Exited()
    {
        int status;
        if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid)
        {
            ForgetChild(pid);
            pid = -1;
            return true;
        }
        return pid <= 0;
    }

    // Asks with SIGTERM, polls for about two seconds (100 times 20 ms), then forces the end with
    // SIGKILL and waits for it. Does nothing when the child is already reaped, so it can be called
    // again.
    void Kill()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 100; ++i)
        {
            if (Exited())
                return;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);
        ForgetChild(pid);
        pid = -1;
    }

    bool Start(const std::string& user, const std::string& password)
    {
        port = FreePort();
        if (port == 0)
            return false;
        std::vector<std::string> args;
        if (kind == Kind::Microsocks)
        {
            args = {Program(kind), "-i", "127.0.0.1", "-p", std::to_string(port)};
            if (!user.empty())
                args.insert(args.end(), {"-u", user, "-P", password});
        }
        else
        {
            std::string config = "Port " + std::to_string(port) +
                                 "\n"
                                 "Listen 127.0.0.1\n"
                                 "Timeout 600\n"
                                 "MaxClients 64\n"
                                 "Allow 127.0.0.1\n"
                                 // Info logs the connections it opens for clients, with their ports.
                                 "LogLevel Info\n"
                                 "DisableViaHeader Yes\n";
            if (!user.empty())
                config += "BasicAuth " + user + " " + password + "\n";
            WriteFile(dir.file("tinyproxy.conf"), config);
            // With -d tinyproxy stays in the foreground; if it forked away, the spawned pid would
            // end and Exited would report a dead proxy.
            args = {Program(kind), "-d", "-c", dir.file("tinyproxy.conf")};
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = dir.file("proxy.log");
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Appending keeps the output of earlier attempts, so the constructor's error shows them
        // too.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // The actions run in order: standard output must already be the log when it is copied to
        // standard error.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int rc = SpawnChild(&pid, args, environ, &actions, nullptr, SIGKILL);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
        {
            pid = -1;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline)
        {
            // Checked before the port: when another program took the port, a connection to it
            // would succeed although this proxy is gone.
            if (Exited())
                return false; // most likely the port was taken meanwhile
            if (Accepts(port))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        // The child still runs but never accepted; ending it here lets the next attempt start with
        // no child left over.
        Kill();
        return false;
    }
};

ProxyProcess::ProxyProcess(Kind kind, std::string user, std::string password) : impl_(std::make_unique<Impl>())
{
    impl_->kind = kind;
    for (int attempt = 0; attempt < 5; ++attempt)
        if (impl_->Start(user, password))
            return;
    throw std::runtime_error(std::string("ProxyProcess: cannot start ") + Program(kind) + "; log: " +
                             ReadFile(impl_->dir.file("proxy.log")));
}

ProxyProcess::~ProxyProcess()
{
    impl_->Kill();
}

bool ProxyProcess::Available(Kind kind)
{
    return ::access(Program(kind), X_OK) == 0;
}

uint16_t ProxyProcess::port() const
{
    return impl_->port;
}

int ProxyProcess::type() const
{
    return impl_->kind == Kind::Microsocks ? 2 : 1;
}

bool ProxyProcess::Running() const
{
    // Asking also reaps a proxy that has ended, so this const call can change the pid behind
    // impl_.
    return !impl_->Exited();
}

bool ProxyProcess::Forwarded(uint16_t port) const
{
    // Once the client is let through, microsocks logs "client[5] 127.0.0.1: connected to
    // 127.0.0.1:<port>" and tinyproxy "opensock: opening connection to 127.0.0.1:<port>"
    // (it logs the request line before it checks the credentials).
    const std::string log = ReadFile(impl_->dir.file("proxy.log"));
    const std::string target = "127.0.0.1:" + std::to_string(port) + "\n";
    return log.find(impl_->kind == Kind::Microsocks ? "connected to " + target : "opening connection to " + target) !=
           std::string::npos;
}

} // namespace tqtest
