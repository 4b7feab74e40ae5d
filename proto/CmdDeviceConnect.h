#pragma once

// device_connect: with connect type 1 the client asks to connect one of its own
// capturers and the server's answer says where and how to send that stream; with type 2
// the server announces another member's device for this client to receive. Carries the
// stream's media key: never log its fields.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"
#include "proto/DeviceType.h"

#include "media/CodecType.h"
#include "media/ColorSpace.h"
#include "media/Resolution.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::DEVICE_CONNECT
{

inline constexpr std::string_view NAME = CommandName(CommandType::DeviceConnect);
inline constexpr std::string_view CONNECT_TYPE = "connect_type";
inline constexpr std::string_view DEVICE_TYPE = "device_type";
inline constexpr std::string_view DEVICE_ID = "device_id";
inline constexpr std::string_view CLIENT_ID = "client_id";
inline constexpr std::string_view METADATA = "metadata";
inline constexpr std::string_view RECEIVER_SSRC = "receiver_ssrc";
inline constexpr std::string_view AUTHOR_SSRC = "author_ssrc";
inline constexpr std::string_view ADDRESS = "address";
inline constexpr std::string_view PORT = "port";
inline constexpr std::string_view NAME_ = "name";
inline constexpr std::string_view RESOLUTION = "resolution";
inline constexpr std::string_view COLOR_SPACE = "color_space";
inline constexpr std::string_view VIDEO_CODEC = "video_codec";
inline constexpr std::string_view AUDIO_CODEC = "audio_codec";
inline constexpr std::string_view MY = "my";
inline constexpr std::string_view SECURE_KEY = "secure_key";

enum class ConnectType : int32_t
{
    Undefined = 0, // names no type (a default-constructed command)
    Capturer = 1,  // the client's own capturer
    Renderer = 2,  // another member's device that this client receives
};

class Command
{
public:
    Command();
    // `port` keeps its low 16 bits.
    Command(ConnectType connect_type, DeviceType device_type, uint32_t device_id, int64_t client_id,
            std::string_view metadata, uint32_t receiver_ssrc, uint32_t author_ssrc, std::string_view address,
            uint32_t port, std::string_view name, uint32_t resolution, Video::ColorSpace color_space,
            Video::CodecType video_codec, Audio::CodecType audio_codec, bool my, std::string_view secure_key);
    ~Command();

    // All sixteen members, always, in field order; "my" as 1 or 0, the resolution as a
    // signed number.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing. The
    // resolution reads back from its signed or its unsigned form; a port must lie in
    // 0..65535.
    bool Parse(std::string_view text);

    ConnectType connect_type = ConnectType::Undefined;
    DeviceType device_type = DeviceType::Undefined;
    uint32_t device_id = 0;  // the server's id of the device
    int64_t client_id = 0;   // the member whose device it is
    std::string metadata;    // the text the device's owner attached to it
    uint32_t receiver_ssrc = 0;
    uint32_t author_ssrc = 0;
    std::string address;     // media endpoint host
    uint16_t port = 0;       // media endpoint port
    std::string name;        // the device's display name
    uint32_t resolution = Video::rHD; // packed: height << 16 | width
    Video::ColorSpace color_space = Video::ColorSpace::I420;
    Video::CodecType video_codec = Video::CodecType::VP8;
    Audio::CodecType audio_codec = Audio::CodecType::Opus;
    bool my = false;         // the stream belongs to this client's user
    std::string secure_key;  // media key (64 hex digits), empty when none: never log it
};

} // namespace Proto::DEVICE_CONNECT
