#include "toolkit/locale_impl.h"

#include "toolkit/path_tools.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace lyr
{

namespace
{
const std::string kEmpty;
}

locale_impl::locale_impl(locale_type type, std::string_view name) : type_(type), name_(name) {}

std::string locale_impl::get_name() const
{
    return name_;
}

locale_type locale_impl::get_type() const
{
    return type_;
}

const std::string& locale_impl::get(std::string_view section, std::string_view key) const
{
    const auto it = texts_.find(std::make_pair(std::string(section), std::string(key)));
    return it == texts_.end() ? kEmpty : it->second;
}

void locale_impl::set(std::string_view section, std::string_view key, std::string_view text)
{
    texts_[{std::string(section), std::string(key)}] = std::string(text);
}

bool locale_impl::load_file(std::string_view file_name)
{
    error_.clear();
    const std::string path = real_path(file_name);
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        const int code = errno;
        error_ = error(error_type::file_not_found, "locale_impl::load_file()",
                       "Unable to open locale file: " + path + " errno: " + std::to_string(code));
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return load_json(text.str());
}

bool locale_impl::load_json(std::string_view text)
{
    error_.clear();
    try
    {
        const auto root = nlohmann::json::parse(text);
        for (const auto& section : root.at("sections"))
        {
            const auto type = section.at("type").get<std::string>();
            for (const auto& [key, value] : section.items())
            {
                if (key != "type" && value.is_string())
                    texts_[{type, key}] = value.get<std::string>();
            }
        }
    }
    catch (const nlohmann::json::exception& e)
    {
        error_ = error(error_type::invalid_json, "locale_impl::load_json()",
                       std::string("Error reading locale json: ") + e.what());
    }
    return error_.type == error_type::ok;
}

error locale_impl::get_error() const
{
    return error_;
}

} // namespace lyr
