#pragma once

// A private Xvfb (1280 x 720 x 24) for a benchmark run, found through -displayfd; ended when
// the object goes (benchmarks keep theirs in a static, so at exit).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "toolkit/framework.h"

extern char** environ;

namespace tqbench
{

struct PrivateXvfb
{
    pid_t pid = -1;
    std::string name;

    PrivateXvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x720x24",
                              nullptr};
        if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        char buffer[32] = {};
        size_t got = 0;
        while (got < sizeof(buffer) - 1)
        {
            const ssize_t n = ::read(fds[0], buffer + got, sizeof(buffer) - 1 - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
            if (std::string(buffer, got).find('\n') != std::string::npos)
                break;
        }
        ::close(fds[0]);
        const std::string text(buffer, got);
        if (const auto end = text.find('\n'); end != std::string::npos && end > 0)
        {
            // Character by character: GCC 12 warns falsely (-Wrestrict) on ":" + substr here.
            name.reserve(end + 1);
            name.push_back(':');
            for (std::size_t k = 0; k < end; ++k)
                name.push_back(text[k]);
        }
    }
    ~PrivateXvfb()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Starts the toolkit on a private Xvfb kept for the whole run; a benchmark without one cannot
// measure anything, so it ends the program.
inline void StartToolkitOnPrivateXvfb()
{
    static PrivateXvfb server;
    ::setenv("DISPLAY", server.name.c_str(), 1);
    if (server.name.empty() || !lyr::framework::init())
    {
        std::fprintf(stderr, "no X server for the benchmark\n");
        std::exit(1);
    }
}

} // namespace tqbench
