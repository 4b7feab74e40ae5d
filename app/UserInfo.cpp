/*
 * Asks the system for the user's names through reentrant calls that fill a local buffer, copied
 * into the returned string.
 */
#include "app/UserInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Common
{

std::string GetSystemLogin()
{
    std::vector<char> buffer(32767, '\0');
    if (getlogin_r(buffer.data(), buffer.size()) != 0)
        return {};
    return buffer.data();
}

std::string GetSystemUserName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit to report.
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* result = nullptr;
    // A zero return with a null result means that no entry matches this user id.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr)
        return {};
    if (result->pw_gecos != nullptr && result->pw_gecos[0] != '\0')
        return result->pw_gecos;
    return result->pw_name != nullptr ? result->pw_name : "";
}

bool IsForegroundProcess()
{
    return true;
}

bool Is64BitSystem()
{
    return true;
}

} // namespace Common
