#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace spdlog
{
class logger;
}

namespace Common
{

// "~/.<name>/<name>.log" with the home folder expanded.
std::string GetLogFileName(std::string_view program_name);

// True when the process may write the file at `path`: an existing non-folder entry
// must be writable; a missing entry (or a folder) needs a writable, searchable parent.
// Creates nothing.
bool CheckAllowFileWrite(std::string_view path);

// Builds the two loggers "System" and "Error" sharing a rotating file sink (when a
// writable path is given) and a colour console sink, both at `level` (0 trace .. 6 off).
// After the call both loggers always exist, so a fetch by name never comes back empty.
void CreateLogger(std::string_view path, int level);

// The logger of that name, or one without sinks where start-up built none (tests and tools
// that use a class alone): a missing logger is then harmless.
std::shared_ptr<spdlog::logger> FetchLogger(const char* name);

} // namespace Common
