/*
 * Converts a list of GUID strings to a JSON array and back.
 */
#include "proto/CmdLoadBlobs.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::LOAD_BLOBS
{

Command::Command() = default;

Command::Command(const std::vector<std::string>& guids) : guids(guids)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    writer.BeginArrayCommand(NAME);
    for (const auto& guid : guids)
        writer.Text(guid);
    writer.EndArrayCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // The strings are taken as they come, with no check of their GUID form here, and are added to
    // those already held.
    reader.PayloadList(guids);
    return reader.Finish();
}

} // namespace Proto::LOAD_BLOBS
