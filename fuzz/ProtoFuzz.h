#pragma once

// Shared by the protocol's fuzz targets: quiet loggers that count "Error" lines, and the
// checks made on every command a target reads:
//  - Parse never throws (an exception would end the fuzzer) and logs exactly one
//    "Error" line when it refuses a text;
//  - a text it accepted, written again and read again, settles: the second and third
//    writings are the same bytes (the first may differ, as an absent member reads back
//    as its default);
//  - the payload-less commands that refuse JSON texts silently (ExerciseSilent) log one
//    line exactly when they refuse a text that is not JSON, and none otherwise.

#include "proto/CommandType.h"

#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace protofuzz
{

class CountingSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::atomic<size_t> lines{0};

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        // Format the line as the real sinks would, so that formatting is exercised too.
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        lines.fetch_add(1);
    }
    void flush_() override {}
};

inline CountingSink& ErrorLines()
{
    static const auto sink = [] {
        auto counting = std::make_shared<CountingSink>();
        spdlog::drop("System");
        spdlog::drop("Error");
        for (const char* name : {"System", "Error"})
        {
            auto logger = std::make_shared<spdlog::logger>(name, counting);
            logger->set_level(spdlog::level::trace);
            spdlog::register_logger(logger);
        }
        return counting;
    }();
    return *sink;
}

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads `text` as Command with the checks above; `round_trip` is false for the commands
// whose own text can't be read back (disconnect has no payload).
template <class Command>
void Exercise(std::string_view text, bool round_trip = true)
{
    auto& errors = ErrorLines();
    const size_t before = errors.lines.load();
    Command first;
    const bool ok = first.Parse(text);
    const size_t logged = errors.lines.load() - before;
    if (!ok)
    {
        Check(logged == 1);
        return;
    }
    if (!round_trip)
        return;
    const std::string written = first.Serialize();
    Command second;
    Check(second.Parse(written));
    const std::string again = second.Serialize();
    Command third;
    Check(third.Parse(again));
    Check(third.Serialize() == again);
}

// For the payload-less commands that accept any JSON object holding their member and
// refuse every other JSON text without a line.
template <class Command>
void ExerciseSilent(std::string_view text)
{
    auto& errors = ErrorLines();
    const size_t before = errors.lines.load();
    Command command;
    const bool ok = command.Parse(text);
    const size_t logged = errors.lines.load() - before;
    if (ok)
    {
        Check(logged == 0);
        return;
    }
    const bool json = text.find('\0') == std::string_view::npos && nlohmann::json::accept(text.begin(), text.end());
    Check(logged == (json ? 0u : 1u));
}

} // namespace protofuzz
