/*
 * Carries a device's id and its packed resolution as one JSON command text, written by Serialize
 * and read back by Parse.
 */
#include "proto/CmdResolutionChange.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::RESOLUTION_CHANGE
{

Command::Command() = default;

Command::Command(uint32_t id, uint32_t resolution) : id(id), resolution(resolution)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // The packed value goes out as one plain number: 1280 by 720 is 720 << 16 | 1280, written as
    // 47187200.
    writer.BeginObjectCommand(NAME).Member(ID, id).Member(RESOLUTION, resolution).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(ID, id).Read(RESOLUTION, resolution);
    return reader.Finish();
}

} // namespace Proto::RESOLUTION_CHANGE
