/*
 * Turns a contact group into JSON and back, one flat object without nested records. Parse()
 * changes just the fields it finds, so a value the writer left out stays as the target object had
 * it.
 */
#include "proto/Group.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto
{

Group::Group() = default;

Group::Group(std::string_view tag, std::string_view password) : tag(tag), password(password)
{
}

Group::Group(int64_t id, int64_t parent_id, std::string_view tag, std::string_view name, int64_t owner_id,
             std::string_view password, uint32_t grants, int32_t level, bool deleted)
    : id(id), parent_id(parent_id), tag(tag), name(name), owner_id(owner_id), password(password), grants(grants),
      level(level), deleted(deleted)
{
}

Group::~Group() = default;

std::string Group::Serialize() const
{
    JsonWriter writer;
    Serialize(writer);
    return writer.Take();
}

void Group::Serialize(JsonWriter& writer) const
{
    // The -1 arguments replace zero as the value to leave out, so level 0, the top of the tree, is
    // still written. A group made from tag and password alone gives id 0, tag and password.
    writer.BeginObject()
        .Member(ID, id)
        .OptionalNumber(PARENT_ID, parent_id, -1)
        .OptionalText(TAG, tag)
        .OptionalText(NAME_, name)
        .OptionalNumber(OWNER_ID, owner_id, -1)
        .OptionalText(PASSWORD, password)
        .OptionalNumber(GRANTS, grants)
        .OptionalNumber(LEVEL, level, -1)
        .OptionalFlag(DELETED, deleted)
        .EndObject();
}

bool Group::Parse(const JsonObject& object)
{
    RecordReader reader(object, "group");
    // Unlike the conference flags, "deleted" is cut to 8 bits: 256 reads as false, 257 as true.
    reader.Require(ID, id)
        .Read(PARENT_ID, parent_id)
        .Read(TAG, tag)
        .Read(NAME_, name)
        .Read(OWNER_ID, owner_id)
        .Read(PASSWORD, password)
        .Read(GRANTS, grants)
        .Read(LEVEL, level)
        .ReadFlag8(DELETED, deleted);
    return reader.Finish();
}

} // namespace Proto
