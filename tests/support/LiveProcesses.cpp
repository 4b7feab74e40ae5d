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

// The "Z" of /proc/<pid>/stat's state field, which follows the command name in parentheses.
bool Zombie(const std::string& stat)
{
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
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
        if (!marked || Zombie(ReadFile(dir + "/stat")))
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
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && !Zombie(stat);
}

} // namespace tqtest
