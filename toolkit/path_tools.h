#pragma once

#include <string>
#include <string_view>

namespace lyr
{

// Expands a leading "~/" of a path to the user's home folder (from the password database,
// not HOME). The path comes back unchanged when it does not start with "~/", when the
// environment has no HOME at all (a stripped-down service environment) or when the password
// database has no entry for the user.
std::string real_path(std::string_view path);

// The home folder the password database gives the user running the program (not HOME);
// empty when it has no entry.
std::string home_from_password_database();

} // namespace lyr
