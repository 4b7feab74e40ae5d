#include "toolkit/path_tools.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace lyr
{

namespace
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

} // namespace

std::string real_path(std::string_view path)
{
    const auto pos = path.find("~/");
    if (pos == std::string_view::npos || std::getenv("HOME") == nullptr)
        return std::string(path);

    const std::string home = home_from_password_database();
    std::string out;
    out.reserve(path.size() + home.size());
    out.append(path.substr(0, pos));
    out.append(home);
    out.append(path.substr(pos + 1)); // keeps the "/"
    return out;
}

} // namespace lyr
