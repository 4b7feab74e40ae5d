#pragma once

// resolution_change: the capture resolution of a device changed, reported for the
// client's own devices and by the server for the others.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::RESOLUTION_CHANGE
{

inline constexpr std::string_view NAME = CommandName(CommandType::ResolutionChange);
inline constexpr std::string_view ID = "id";
inline constexpr std::string_view RESOLUTION = "resolution";

class Command
{
public:
    Command();
    Command(uint32_t id, uint32_t resolution);
    ~Command();

    // Both members, always; the resolution unsigned.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    uint32_t id = 0;         // the server's id of the device
    uint32_t resolution = 0; // packed: height << 16 | width
};

} // namespace Proto::RESOLUTION_CHANGE
