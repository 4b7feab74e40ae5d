/*
 * Carries a change to a user account as JSON, where the action is always present and the other
 * members appear only when filled.
 */
#include "proto/CmdUserUpdateRequest.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::USER_UPDATE_REQUEST
{

Command::Command() = default;

Command::Command(Action action, int64_t id, std::string_view name, std::string_view avatar, std::string_view login,
                 std::string_view password)
    : action(action), id(id), name(name), avatar(avatar), login(login), password(password)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // An empty string or an id of 0 is left out, so a reader cannot tell a value meant to be empty
    // from one that was not given.
    writer.BeginObjectCommand(NAME)
        .Member(ACTION, action)
        .OptionalNumber(ID, id)
        .OptionalText(NAME_, name)
        .OptionalText(AVATAR, avatar)
        .OptionalText(LOGIN, login)
        .OptionalText(PASSWORD, password)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // Without "action" the text is refused, since the action says what the remaining members are
    // for; a missing optional one just keeps its field.
    reader.Require(ACTION, action)
        .Read(ID, id)
        .Read(NAME_, name)
        .Read(AVATAR, avatar)
        .Read(LOGIN, login)
        .Read(PASSWORD, password);
    return reader.Finish();
}

} // namespace Proto::USER_UPDATE_REQUEST
