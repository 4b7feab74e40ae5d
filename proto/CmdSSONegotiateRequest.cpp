/*
 * Carries one client step of a sign-on negotiation as JSON, where whatever equals its default is
 * left out by Serialize and stays at that default when Parse fills a new Command.
 */
#include "proto/CmdSSONegotiateRequest.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"
#include "proto/SSONegotiateKeys.h"

namespace Proto::SSO_NEGOTIATE_REQUEST
{

using namespace Proto::SSO_NEGOTIATE;

Command::Command() = default;

Command::Command(uint32_t step, std::string_view spn, std::string_view in_token_b64)
    : step(step), spn(spn), in_token_b64(in_token_b64)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // Step 0 is not written at all; the reader gets it from the field's default, so that default
    // must stay 0.
    writer.BeginObjectCommand(NAME)
        .OptionalNumber(STEP, step)
        .OptionalText(SPN, spn)
        .OptionalText(IN_TOKEN_B64, in_token_b64)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME, SyntaxLog::Negotiate);
    reader.Read(STEP, step).Read(SPN, spn).Read(IN_TOKEN_B64, in_token_b64);
    return reader.Finish();
}

} // namespace Proto::SSO_NEGOTIATE_REQUEST
