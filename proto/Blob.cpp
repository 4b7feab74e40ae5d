/*
 * Turns a Blob into JSON and back, with the same key constants in both directions. The Serialize
 * without arguments makes its own writer and calls the other one, which adds one object to a
 * writer its caller holds, so a blob can also stand inside a larger message.
 */
#include "proto/Blob.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto
{

Blob::Blob() = default;

Blob::Blob(int64_t id, int64_t owner_id, std::string_view guid, BlobType type, BlobStatus status, BlobAction action,
           std::string_view data, std::string_view name, std::string_view description, bool deleted)
    : id(id), owner_id(owner_id), guid(guid), type(type), status(status), action(action), data(data), name(name),
      description(description), deleted(deleted)
{
}

Blob::~Blob() = default;

std::string Blob::Serialize() const
{
    JsonWriter writer;
    Serialize(writer);
    return writer.Take();
}

void Blob::Serialize(JsonWriter& writer) const
{
    // An owner_id of 0, the default, is written, because only -1 counts as no owner.
    writer.BeginObject()
        .Member(ID, id)
        .OptionalNumber(OWNER_ID, owner_id, -1)
        .OptionalText(GUID, guid)
        .OptionalNumber(TYPE, type)
        .OptionalNumber(STATUS, status)
        .OptionalNumber(ACTION, action)
        .OptionalText(DATA, data)
        .OptionalText(NAME, name)
        .OptionalText(DESCRIPTION, description)
        .OptionalFlag(DELETED, deleted)
        .EndObject();
}

bool Blob::Parse(const JsonObject& object)
{
    RecordReader reader(object, "blob");
    reader.Require(ID, id)
        .Read(OWNER_ID, owner_id)
        .Read(GUID, guid)
        .Read(TYPE, type)
        .Read(STATUS, status)
        .Read(ACTION, action)
        .Read(DATA, data)
        .Read(NAME, name)
        .Read(DESCRIPTION, description)
        .ReadFlag8(DELETED, deleted);
    // The reads above are chained without checks in between; success or failure comes from here
    // alone.
    return reader.Finish();
}

} // namespace Proto
