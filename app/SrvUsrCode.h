#pragma once

#include <string>
#include <string_view>

namespace Common
{

// The per-account code: Base64 of [Connection] Address followed by [Credentials] Login,
// with "+" -> "a", "/" -> "c", "=" -> "d", so it holds only ASCII letters and digits and can
// name a shared-memory object or a folder. Read from the settings at every call.
std::string SrvUsrCode();

// The same code for a given address and login.
std::string SrvUsrCode(std::string_view address, std::string_view login);

} // namespace Common
