/*
 * Renders an error as one line of text, taking the name of its kind from a table indexed by the
 * enum's value.
 */
#include "toolkit/error.h"

#include <array>

namespace lyr
{

std::string_view str(error_type type)
{
    // Built once, safely even when the first two calls race.
    static const std::array<std::string_view, 7> names = {"ok",           "file_not_found", "invalid_json",
                                                          "invalid_value", "system_error",   "no_handle",
                                                          "already_started"};
    const auto index = static_cast<int>(type);
    // A value cast from outside the enum, such as 7, gives an empty name instead of reading past
    // the table.
    if (index < 0 || index >= static_cast<int>(names.size()))
        return {};
    return names[static_cast<size_t>(index)];
}

std::string error::str() const
{
    std::string out = "LYR error :: type: ";
    out += lyr::str(type);
    out += ", component: ";
    out += component;
    out += ", message: ";
    out += message;
    return out;
}

} // namespace lyr
