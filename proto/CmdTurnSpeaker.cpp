/*
 * Writes a command that is only a name, and recognises its JSON form.
 */
#include "proto/CmdTurnSpeaker.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::TURN_SPEAKER
{

Command::Command() = default;
Command::~Command() = default;

std::string Command::Serialize() const
{
    return JsonWriter::BareCommand(NAME);
}

// Not the inverse of Serialize: it accepts {"turn_speaker":null}, but not the bare
// {"turn_speaker"}.
bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    return reader.FinishQuietly();
}

} // namespace Proto::TURN_SPEAKER
