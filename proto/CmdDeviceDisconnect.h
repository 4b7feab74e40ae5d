#pragma once

// device_disconnect: the client withdraws one of its devices; the server tells that a
// device has gone. The device kind travels under "type" here, not "device_type".
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"
#include "proto/DeviceType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::DEVICE_DISCONNECT
{

inline constexpr std::string_view NAME = CommandName(CommandType::DeviceDisconnect);
inline constexpr std::string_view TYPE = "type";
inline constexpr std::string_view DEVICE_ID = "device_id";
inline constexpr std::string_view CLIENT_ID = "client_id";

class Command
{
public:
    Command();
    Command(DeviceType type, uint32_t device_id, int64_t client_id);
    ~Command();

    // All three members, always.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    DeviceType type = DeviceType::Undefined;
    uint32_t device_id = 0;
    int64_t client_id = 0;
};

} // namespace Proto::DEVICE_DISCONNECT
