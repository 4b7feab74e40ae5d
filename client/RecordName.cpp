#include "client/RecordName.h"

#include "app/config.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Client
{

namespace
{

// The home folder the password database gives the user running the program; empty when it
// has no entry.
std::string PasswdHome()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr)
        return {};
    return result->pw_dir;
}

} // namespace

std::string RecordName(std::string_view folder, const std::tm& local, bool mp3)
{
    std::string name(folder);
    name += '/';
    name += std::to_string(local.tm_year + 1900) + '.' + std::to_string(local.tm_mon + 1) + '.' +
            std::to_string(local.tm_mday) + '-' + std::to_string(local.tm_hour) + '.' + std::to_string(local.tm_min) +
            '.' + std::to_string(local.tm_sec);
    name += mp3 ? ".mp3" : ".mkv";
    return name;
}

std::string GetRecordName()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string folder = lyr::config::get_string("Record", "Path", "");
    if (folder.empty())
        folder = PasswdHome();
    return RecordName(folder, local, lyr::config::get_int("Record", "MP3Mode", 0) != 0);
}

} // namespace Client
