#include "toolkit/error.h"

namespace lyr
{

std::string_view str(error_type type)
{
    switch (type)
    {
    case error_type::ok: return "ok";
    case error_type::file_not_found: return "file_not_found";
    case error_type::invalid_json: return "invalid_json";
    case error_type::invalid_value: return "invalid_value";
    case error_type::system_error: return "system_error";
    case error_type::no_handle: return "no_handle";
    case error_type::already_started: return "already_started";
    }
    return "unknown";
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
