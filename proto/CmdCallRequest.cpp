/*
 * Writes and reads the call request command as JSON, and gives names to its types. Serialize and
 * Parse name the same five members, so a member added to one belongs in the other as well.
 */
#include "proto/CmdCallRequest.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

#include <map>

namespace Proto::CALL_REQUEST
{

std::string str(Type type)
{
    // Built once, on the first call; a function-local static is safe against
    // concurrent first calls.
    static const std::map<Type, std::string> names = {
        {Type::Undefined, "Undefined"},
        {Type::Invocation, "Invocation"},
        {Type::Cancel, "Cancel"},
    };
    const auto found = names.find(type);
    // A value missing from the map gives an empty string, not "Undefined", so callers can tell the
    // two apart.
    return found == names.end() ? std::string() : found->second;
}

Command::Command() = default;

Command::Command(std::string_view name, int64_t id, uint32_t connection_id, Type type, uint64_t time_limit)
    : name(name), id(id), connection_id(connection_id), type(type), time_limit(time_limit)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // NAME is the command's own name, given to the writer here and to the reader in Parse; NAME_
    // is the key of the `name` member.
    writer.BeginObjectCommand(NAME)
        .Member(NAME_, name)
        .Member(ID, id)
        .Member(CONNECTION_ID, connection_id)
        .Member(TYPE, type)
        .Member(TIME_LIMIT, time_limit)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(NAME_, name)
        .Read(ID, id)
        .Read(CONNECTION_ID, connection_id)
        .Read(TYPE, type)
        .Read(TIME_LIMIT, time_limit);
    return reader.Finish();
}

} // namespace Proto::CALL_REQUEST
