/*
 * Builds and reads connect_response, a flat JSON object in which only the result is required on
 * reading. The other members fall back to the field defaults.
 */
#include "proto/CmdConnectResponse.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CONNECT_RESPONSE
{

Command::Command() = default;

// The other fields keep their defaults, which suits an answer that refuses the logon.
Command::Command(Result result) : result(result)
{
}

// Several neighbouring parameters are texts, so swapped arguments still compile. Note that name
// comes before redirect_url here, while the fields are declared the other way round.
Command::Command(Result result, uint32_t server_version, int64_t id, int64_t connection_id,
                 std::string_view access_token, std::string_view name, std::string_view redirect_url,
                 std::string_view secure_key, std::string_view server_name, uint32_t options, uint32_t grants,
                 uint32_t max_output_bitrate)
    : result(result), server_version(server_version), id(id), connection_id(connection_id),
      access_token(access_token), redirect_url(redirect_url), name(name), secure_key(secure_key),
      server_name(server_name), options(options), grants(grants), max_output_bitrate(max_output_bitrate)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // Numbers and the name are written even when 0 or empty; the four optional texts are not. With
    // only WrongCredentials set, the payload has result 2, an empty name and zeros for the other
    // numbers.
    writer.BeginObjectCommand(NAME)
        .Member(RESULT, result)
        .Member(SERVER_VERSION, server_version)
        .Member(ID, id)
        .Member(CONNECTION_ID, connection_id)
        .OptionalText(ACCESS_TOKEN, access_token)
        .Member(NAME_, name)
        .OptionalText(REDIRECT_URL, redirect_url)
        .OptionalText(SECURE_KEY, secure_key)
        .OptionalText(SERVER_NAME, server_name)
        .Member(OPTIONS, options)
        .Member(GRANTS, grants)
        .Member(MAX_OUTPUT_BITRATE, max_output_bitrate)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // True means that a result was read, not that the logon succeeded; the caller still has to
    // compare it with Ok.
    reader.Require(RESULT, result)
        .Read(SERVER_VERSION, server_version)
        .Read(ID, id)
        .Read(CONNECTION_ID, connection_id)
        .Read(ACCESS_TOKEN, access_token)
        .Read(NAME_, name)
        .Read(REDIRECT_URL, redirect_url)
        .Read(SECURE_KEY, secure_key)
        .Read(SERVER_NAME, server_name)
        .Read(OPTIONS, options)
        .Read(GRANTS, grants)
        .Read(MAX_OUTPUT_BITRATE, max_output_bitrate);
    return reader.Finish();
}

} // namespace Proto::CONNECT_RESPONSE
