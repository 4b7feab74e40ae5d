#pragma once

#include <string>
#include <string_view>

namespace lyr
{

// Expands the first "~/" of a path to the user's home folder (from the password
// database). The path comes back unchanged when it has no "~/" or when the
// environment has no HOME at all (a stripped-down service environment).
std::string real_path(std::string_view path);

} // namespace lyr
