/*
 * Turns a microphone's state, its device id and its owner's id into one JSON command text and
 * back, Serialize and Parse sharing the header's keys so that the spelling cannot drift apart.
 */
#include "proto/CmdMicrophoneActive.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::MICROPHONE_ACTIVE
{

Command::Command() = default;

Command::Command(ActiveType active_type, uint32_t device_id, int64_t client_id)
    : active_type(active_type), device_id(device_id), client_id(client_id)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    writer.BeginObjectCommand(NAME)
        .Member(ACTIVE_TYPE, active_type)
        .Member(DEVICE_ID, device_id)
        .Member(CLIENT_ID, client_id)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // Nothing resets the fields first: a key missing from the text leaves the value the Command
    // already held.
    reader.Read(ACTIVE_TYPE, active_type).Read(DEVICE_ID, device_id).Read(CLIENT_ID, client_id);
    return reader.Finish();
}

} // namespace Proto::MICROPHONE_ACTIVE
