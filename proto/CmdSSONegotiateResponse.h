#pragma once

// sso_negotiate_response: the outcome of the server's single sign-on step and, while
// the negotiation goes on, the server's token. The token is a credential: never log it.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::SSO_NEGOTIATE_RESPONSE
{

inline constexpr std::string_view NAME = CommandName(CommandType::SSONegotiateResponse);

enum class SSOStatus : uint32_t
{
    Undefined = 0,
    Established = 1, // succeeded, the negotiation is over
    Continue = 2,    // out_token_b64 holds the server's token for the next step
    Error = 3,       // error and err_code describe the failure
};

class Command
{
public:
    Command();
    Command(SSOStatus status, std::string_view out_token_b64, std::string_view user, std::string_view error,
            uint32_t err_code);
    ~Command();

    // "status" always, the rest when it carries something.
    std::string Serialize() const;
    // A payload that is not an object leaves the defaults.
    bool Parse(std::string_view text);

    SSOStatus status = SSOStatus::Undefined;
    std::string out_token_b64; // the server's token, Base64
    std::string user;          // read, not used
    std::string error;
    uint32_t err_code = 0;
};

} // namespace Proto::SSO_NEGOTIATE_RESPONSE
