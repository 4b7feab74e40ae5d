/*
 * Converts the result of a group change, with an optional group id, to JSON text and back.
 */
#include "proto/CmdGroupUpdateResponse.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::GROUP_UPDATE_RESPONSE
{

Command::Command() = default;

Command::Command(Result result) : result(result)
{
}

Command::Command(int64_t id, Result result) : id(id), result(result)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // -1 stands for no id, so an id of 0 is still written, while the result is written in either
    // case.
    writer.BeginObjectCommand(NAME).OptionalNumber(ID, id, -1).Member(RESULT, result).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // A text without an id is accepted, but one without a result fails.
    reader.Read(ID, id).Require(RESULT, result);
    return reader.Finish();
}

} // namespace Proto::GROUP_UPDATE_RESPONSE
