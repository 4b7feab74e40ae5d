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
namespace sinks
{
class sink;
}
} // namespace spdlog

namespace tqtest
{

class LogCapture
{
public:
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
    struct Sink;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<Sink> sink_;
};

} // namespace tqtest
