#pragma once

// sso_negotiate_request: the client's next GSSAPI token of a single sign-on. The token
// is a credential: never log it.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::SSO_NEGOTIATE_REQUEST
{

inline constexpr std::string_view NAME = CommandName(CommandType::SSONegotiateRequest);

class Command
{
public:
    Command();
    Command(uint32_t step, std::string_view spn, std::string_view in_token_b64);
    ~Command();

    // Each member only when it carries something: {"sso_negotiate_request":{}} at least.
    std::string Serialize() const;
    // A payload that is not an object leaves the defaults.
    bool Parse(std::string_view text);

    uint32_t step = 0;        // 0, 1, 2, ... within one negotiation
    std::string spn;          // service principal name, with step 0 only
    std::string in_token_b64; // the client's token, Base64
};

} // namespace Proto::SSO_NEGOTIATE_REQUEST
