/*
 * Turns a conference into JSON and back. The string form of Serialize() runs the writer form,
 * which has the members write themselves into the same text. Unset options are left out of that
 * text and Parse() leaves absent fields alone, so parsing into a used object keeps its old texts
 * and flags and adds to its old members unless Clear() runs first.
 */
#include "proto/Conference.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto
{

Conference::Conference() = default;

Conference::Conference(int64_t id) : id(id)
{
}

Conference::Conference(std::string_view tag) : tag(tag)
{
}

Conference::Conference(int64_t id, std::string_view tag, std::string_view name, std::string_view descr,
                       std::string_view founder, int64_t founder_id, ConferenceType type, uint32_t grants,
                       uint64_t duration, const std::vector<Member>& members, bool connect_members, bool temp,
                       bool deleted, bool rolled)
    : id(id), tag(tag), name(name), descr(descr), founder(founder), founder_id(founder_id), type(type),
      grants(grants), duration(duration), members(members), connect_members(connect_members), temp(temp),
      deleted(deleted), rolled(rolled)
{
}

Conference::~Conference() = default;

std::string Conference::Serialize() const
{
    JsonWriter writer;
    Serialize(writer);
    return writer.Take();
}

void Conference::Serialize(JsonWriter& writer) const
{
    writer.BeginObject()
        .Member(ID, id)
        .OptionalText(TAG, tag)
        .OptionalText(NAME_, name)
        .OptionalText(DESCR, descr)
        .OptionalText(FOUNDER, founder)
        .OptionalNumber(FOUNDER_ID, founder_id)
        .OptionalNumber(TYPE, type)
        .OptionalNumber(GRANTS, grants)
        .OptionalNumber(DURATION, duration)
        .OptionalFlag(CONNECT_MEMBERS, connect_members)
        .OptionalFlag(TEMP, temp)
        .OptionalFlag(DELETED, deleted)
        .Key(MEMBERS)
        .BeginArray();
    // With no members the loop writes nothing and the array stays empty, but its key is still
    // there, as Parse() requires it.
    for (const auto& member : members)
        member.Serialize(writer);
    writer.EndArray().EndObject();
}

bool Conference::Parse(const JsonObject& object)
{
    RecordReader reader(object, "conference");
    // The first failure turns the later reads into no-ops, so on false the fields read before it
    // already hold new values. Flags also accept numbers, cut to 32 bits: 256 reads as true.
    reader.Require(ID, id)
        .Read(TAG, tag)
        .Read(NAME_, name)
        .Read(DESCR, descr)
        .Read(FOUNDER, founder)
        .Read(FOUNDER_ID, founder_id)
        .Read(TYPE, type)
        .Read(GRANTS, grants)
        .Read(DURATION, duration)
        .Read(CONNECT_MEMBERS, connect_members)
        .Read(TEMP, temp)
        .Read(DELETED, deleted)
        .ReadRecords(MEMBERS, members, Presence::Required);
    return reader.Finish();
}

void Conference::Clear()
{
    // Saved first because the assignment below resets every field, the local `unreaded_count` and
    // `rolled` included.
    const bool keep_temp = temp;
    *this = Conference();
    temp = keep_temp;
}

} // namespace Proto
