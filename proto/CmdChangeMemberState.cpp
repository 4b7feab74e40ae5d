/*
 * Builds and reads change_member_state, whose payload is a bare array: each Member writes itself,
 * and the reader fills the vector directly.
 */
#include "proto/CmdChangeMemberState.h"

#include "proto/CommandReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CHANGE_MEMBER_STATE
{

Command::Command() = default;

Command::Command(const std::vector<Member>& members) : members(members)
{
}

// The braces make a list of exactly one member.
Command::Command(const Member& member) : members{member}
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer(32 + members.size() * 96);
    writer.BeginArrayCommand(NAME);
    for (const auto& member : members)
        member.Serialize(writer);
    writer.EndArrayCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    CommandReader reader(text, NAME);
    // Records are appended, so parsing twice into one command keeps the first list too.
    reader.PayloadRecordsInPlace(members);
    return reader.Finish();
}

} // namespace Proto::CHANGE_MEMBER_STATE
