#pragma once

#include <string>
#include <string_view>

namespace lyr
{

// Kinds of toolkit failure; every toolkit component keeps its last one.
enum class error_type : int
{
    ok = 0,
    file_not_found = 1,
    invalid_json = 2,
    invalid_value = 3,
    system_error = 4,
    no_handle = 5,
    already_started = 6,
};

// Name of an error kind ("ok", "file_not_found", ...).
std::string_view str(error_type type);

// The last failure of a toolkit component: what went wrong, where, and why.
struct error
{
    error_type type = error_type::ok;
    std::string component;
    std::string message;

    error() = default;
    error(error_type t, std::string_view c, std::string_view m) : type(t), component(c), message(m) {}

    // "LYR error :: type: <name>, component: <component>, message: <message>"
    std::string str() const;

    void clear()
    {
        type = error_type::ok;
        component.clear();
        message.clear();
    }
};

} // namespace lyr
