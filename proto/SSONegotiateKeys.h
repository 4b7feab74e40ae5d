#pragma once

// The member keys shared by sso_negotiate_request and sso_negotiate_response; included
// only by their two source files.

#include <string_view>

namespace Proto::SSO_NEGOTIATE
{

inline constexpr std::string_view STEP = "step";
inline constexpr std::string_view SPN = "spn";
inline constexpr std::string_view IN_TOKEN_B64 = "in_token_b64";
inline constexpr std::string_view STATUS = "status";
inline constexpr std::string_view OUT_TOKEN_B64 = "out_token_b64";
inline constexpr std::string_view USER = "user";
inline constexpr std::string_view ERROR_ = "error";
inline constexpr std::string_view ERR_CODE = "err_code";

} // namespace Proto::SSO_NEGOTIATE
