/*
 * Builds and reads conferences_list, a bare array of records that write themselves.
 */
#include "proto/CmdConferencesList.h"

#include "proto/CommandReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CONFERENCES_LIST
{

Command::Command() = default;

Command::Command(const std::vector<Conference>& conferences) : conferences(conferences)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    // The size grows with the list: 10 conferences give 32 + 2560 = 2592.
    JsonWriter writer(32 + conferences.size() * 256);
    writer.BeginArrayCommand(NAME);
    for (const auto& item : conferences)
        item.Serialize(writer);
    writer.EndArrayCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    CommandReader reader(text, NAME);
    // Records are appended, so use a new command for each text.
    reader.PayloadRecordsInPlace(conferences);
    return reader.Finish();
}

} // namespace Proto::CONFERENCES_LIST
