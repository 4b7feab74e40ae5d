#pragma once

// Records the lines one named logger writes while the capture lives, so a test can
// check what was logged (and that secrets were not).

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog
{
class logger;
} // namespace spdlog

namespace tqtest
{

// Installs the capture sinks of "System" and "Error"; the test main does this before
// any test runs, so captures may start and end while other threads log.
void InstallLogCaptureHubs();

class LogCapture
{
public:
    struct Sink;

    explicit LogCapture(std::string_view logger_name = "Error");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Formatted messages (the text only, without time stamp and level).
    std::vector<std::string> Lines() const;
    size_t Count() const;
    bool Contains(std::string_view fragment) const;
    void Clear();

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<void> hub_; // the logger's capture hub this capture is attached to
};

} // namespace tqtest
