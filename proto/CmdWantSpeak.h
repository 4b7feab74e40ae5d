#pragma once

// want_speak: the user asks for the floor; a received one names the member who asks.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::WANT_SPEAK
{

inline constexpr std::string_view NAME = CommandName(CommandType::WantSpeak);
inline constexpr std::string_view USER_ID = "user_id";
inline constexpr std::string_view USER_NAME = "user_name";
inline constexpr std::string_view IS_SPEAK = "is_speak";

class Command
{
public:
    Command();
    Command(int64_t user_id, std::string_view user_name, bool is_speak);
    ~Command();

    // All three members, always; "is_speak" as 1 or 0.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    int64_t user_id = 0; // from the server: the member who asks
    std::string user_name;
    bool is_speak = false; // passed on to the user interface
};

} // namespace Proto::WANT_SPEAK
