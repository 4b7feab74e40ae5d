/*
 * Sets up the "System" and "Error" loggers, which share one set of sinks: a rotating file if its
 * path may be written, and always the console. A log file that spdlog cannot open is reported on
 * stderr and logging goes on with the console alone. CreateLogger has to run before FetchLogger
 * can return either of these loggers.
 */
#include "app/Logger.h"

#include "toolkit/path_tools.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace Common
{

namespace
{

constexpr size_t kMaxFileSize = 5242880;
// spdlog keeps this many rotated files beside the current one, so at 5 MiB each the log takes
// about 20 MiB at most.
constexpr size_t kMaxFiles = 3;

std::string ParentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // For "/a.log" the part before the slash would be empty, so the root is named outright.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

std::string GetLogFileName(std::string_view program_name)
{
    std::string path = "~/.";
    path.append(program_name);
    path.append("/");
    path.append(program_name);
    path.append(".log");
    return lyr::real_path(path);
}

bool CheckAllowFileWrite(std::string_view path_view)
{
    const std::string path(path_view);
    struct stat st{};
    // An existing file needs only its own write permission; a new one needs a folder that can be
    // searched and written to.
    if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return eaccess(path.c_str(), W_OK) == 0;

    const std::string parent = ParentFolder(path);
    return eaccess(parent.c_str(), W_OK | X_OK) == 0;
}

void CreateLogger(std::string_view path, int level)
{
    std::vector<spdlog::sink_ptr> sinks;

    if (!path.empty() && CheckAllowFileWrite(path))
    {
        try
        {
            // The library retries a failed open 5 times, 10 ms apart, before throwing.
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(std::string(path), kMaxFileSize,
                                                                                    kMaxFiles, false));
        }
        catch (const spdlog::spdlog_ex& e)
        {
            std::fprintf(stderr, "Log initialization failed: %s\n", e.what());
        }
    }

    // The colour sink colours only when stdout is a colour-capable terminal.
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_color_sink_mt>());

    try
    {
        for (const char* name : {"System", "Error"})
        {
            auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
            // Out-of-range levels are clamped to spdlog's scale: -1 becomes 0 (trace, everything)
            // and 9 becomes 6 (off).
            logger->set_level(static_cast<spdlog::level::level_enum>(level < 0 ? 0 : (level > 6 ? 6 : level)));
            // spdlog throws when the name is already registered, so a second call ends in the
            // handler below and the first loggers stay in use.
            spdlog::register_logger(logger);
        }
    }
    catch (const spdlog::spdlog_ex& e)
    {
        std::fprintf(stderr, "Log initialization failed: %s\n", e.what());
    }
}

std::shared_ptr<spdlog::logger> FetchLogger(const char* name)
{
    auto logger = spdlog::get(name);
    // Callers get a usable logger even for an unknown name. The substitute has no sinks, so its
    // messages go nowhere, and it is not registered, so a logger registered later under that name
    // is found by the next call.
    return logger ? logger : std::make_shared<spdlog::logger>(name);
}

} // namespace Common
