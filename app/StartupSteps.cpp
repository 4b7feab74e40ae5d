#include "app/StartupSteps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace Common
{

namespace
{

// Opened once, at the first step; -1 when no file was asked for or it cannot be opened.
int StepsFile()
{
    static const int fd = [] {
        const char* path = std::getenv(kStartupStepsVariable);
        if (path == nullptr || *path == '\0')
            return -1;
        return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }();
    return fd;
}

} // namespace

void StartupStep(std::string_view step)
{
    const int fd = StepsFile();
    if (fd < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::string line = std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    line += ' ';
    line += step;
    line += '\n';
    // One write of the whole line: with O_APPEND, lines of several threads never interleave.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}

} // namespace Common
