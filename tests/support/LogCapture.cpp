#include "tests/support/LogCapture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <stdexcept>

namespace tqtest
{

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex>
{
    std::vector<std::string> lines; // guarded by the base sink's mutex_

    std::vector<std::string> Snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
};

LogCapture::LogCapture(std::string_view logger_name)
    : logger_(spdlog::get(std::string(logger_name))), sink_(std::make_shared<Sink>())
{
    if (!logger_)
        throw std::runtime_error("no logger named " + std::string(logger_name));
    sink_->set_level(spdlog::level::trace);
    logger_->sinks().push_back(sink_);
}

LogCapture::~LogCapture()
{
    auto& sinks = logger_->sinks();
    for (auto it = sinks.begin(); it != sinks.end(); ++it)
    {
        if (*it == std::static_pointer_cast<spdlog::sinks::sink>(sink_))
        {
            sinks.erase(it);
            break;
        }
    }
}

std::vector<std::string> LogCapture::Lines() const
{
    return sink_->Snapshot();
}

size_t LogCapture::Count() const
{
    return sink_->Snapshot().size();
}

bool LogCapture::Contains(std::string_view fragment) const
{
    for (const auto& line : sink_->Snapshot())
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

void LogCapture::Clear()
{
    sink_->Reset();
}

} // namespace tqtest
