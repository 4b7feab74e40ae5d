/*
 * Carries a conference's tag, name and time limit as one JSON command text, written by Serialize
 * and read back by Parse.
 */
#include "proto/CmdScheduleConnect.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::SCHEDULE_CONNECT
{

Command::Command() = default;

Command::Command(std::string_view tag, std::string_view name, uint64_t time_limit)
    : tag(tag), name(name), time_limit(time_limit)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // NAME is the command's own name around the payload, NAME_ the key "name" inside it; swapping
    // them still compiles but changes the text.
    writer.BeginObjectCommand(NAME).Member(TAG, tag).Member(NAME_, name).Member(TIME_LIMIT, time_limit).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(TAG, tag).Read(NAME_, name).Read(TIME_LIMIT, time_limit);
    return reader.Finish();
}

} // namespace Proto::SCHEDULE_CONNECT
