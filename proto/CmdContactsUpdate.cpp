/*
 * Converts a contact change to its JSON text and back, with the action and the user's id as
 * members of one object.
 */
#include "proto/CmdContactsUpdate.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CONTACTS_UPDATE
{

Command::Command() = default;

Command::Command(Action action, int64_t client_id) : action(action), client_id(client_id)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    writer.BeginObjectCommand(NAME).Member(ACTION, action).Member(CLIENT_ID, client_id).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // The fields are handed over before Finish gives its verdict, so don't rely on them after a
    // false result.
    reader.Read(ACTION, action).Read(CLIENT_ID, client_id);
    return reader.Finish();
}

} // namespace Proto::CONTACTS_UPDATE
