/*
 * Carries a contact query as a one-member JSON command text and reads it back.
 */
#include "proto/CmdSearchContact.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::SEARCH_CONTACT
{

Command::Command() = default;

Command::Command(std::string_view query) : query(query)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // UPDATE_QUERY takes this same path as ordinary text, and an empty query is still written as a
    // member.
    writer.BeginObjectCommand(NAME).Member(QUERY, query).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(QUERY, query);
    return reader.Finish();
}

} // namespace Proto::SEARCH_CONTACT
