/*
 * Carries a single bitrate limit as a JSON command text and reads it back.
 */
#include "proto/CmdSetMaxBitrate.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::SET_MAX_BITRATE
{

Command::Command() = default;

Command::Command(uint32_t bitrate) : bitrate(bitrate)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    writer.BeginObjectCommand(NAME).Member(BITRATE, bitrate).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // The number is stored as it was read; no range is applied here, so a caller must be ready for
    // 0.
    reader.Read(BITRATE, bitrate);
    return reader.Finish();
}

} // namespace Proto::SET_MAX_BITRATE
