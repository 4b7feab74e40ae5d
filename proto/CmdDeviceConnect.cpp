/*
 * Converts the description of one media stream to a flat JSON object and back. Serialize writes
 * the fields through one writer chain, and Parse passes the same keys to a reader whose Finish
 * decides the result. Some fields change form on the way: the port is widened, the resolution goes
 * out signed and the flag becomes a number.
 */
#include "proto/CmdDeviceConnect.h"

#include "proto/CommandReader.h"
#include "proto/JsonWriter.h"

namespace Proto::DEVICE_CONNECT
{

Command::Command() = default;

// Narrowing the port wraps without an error: 65537 is stored as 1. The texts are copied, so the
// views may end after the call.
Command::Command(ConnectType connect_type, DeviceType device_type, uint32_t device_id, int64_t client_id,
                 std::string_view metadata, uint32_t receiver_ssrc, uint32_t author_ssrc, std::string_view address,
                 uint32_t port, std::string_view name, uint32_t resolution, Video::ColorSpace color_space,
                 Video::CodecType video_codec, Audio::CodecType audio_codec, bool my, std::string_view secure_key)
    : connect_type(connect_type), device_type(device_type), device_id(device_id), client_id(client_id),
      metadata(metadata), receiver_ssrc(receiver_ssrc), author_ssrc(author_ssrc), address(address),
      port(static_cast<uint16_t>(port)), name(name), resolution(resolution), color_space(color_space),
      video_codec(video_codec), audio_codec(audio_codec), my(my), secure_key(secure_key)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    // Four of the fields are texts of free length, so their sizes are added to a fixed 256; 100
    // characters in all give 356.
    JsonWriter writer(256 + metadata.size() + address.size() + name.size() + secure_key.size());
    // The resolution stays positive while the height is below 32768: 720 << 16 | 1280 is written
    // as 47187200. Height 32768 with width 0 is written as -2147483648.
    writer.BeginObjectCommand(NAME)
        .Member(CONNECT_TYPE, connect_type)
        .Member(DEVICE_TYPE, device_type)
        .Member(DEVICE_ID, device_id)
        .Member(CLIENT_ID, client_id)
        .Member(METADATA, metadata)
        .Member(RECEIVER_SSRC, receiver_ssrc)
        .Member(AUTHOR_SSRC, author_ssrc)
        .Member(ADDRESS, address)
        .Member(PORT, static_cast<int32_t>(port))
        .Member(NAME_, name)
        .Member(RESOLUTION, static_cast<int32_t>(resolution))
        .Member(COLOR_SPACE, color_space)
        .Member(VIDEO_CODEC, video_codec)
        .Member(AUDIO_CODEC, audio_codec)
        .FlagMember(MY, my)
        .Member(SECURE_KEY, secure_key)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    CommandReader reader(text, NAME);
    reader.Read(CONNECT_TYPE, connect_type)
        .Read(DEVICE_TYPE, device_type)
        .Read(DEVICE_ID, device_id)
        .Read(CLIENT_ID, client_id)
        .Read(METADATA, metadata)
        .Read(RECEIVER_SSRC, receiver_ssrc)
        .Read(AUTHOR_SSRC, author_ssrc)
        .Read(ADDRESS, address);
    reader.ReadPort(PORT, port);
    // NAME_ is the key inside the payload and NAME the command's own name; both are string views,
    // so mixing them up would still compile.
    reader.Read(NAME_, name);
    // Written signed: a negative number reads back as its 32 bits.
    reader.Read(RESOLUTION, resolution);
    reader.Read(COLOR_SPACE, color_space)
        .Read(VIDEO_CODEC, video_codec)
        .Read(AUDIO_CODEC, audio_codec)
        .Read(MY, my)
        .Read(SECURE_KEY, secure_key);
    return reader.Finish();
}

} // namespace Proto::DEVICE_CONNECT
