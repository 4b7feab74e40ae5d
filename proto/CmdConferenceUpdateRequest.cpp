/*
 * Builds and reads conference_update_request, an action number next to a nested conference record
 * that writes itself.
 */
#include "proto/CmdConferenceUpdateRequest.h"

#include "proto/CommandReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CONFERENCE_UPDATE_REQUEST
{

Command::Command() = default;

Command::Command(Action action, const Conference& conference) : action(action), conference(conference)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // Key writes only the member's name; the record must follow at once as its value, before the
    // object is closed.
    writer.BeginObjectCommand(NAME).Member(ACTION, action).Key(CONFERENCE);
    conference.Serialize(writer);
    writer.EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    CommandReader reader(text, NAME);
    reader.Read(ACTION, action);
    // Only the record is required; without an action the field stays Undefined in a new command.
    reader.ReadRecord(CONFERENCE, conference, Presence::Required);
    return reader.Finish();
}

} // namespace Proto::CONFERENCE_UPDATE_REQUEST
