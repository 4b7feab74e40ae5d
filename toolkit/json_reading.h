#pragma once

// Shared by the theme and locale readers: a failure of our own checks on the JSON's shape,
// reported like the JSON reader's own failures.

#include <stdexcept>
#include <string>

namespace lyr
{

struct json_shape_error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Reads a whole file; false when it cannot be opened (errno tells why).
bool read_whole_file(const std::string& path, std::string& text);

} // namespace lyr
