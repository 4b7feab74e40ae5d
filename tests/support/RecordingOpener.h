#pragma once

// A stand-in for the desktop's URI opener: an "xdg-open" first on PATH (for this process and
// the children it starts) that records the arguments of every call, one call per line, so a
// test sees exactly what the program handed over. PATH is restored when the object goes.
// The test's thread calls everything here.

#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tqtest
{

class RecordingOpener
{
public:
    RecordingOpener()
    {
        const std::string script = dir_.file("xdg-open");
        // Each call appends "<count>|<arg1>|<arg2>..." in one write.
        WriteFile(script, "#!/bin/sh\nline=\"$#\"\nfor a in \"$@\"; do line=\"$line|$a\"; done\nprintf '%s\\n' \"$line\" >> \"" +
                              dir_.file("calls") + "\"\n");
        ::chmod(script.c_str(), 0755);
        if (const char* path = std::getenv("PATH"))
            old_path_ = path;
        ::setenv("PATH", (dir_.path() + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~RecordingOpener()
    {
        if (old_path_)
            ::setenv("PATH", old_path_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // The calls so far, each as its argument list.
    std::vector<std::vector<std::string>> Calls() const
    {
        std::vector<std::vector<std::string>> calls;
        std::istringstream lines(ReadFile(dir_.file("calls")));
        for (std::string line; std::getline(lines, line);)
        {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '|');)
                fields.push_back(field);
            if (fields.empty())
                continue;
            calls.emplace_back(fields.begin() + 1, fields.end());
        }
        return calls;
    }
    // Waits until `count` calls were recorded.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const
    {
        return WaitUntil([&] { return Calls().size() >= count; }, timeout);
    }

private:
    TempDir dir_;
    std::optional<std::string> old_path_;
};

} // namespace tqtest
