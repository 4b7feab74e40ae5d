/*
 * Builds and reads connect_to_conference_response, a required result followed by conference
 * details that are written only when set.
 */
#include "proto/CmdConnectToConferenceResponse.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CONNECT_TO_CONFERENCE_RESPONSE
{

Command::Command() = default;

Command::Command(Result result) : result(result)
{
}

// The id, grants and founder_id are all integers, so swapped arguments can still compile.
Command::Command(Result result, int64_t id, uint32_t grants, int64_t founder_id, std::string_view tag,
                 std::string_view name, bool temp)
    : result(result), id(id), grants(grants), founder_id(founder_id), tag(tag), name(name), temp(temp)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // A refusal made from Denied alone has the payload {"result":3}.
    writer.BeginObjectCommand(NAME)
        .Member(RESULT, result)
        .OptionalNumber(GRANTS, grants)
        .OptionalNumber(ID, id)
        .OptionalNumber(FOUNDER_ID, founder_id)
        .OptionalText(TAG, tag)
        .OptionalText(NAME_, name)
        .OptionalFlag(TEMP, temp)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // True means only that a result was read. Check for Connected before using the other fields,
    // which may still be at their defaults.
    reader.Require(RESULT, result)
        .Read(GRANTS, grants)
        .Read(ID, id)
        .Read(FOUNDER_ID, founder_id)
        .Read(TAG, tag)
        .Read(NAME_, name)
        .ReadFlag8(TEMP, temp);
    return reader.Finish();
}

} // namespace Proto::CONNECT_TO_CONFERENCE_RESPONSE
