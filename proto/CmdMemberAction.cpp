/*
 * Converts requests, answers and refusals about members to one JSON form and back. The
 * constructors set different subsets of the fields, and Serialize leaves out the optional ones
 * still at their defaults, so what a text contains shows which kind it is.
 */
#include "proto/CmdMemberAction.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::MEMBER_ACTION
{

Command::Command() = default;

Command::Command(const std::vector<int64_t>& ids, Action action, uint32_t grants)
    : ids(ids), action(action), grants(grants)
{
}

Command::Command(Action action, Result result, int64_t actor_id, std::string_view actor_name)
    : action(action), result(result), actor_id(actor_id), actor_name(actor_name)
{
}

Command::Command(Result result) : result(result)
{
}

// Braces matter here: ids{id} holds the one id, while ids(id) would make a vector of that many
// zeros.
Command::Command(int64_t id, Result result) : ids{id}, result(result)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    // Three ids and a name of five characters give 64 + 36 + 5 = 105.
    JsonWriter writer(64 + ids.size() * 12 + actor_name.size());
    writer.BeginObjectCommand(NAME).Key(IDS).BeginArray();
    for (const auto id : ids)
        writer.Number(id);
    // An answer Granted to member 7 carries just "id" as [7] and "result" as 3.
    writer.EndArray()
        .OptionalNumber(ACTION, action)
        .OptionalNumber(RESULT, result)
        .OptionalNumber(ACTOR_ID, actor_id)
        .OptionalText(ACTOR_NAME, actor_name)
        .OptionalNumber(GRANTS, grants)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // Requiring the id list fits Serialize, which writes it even when empty, as in a refusal built
    // from a result alone.
    reader.ReadList(IDS, ids, Presence::Required)
        .Read(ACTION, action)
        .Read(RESULT, result)
        .Read(ACTOR_ID, actor_id)
        .Read(ACTOR_NAME, actor_name)
        .Read(GRANTS, grants);
    return reader.Finish();
}

} // namespace Proto::MEMBER_ACTION
