#pragma once

#include <string>

namespace Common
{

// Login name of the user on the controlling terminal; empty when the system cannot tell.
std::string GetSystemLogin();
// Full name (GECOS) of the current user, else the user name, else empty.
std::string GetSystemUserName();
// Fixed answers on this platform.
bool IsForegroundProcess();
bool Is64BitSystem();

} // namespace Common
