/*
 * Builds and reads contact_list, an object with two optional display settings and a required array
 * of members.
 */
#include "proto/CmdContactList.h"

#include "proto/CommandReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CONTACT_LIST
{

Command::Command() = default;

Command::Command(const std::vector<Member>& members) : members(members)
{
}

Command::Command(SortType sort_type, bool show_numbers, const std::vector<Member>& members)
    : sort_type(sort_type), show_numbers(show_numbers), members(members)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer(64 + members.size() * 96);
    // The chain leaves the array open for the loop below; it has to be closed before the object.
    writer.BeginObjectCommand(NAME)
        .OptionalNumber(SORT_TYPE, sort_type)
        .OptionalFlag(SHOW_NUMBERS, show_numbers)
        .Key(MEMBERS)
        .BeginArray();
    for (const auto& member : members)
        member.Serialize(writer);
    writer.EndArray().EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    CommandReader reader(text, NAME);
    reader.Read(SORT_TYPE, sort_type).Read(SHOW_NUMBERS, show_numbers);
    // An empty search result still carries "members":[], so a text without the member is refused.
    // Records are appended to those already held.
    reader.ReadRecordsInPlace(MEMBERS, members, Presence::Required);
    return reader.Finish();
}

} // namespace Proto::CONTACT_LIST
