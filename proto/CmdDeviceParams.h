#pragma once

// device_params: the client announces one of its capture devices (id and ssrc 0); the
// server answers with the same device carrying the id and SSRC it assigned.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"
#include "proto/DeviceType.h"

#include "media/ColorSpace.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::DEVICE_PARAMS
{

inline constexpr std::string_view NAME = CommandName(CommandType::DeviceParams);
inline constexpr std::string_view ID = "id";
inline constexpr std::string_view SSRC = "ssrc";
inline constexpr std::string_view DEVICE_TYPE = "device_type";
inline constexpr std::string_view ORD = "ord";
inline constexpr std::string_view NAME_ = "name";
inline constexpr std::string_view METADATA = "metadata";
inline constexpr std::string_view RESOLUTION = "resolution";
inline constexpr std::string_view COLOR_SPACE = "color_space";

class Command
{
public:
    Command();
    Command(uint32_t id, uint32_t ssrc, DeviceType device_type, uint32_t ord, std::string_view name,
            std::string_view metadata, uint32_t resolution, Video::ColorSpace color_space);
    ~Command();

    // All eight members, always, in field order.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    uint32_t id = 0;   // the server's id of the device
    uint32_t ssrc = 0; // RTP synchronisation source of its stream
    DeviceType device_type = DeviceType::Undefined;
    uint32_t ord = 0; // the announcing client's ordinal of the device
    std::string name;
    std::string metadata;
    uint32_t resolution = 0; // packed: height << 16 | width; written unsigned
    Video::ColorSpace color_space = Video::ColorSpace::I420;
};

} // namespace Proto::DEVICE_PARAMS
