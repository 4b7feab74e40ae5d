#include "tests/support/LiveProcesses.h"

#include "tests/support/TempDir.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tqtest
{

namespace
{

// The process of /proc/<pid> (`dir`) has ended: gone, or a zombie whose threads have all
// ended. The first thread of a process shows "Z" (the state field that follows the command
// name in parentheses) as soon as it has ended itself, while the others may still be ending
// with the process's descriptors open (an instrumented program's threads can take seconds).
bool Ended(const std::string& dir)
{
    const std::string stat = ReadFile(dir + "/stat");
    const auto close = stat.rfind(')');
    if (stat.empty() || close == std::string::npos || close + 2 >= stat.size())
        return true;
    if (stat[close + 2] != 'Z')
        return false;
    int threads = 0;
    if (DIR* tasks = ::opendir((dir + "/task").c_str()))
    {
        while (const dirent* e = ::readdir(tasks))
            threads += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(tasks);
    }
    return threads <= 1;
}

} // namespace

std::vector<std::string> ProcessesWithEnvironment(const std::string& entry)
{
    std::vector<std::string> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const dirent* e = ::readdir(proc))
    {
        if (!std::all_of(e->d_name, e->d_name + std::strlen(e->d_name), [](char c) { return std::isdigit(c); }))
            continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        const std::string environment = ReadFile(dir + "/environ");
        bool marked = false;
        for (std::size_t at = 0; at < environment.size() && !marked;)
        {
            const auto end = std::min(environment.find('\0', at), environment.size());
            marked = environment.compare(at, end - at, entry) == 0;
            at = end + 1;
        }
        if (!marked || Ended(dir))
            continue;
        std::string command = ReadFile(dir + "/cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.push_back(std::string(e->d_name) + " " + command);
    }
    ::closedir(proc);
    return found;
}

bool ProcessLives(pid_t pid)
{
    return !Ended("/proc/" + std::to_string(pid));
}

} // namespace tqtest
