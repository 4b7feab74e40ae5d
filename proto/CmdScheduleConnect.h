#pragma once

// schedule_connect: a scheduled conference is starting (server to client).
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::SCHEDULE_CONNECT
{

inline constexpr std::string_view NAME = CommandName(CommandType::ScheduleConnect);
inline constexpr std::string_view TAG = "tag";
inline constexpr std::string_view NAME_ = "name";
inline constexpr std::string_view TIME_LIMIT = "time_limit";

class Command
{
public:
    Command();
    Command(std::string_view tag, std::string_view name, uint64_t time_limit);
    ~Command();

    // All three members, always.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    std::string tag;
    std::string name;
    uint64_t time_limit = 0; // seconds; 0: no limit
};

} // namespace Proto::SCHEDULE_CONNECT
