/*
 * Builds and reads connect_request, where a member at its default is left out of the text and
 * reading relies on that same default to restore it.
 */
#include "proto/CmdConnectRequest.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CONNECT_REQUEST
{

Command::Command() = default;

Command::Command(ClientType client_type, ChannelType channel_type, uint32_t client_version, std::string_view system,
                 std::string_view login, std::string_view password, std::string_view access_token)
    : client_type(client_type), channel_type(channel_type), client_version(client_version), system(system),
      login(login), password(password), access_token(access_token)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // For a Media channel, version 12 and token "t", the payload is
    // {"channel_type":1,"client_version":12,"access_token":"t"}.
    writer.BeginObjectCommand(NAME)
        .OptionalNumber(CLIENT_TYPE, client_type)
        .OptionalNumber(CHANNEL_TYPE, channel_type)
        .OptionalNumber(CLIENT_VERSION, client_version)
        .OptionalText(SYSTEM, system)
        .OptionalText(LOGIN, login)
        .OptionalText(PASSWORD, password)
        .OptionalText(ACCESS_TOKEN, access_token)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // Nothing is required. Parse into a new command: a left-out member means 0 or empty only if
    // the field still has its default, so changing a default changes what such a text means.
    reader.Read(CLIENT_TYPE, client_type)
        .Read(CHANNEL_TYPE, channel_type)
        .Read(CLIENT_VERSION, client_version)
        .Read(SYSTEM, system)
        .Read(LOGIN, login)
        .Read(PASSWORD, password)
        .Read(ACCESS_TOKEN, access_token);
    return reader.Finish();
}

} // namespace Proto::CONNECT_REQUEST
