/*
 * Builds and reads call_response as one JSON object. Serialize and Parse name the same five
 * members, so one added to either has to be added to both.
 */
#include "proto/CmdCallResponse.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CALL_RESPONSE
{

Command::Command() = default;

// The name is copied into the field, so the caller's buffer need not outlive the constructor.
Command::Command(int64_t id, uint32_t connection_id, std::string_view name, Type type, uint64_t time_limit)
    : id(id), connection_id(connection_id), name(name), type(type), time_limit(time_limit)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // Unlike call_request, id and connection_id come before name.
    writer.BeginObjectCommand(NAME)
        .Member(ID, id)
        .Member(CONNECTION_ID, connection_id)
        .Member(NAME_, name)
        .Member(TYPE, type)
        .Member(TIME_LIMIT, time_limit)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(ID, id)
        .Read(CONNECTION_ID, connection_id)
        .Read(NAME_, name)
        .Read(TYPE, type)
        .Read(TIME_LIMIT, time_limit);
    return reader.Finish();
}

} // namespace Proto::CALL_RESPONSE
