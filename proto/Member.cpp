/*
 * Fills a user record from constructor arguments or a parsed JSON object and writes it back as a
 * JSON object. Writing leaves out members that equal their unset value, and reading leaves a field
 * alone when its member is absent, so the two only mirror each other when Parse runs on a freshly
 * built Member. Groups are nested records that read and write themselves.
 */
#include "proto/Member.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto
{

Member::Member() = default;

// The other fields keep their defaults from the class, including type, which starts as User and
// not as zero.
Member::Member(int64_t id) : id(id)
{
}

Member::Member(int64_t id, std::string_view name) : id(id), name(name)
{
}

Member::Member(int64_t id, MemberState state) : id(id), state(state)
{
}

Member::Member(int64_t id, MemberState state, std::string_view login, std::string_view name, std::string_view number,
               const std::vector<Group>& groups)
    : id(id), state(state), login(login), name(name), number(number), groups(groups)
{
}

Member::Member(int64_t id, MemberState state, std::string_view login, std::string_view name, std::string_view number,
               const std::vector<Group>& groups, uint32_t grants)
    : id(id), state(state), login(login), name(name), number(number), groups(groups), grants(grants)
{
}

// The texts and groups are copied, so the views need to live only during the call. Neighbouring
// flags and numbers share types, so swapped arguments would compile unnoticed. unreaded_count
// can't be set here and starts at 0.
Member::Member(int64_t id, MemberType type, MemberState state, std::string_view login, std::string_view name,
               std::string_view number, const std::vector<Group>& groups, std::string_view icon,
               std::string_view avatar, uint32_t max_input_bitrate, uint32_t order, bool has_camera,
               bool has_microphone, bool has_demonstration, uint32_t grants, bool deleted)
    : id(id), type(type), state(state), login(login), name(name), number(number), icon(icon), avatar(avatar),
      groups(groups), max_input_bitrate(max_input_bitrate), order(order), has_camera(has_camera),
      has_microphone(has_microphone), has_demonstration(has_demonstration), grants(grants), deleted(deleted)
{
}

Member::~Member() = default;

std::string Member::Serialize() const
{
    JsonWriter writer;
    Serialize(writer);
    return writer.Take();
}

void Member::Serialize(JsonWriter& writer) const
{
    // The unset value is 0 for each number, not the field's default: Member(5) gives
    // {"id":5,"type":1}, because User is 1 and is therefore written.
    writer.BeginObject()
        .Member(ID, id)
        .OptionalNumber(TYPE, type)
        .OptionalNumber(STATE, state)
        .OptionalText(LOGIN, login)
        .OptionalText(NAME_, name)
        .OptionalText(NUMBER, number);
    // An empty list drops the key too, so a reader can't tell "no groups" from "groups not sent".
    if (!groups.empty())
    {
        writer.Key(GROUPS).BeginArray();
        // Groups write into the same writer, so its comma state carries on from one item to the
        // next.
        for (const auto& group : groups)
            group.Serialize(writer);
        writer.EndArray();
    }
    writer.OptionalText(ICON, icon)
        .OptionalText(AVATAR, avatar)
        .OptionalNumber(MAX_INPUT_BITRATE, max_input_bitrate)
        .OptionalNumber(ORDER, order)
        .OptionalFlag(HAS_CAMERA, has_camera)
        .OptionalFlag(HAS_MICROPHONE, has_microphone)
        .OptionalFlag(HAS_DEMONSTRATION, has_demonstration)
        .OptionalNumber(GRANTS, grants)
        .OptionalFlag(DELETED, deleted)
        .EndObject();
}

bool Member::Parse(const JsonObject& object)
{
    RecordReader reader(object, "member");
    // With id first, an object lacking it changes no field. A later failure, say a number for
    // login, leaves the fields before it already overwritten.
    reader.Require(ID, id)
        .Read(TYPE, type)
        .Read(STATE, state)
        .Read(LOGIN, login)
        .Read(NAME_, name)
        .Read(NUMBER, number)
        .Read(ICON, icon)
        .Read(AVATAR, avatar)
        .Read(MAX_INPUT_BITRATE, max_input_bitrate)
        .Read(ORDER, order)
        .ReadFlag8(HAS_CAMERA, has_camera)
        .ReadFlag8(HAS_MICROPHONE, has_microphone)
        .ReadFlag8(HAS_DEMONSTRATION, has_demonstration)
        .Read(GRANTS, grants)
        .ReadFlag8(DELETED, deleted)
        .ReadRecords(GROUPS, groups);
    return reader.Finish();
}

} // namespace Proto
