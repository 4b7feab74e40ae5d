#pragma once

// What the benchmarks of the real program read about a process from /proc.

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tqbench
{

// utime + stime read from a /proc stat file (a process's, or one thread's under
// /proc/PID/task/TID/stat), in seconds; -1 when it cannot be read.
inline double StatCpuSeconds(const std::string& path)
{
    std::ifstream in(path);
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// utime + stime of a process (every thread, those that ended included), in seconds; -1 when
// the process cannot be read.
inline double ProcessCpuSeconds(pid_t pid)
{
    return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
}

} // namespace tqbench
