#include "tests/support/LogCapture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tqtest
{

struct LogCapture::Sink
{
    std::mutex mutex;
    std::vector<std::string> lines; // guarded by mutex
};

namespace
{

// One hub sink per logger, installed once. spdlog's sink list is not safe to change
// while other threads log, so captures come and go in the hub's own list instead.
class CaptureHub : public spdlog::sinks::base_sink<std::mutex>
{
public:
    void Attach(LogCapture::Sink* target)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        targets_.push_back(target);
    }
    void Detach(LogCapture::Sink* target)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        targets_.erase(std::remove(targets_.begin(), targets_.end(), target), targets_.end());
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        for (auto* target : targets_) // guarded by mutex_ (held by base_sink::log)
        {
            std::lock_guard<std::mutex> lock(target->mutex);
            target->lines.emplace_back(msg.payload.data(), msg.payload.size());
        }
    }
    void flush_() override {}

private:
    std::vector<LogCapture::Sink*> targets_; // guarded by mutex_
};

std::mutex g_hubs_mutex;
struct HubEntry
{
    std::weak_ptr<spdlog::logger> logger;
    std::shared_ptr<CaptureHub> hub;
};
std::map<std::string, HubEntry> g_hubs; // guarded by g_hubs_mutex

std::shared_ptr<CaptureHub> HubFor(const std::shared_ptr<spdlog::logger>& logger)
{
    std::lock_guard<std::mutex> lock(g_hubs_mutex);
    auto& entry = g_hubs[logger->name()];
    // A test may replace a logger by a new one of the same name; it gets its own hub.
    if (!entry.hub || entry.logger.lock() != logger)
    {
        // Normally done by the test main before any thread logs.
        entry.hub = std::make_shared<CaptureHub>();
        entry.hub->set_level(spdlog::level::trace);
        entry.logger = logger;
        logger->sinks().push_back(entry.hub);
    }
    return entry.hub;
}

} // namespace

void InstallLogCaptureHubs()
{
    for (const char* name : {"System", "Error"})
        if (auto logger = spdlog::get(name))
            HubFor(logger);
}

LogCapture::LogCapture(std::string_view logger_name)
    : logger_(spdlog::get(std::string(logger_name))), sink_(std::make_shared<Sink>())
{
    if (!logger_)
        throw std::runtime_error("no logger named " + std::string(logger_name));
    auto hub = HubFor(logger_);
    hub->Attach(sink_.get());
    hub_ = hub;
}

LogCapture::~LogCapture()
{
    std::static_pointer_cast<CaptureHub>(hub_)->Detach(sink_.get());
}

std::vector<std::string> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(sink_->mutex);
    return sink_->lines;
}

size_t LogCapture::Count() const
{
    return Lines().size();
}

bool LogCapture::Contains(std::string_view fragment) const
{
    for (const auto& line : Lines())
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> lock(sink_->mutex);
    sink_->lines.clear();
}

} // namespace tqtest
