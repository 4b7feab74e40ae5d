/*
 * Converts a device's kind, its id and a client id to a flat JSON object and back.
 */
#include "proto/CmdDeviceDisconnect.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::DEVICE_DISCONNECT
{

Command::Command() = default;

// Both ids are integers, so swapped arguments can compile, and a client id above 4294967295 would
// then lose its high bits in device_id.
Command::Command(DeviceType type, uint32_t device_id, int64_t client_id)
    : type(type), device_id(device_id), client_id(client_id)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    writer.BeginObjectCommand(NAME)
        .Member(TYPE, type)
        .Member(DEVICE_ID, device_id)
        .Member(CLIENT_ID, client_id)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(TYPE, type).Read(DEVICE_ID, device_id).Read(CLIENT_ID, client_id);
    return reader.Finish();
}

} // namespace Proto::DEVICE_DISCONNECT
