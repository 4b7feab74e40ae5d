/*
 * Converts an action and one nested group record to a JSON object and back.
 */
#include "proto/CmdGroupUpdateRequest.h"

#include "proto/CommandReader.h"
#include "proto/JsonWriter.h"

namespace Proto::GROUP_UPDATE_REQUEST
{

Command::Command() = default;

Command::Command(Action action, const Group& group) : action(action), group(group)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // The chain stops after the key because the group supplies the value: its Serialize must come
    // next, before the object is closed.
    writer.BeginObjectCommand(NAME).Member(ACTION, action).Key(GROUP);
    group.Serialize(writer);
    writer.EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    CommandReader reader(text, NAME);
    reader.Read(ACTION, action);
    reader.ReadRecord(GROUP, group, Presence::Required);
    return reader.Finish();
}

} // namespace Proto::GROUP_UPDATE_REQUEST
