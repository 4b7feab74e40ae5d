#include "toolkit/path_tools.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lyr
{

std::string home_from_password_database()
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

std::string real_path(std::string_view path)
{
    // Only a leading "~/" means the home folder: a "~/" further in is an ordinary part of a
    // name ("backup~/x") and expanding it would point the path somewhere else entirely.
    if (path.size() < 2 || path.substr(0, 2) != "~/" || std::getenv("HOME") == nullptr)
        return std::string(path);

    const std::string home = home_from_password_database();
    if (home.empty())
        return std::string(path);
    std::string out;
    out.reserve(path.size() + home.size());
    out.append(home);
    out.append(path.substr(1)); // keeps the "/"
    return out;
}

} // namespace lyr
