/*
 * Carries the server's answer to one sign-on step as JSON, with the status in every text and the
 * other members only when they differ from empty or 0.
 */
#include "proto/CmdSSONegotiateResponse.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"
#include "proto/SSONegotiateKeys.h"

namespace Proto::SSO_NEGOTIATE_RESPONSE
{

using namespace Proto::SSO_NEGOTIATE;

Command::Command() = default;

// The views are copied into the strings, so the caller's buffers need not outlive the constructor.
Command::Command(SSOStatus status, std::string_view out_token_b64, std::string_view user, std::string_view error,
                 uint32_t err_code)
    : status(status), out_token_b64(out_token_b64), user(user), error(error), err_code(err_code)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // Status is a Member, so even Undefined is written as 0. An Error whose err_code is 0 goes out
    // without that key, and a new Command reads it back as 0 from the default.
    writer.BeginObjectCommand(NAME)
        .Member(STATUS, status)
        .OptionalText(OUT_TOKEN_B64, out_token_b64)
        .OptionalText(USER, user)
        .OptionalText(ERROR_, error)
        .OptionalNumber(ERR_CODE, err_code)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME, SyntaxLog::Negotiate);
    reader.Read(STATUS, status)
        .Read(OUT_TOKEN_B64, out_token_b64)
        .Read(USER, user)
        .Read(ERROR_, error)
        .Read(ERR_CODE, err_code);
    return reader.Finish();
}

} // namespace Proto::SSO_NEGOTIATE_RESPONSE
