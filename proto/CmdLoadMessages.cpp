/*
 * Converts a request for messages from a given time to JSON text and back.
 */
#include "proto/CmdLoadMessages.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::LOAD_MESSAGES
{

Command::Command() = default;

Command::Command(uint64_t from_dt) : from_dt(from_dt)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // Leaving out 0 loses nothing: a new command that reads the empty object still has from_dt 0.
    writer.BeginObjectCommand(NAME).OptionalNumber(FROM, from_dt).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(FROM, from_dt);
    return reader.Finish();
}

} // namespace Proto::LOAD_MESSAGES
