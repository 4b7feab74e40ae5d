#pragma once

// load_messages: asks the server for the messages newer than the newest one the
// client already holds; they arrive in delivery_messages.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::LOAD_MESSAGES
{

inline constexpr std::string_view NAME = CommandName(CommandType::LoadMessages);
inline constexpr std::string_view FROM = "from_dt";

class Command
{
public:
    Command();
    explicit Command(uint64_t from_dt);
    ~Command();

    // "from_dt" only when not 0: {"load_messages":{}} asks for everything.
    std::string Serialize() const;
    bool Parse(std::string_view text);

    uint64_t from_dt = 0; // seconds since 1970-01-01 00:00 UTC; 0: no time
};

} // namespace Proto::LOAD_MESSAGES
