#pragma once

// set_max_bitrate: the highest bitrate, in kbit/s, at which the client wants to receive media.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::SET_MAX_BITRATE
{

inline constexpr std::string_view NAME = CommandName(CommandType::SetMaxBitrate);
inline constexpr std::string_view BITRATE = "bitrate";

class Command
{
public:
    Command();
    explicit Command(uint32_t bitrate);
    ~Command();

    // The one member is always written, 0 included.
    std::string Serialize() const;
    // A payload that is not an object, or lacks the member, leaves 0.
    bool Parse(std::string_view text);

    uint32_t bitrate = 0; // kbit/s
};

} // namespace Proto::SET_MAX_BITRATE
