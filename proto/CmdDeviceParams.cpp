/*
 * Converts the description of a capture device to a flat JSON object and back, using the same key
 * constants in both directions.
 */
#include "proto/CmdDeviceParams.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::DEVICE_PARAMS
{

Command::Command() = default;

// Four of the parameters are plain uint32_t, so the compiler can't catch an id, ssrc, ord or
// resolution passed in the wrong place.
Command::Command(uint32_t id, uint32_t ssrc, DeviceType device_type, uint32_t ord, std::string_view name,
                 std::string_view metadata, uint32_t resolution, Video::ColorSpace color_space)
    : id(id), ssrc(ssrc), device_type(device_type), ord(ord), name(name), metadata(metadata),
      resolution(resolution), color_space(color_space)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // The resolution keeps its unsigned type here, unlike in device_connect: height 32768 with
    // width 0 goes out as 2147483648, not as -2147483648.
    writer.BeginObjectCommand(NAME)
        .Member(ID, id)
        .Member(SSRC, ssrc)
        .Member(DEVICE_TYPE, device_type)
        .Member(ORD, ord)
        .Member(NAME_, name)
        .Member(METADATA, metadata)
        .Member(RESOLUTION, resolution)
        .Member(COLOR_SPACE, color_space)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(ID, id)
        .Read(SSRC, ssrc)
        .Read(DEVICE_TYPE, device_type)
        .Read(ORD, ord)
        .Read(NAME_, name)
        .Read(METADATA, metadata)
        .Read(RESOLUTION, resolution)
        .Read(COLOR_SPACE, color_space);
    return reader.Finish();
}

} // namespace Proto::DEVICE_PARAMS
