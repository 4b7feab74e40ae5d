/*
 * Converts a list of groups to a JSON array and back, with Group writing its own record.
 */
#include "proto/CmdGroupList.h"

#include "proto/CommandReader.h"
#include "proto/JsonWriter.h"

namespace Proto::GROUP_LIST
{

Command::Command() = default;

Command::Command(const std::vector<Group>& groups) : groups(groups)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    // The number given to the writer follows the count: three groups give 32 + 3 * 64 = 224.
    JsonWriter writer(32 + groups.size() * 64);
    writer.BeginArrayCommand(NAME);
    for (const auto& item : groups)
        item.Serialize(writer);
    writer.EndArrayCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    CommandReader reader(text, NAME);
    reader.PayloadRecordsInPlace(groups);
    return reader.Finish();
}

} // namespace Proto::GROUP_LIST
