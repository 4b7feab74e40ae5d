#pragma once

// renderer_disconnect: this client stops receiving one remote stream.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::RENDERER_DISCONNECT
{

inline constexpr std::string_view NAME = CommandName(CommandType::RendererDisconnect);
inline constexpr std::string_view DEVICE_ID = "device_id";
inline constexpr std::string_view SSRC = "ssrc";

class Command
{
public:
    Command();
    Command(uint32_t device_id, uint32_t ssrc);
    ~Command();

    // Both members, always.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    uint32_t device_id = 0; // the server's id of the remote device
    uint32_t ssrc = 0;      // RTP synchronisation source of its stream
};

} // namespace Proto::RENDERER_DISCONNECT
