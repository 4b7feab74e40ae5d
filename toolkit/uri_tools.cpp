/*
 * Starts the desktop's URI opener as a child process and collects its exit status on a detached
 * thread.
 */
#include "toolkit/uri_tools.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace lyr
{

bool open_uri(std::string_view uri)
{
    // posix_spawnp takes an array of non-const char pointers, so both arguments are kept in
    // writable strings.
    std::string program = "xdg-open";
    std::string argument(uri);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;
    // Reaped in the background: a browser start can take seconds.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
    return true;
}

} // namespace lyr
