#include "tests/support/XvfbDisplay.h"

#include <sys/stat.h>

#include <chrono>
#include <sstream>

namespace tqtest
{

XvfbDisplay::XvfbDisplay(const std::string& screen)
{
    Subprocess::Options options;
    options.stdout_path = dir_.file("display");
    options.stderr_path = dir_.file("xvfb.log");
    options.parent_death_signal = SIGTERM;
    // -noreset: by default the server starts over whenever its last client leaves, which a
    // test whose only client is the one it starts and stops (a screen capture's connection)
    // makes it do at every stop; a client connecting meanwhile could be taken in by the
    // server that was ending and then wait for ever for its first answer.
    server_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen},
        options);
    const std::string path = dir_.file("display");
    WaitUntil([&] { return ReadFile(path).find('\n') != std::string::npos || !server_->Running(); },
              std::chrono::seconds(120));
    const std::string text = ReadFile(path);
    const auto end = text.find('\n');
    if (end != std::string::npos && end > 0)
        name_ = ":" + text.substr(0, end);
}

XvfbDisplay::~XvfbDisplay()
{
    Stop();
}

void XvfbDisplay::Stop()
{
    // The limit is for a server that does not answer; one that does is gone in a moment.
    if (server_)
        server_->TerminateGroup(std::chrono::seconds(10));
    server_.reset();
    dir_.Remove();
}

namespace
{

// Whether a socket listens on the path, from the kernel's table of Unix sockets.
bool Listened(const std::string& path)
{
    std::istringstream table(ReadFile("/proc/net/unix"));
    for (std::string line; std::getline(table, line);)
    {
        // Num RefCount Protocol Flags Type St Inode Path; the flag 00010000 is a listening one.
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, name;
        if (fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> name && name == path &&
            flags == "00010000")
            return true;
    }
    return false;
}

} // namespace

XServerSocket XServerSocket::Of(const std::string& display)
{
    XServerSocket socket;
    socket.path = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
    struct stat info{};
    if (::lstat(socket.path.c_str(), &info) == 0)
        socket.inode = info.st_ino;
    return socket;
}

bool XServerSocket::LeftBehind() const
{
    struct stat info{};
    return inode != 0 && ::lstat(path.c_str(), &info) == 0 && info.st_ino == inode && !Listened(path);
}

} // namespace tqtest
