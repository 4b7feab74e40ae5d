/*
 * Carries the result of an account update as JSON, with the user id and message only when there is
 * one.
 */
#include "proto/CmdUserUpdateResponse.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::USER_UPDATE_RESPONSE
{

Command::Command() = default;

Command::Command(USER_UPDATE_REQUEST::Action action, Result result, int64_t user_id, std::string_view message)
    : action(action), result(result), user_id(user_id), message(message)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // The third argument replaces 0 as the value to leave out: a user_id of 0 is written, -1 is
    // not. It must match the field's default, which a new Command keeps when the key is absent.
    writer.BeginObjectCommand(NAME)
        .Member(ACTION, action)
        .Member(RESULT, result)
        .OptionalNumber(USER_ID, user_id, -1)
        .OptionalText(MESSAGE, message)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(ACTION, action).Read(RESULT, result).Read(USER_ID, user_id).Read(MESSAGE, message);
    return reader.Finish();
}

} // namespace Proto::USER_UPDATE_RESPONSE
