/*
 * Carries a member's id, name and speaking flag as one JSON command text, written by Serialize and
 * read back by Parse.
 */
#include "proto/CmdWantSpeak.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::WANT_SPEAK
{

Command::Command() = default;

Command::Command(int64_t user_id, std::string_view user_name, bool is_speak)
    : user_id(user_id), user_name(user_name), is_speak(is_speak)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // The flag is written as a number, not as true or false, and a false one still appears as 0.
    writer.BeginObjectCommand(NAME)
        .Member(USER_ID, user_id)
        .Member(USER_NAME, user_name)
        .FlagMember(IS_SPEAK, is_speak)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(USER_ID, user_id).Read(USER_NAME, user_name).ReadFlag8(IS_SPEAK, is_speak);
    return reader.Finish();
}

} // namespace Proto::WANT_SPEAK
