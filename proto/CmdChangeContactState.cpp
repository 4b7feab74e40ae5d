/*
 * Builds and reads change_contact_state, a flat JSON object with a contact's id and state.
 */
#include "proto/CmdChangeContactState.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CHANGE_CONTACT_STATE
{

Command::Command() = default;

Command::Command(int64_t id, MemberState state) : id(id), state(state)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    writer.BeginObjectCommand(NAME).Member(ID, id).Member(STATE, state).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // Neither member is required, so true does not prove a contact was named: id may still be 0.
    reader.Read(ID, id).Read(STATE, state);
    return reader.Finish();
}

} // namespace Proto::CHANGE_CONTACT_STATE
