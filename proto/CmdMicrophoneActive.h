#pragma once

// microphone_active: a member's microphone turned to speaking or to silence; the client
// reports its own, the server everybody else's.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::MICROPHONE_ACTIVE
{

inline constexpr std::string_view NAME = CommandName(CommandType::MicrophoneActive);
inline constexpr std::string_view ACTIVE_TYPE = "active_type";
inline constexpr std::string_view DEVICE_ID = "device_id";
inline constexpr std::string_view CLIENT_ID = "client_id";

// Other values arrive from the server and are carried unchanged.
enum class ActiveType : int32_t
{
    Undefined = 0,
    Silent = 1,
    Speaking = 2,
};

class Command
{
public:
    Command();
    Command(ActiveType active_type, uint32_t device_id, int64_t client_id);
    ~Command();

    // All three members, always.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    ActiveType active_type = ActiveType::Undefined;
    uint32_t device_id = 0; // the server's id of the microphone
    int64_t client_id = 0;  // the member it belongs to
};

} // namespace Proto::MICROPHONE_ACTIVE
