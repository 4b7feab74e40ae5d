/*
 * Converts a command whose payload is a single conference tag to JSON text and back.
 */
#include "proto/CmdCreateTempConference.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CREATE_TEMP_CONFERENCE
{

Command::Command() = default;

// The string member copies the characters, so the caller's view need not outlive the constructor
// call.
Command::Command(std::string_view tag) : tag(tag)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    writer.BeginObjectCommand(NAME).Member(TAG, tag).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(TAG, tag);
    return reader.Finish();
}

} // namespace Proto::CREATE_TEMP_CONFERENCE
