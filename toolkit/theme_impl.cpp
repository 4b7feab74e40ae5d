#include "toolkit/theme_impl.h"

#include "toolkit/path_tools.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lyr
{

namespace
{
const std::string kEmptyText;
const std::vector<std::uint8_t> kEmptyImage;

// "#rrggbb" -> 0xrrggbb; the low 24 bits of the leading hexadecimal digits.
std::int32_t parse_color(const std::string& text)
{
    const std::string hex = "0x" + text.substr(1);
    return static_cast<std::int32_t>(std::strtoll(hex.c_str(), nullptr, 16) & 0xFFFFFF);
}

// "0x89, 0x50 ..." -> bytes.
std::vector<std::uint8_t> parse_bytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::string group;
    for (const char c : text)
    {
        if (c == ' ' || c == ',')
            continue;
        group += c;
        if (group.size() == 4)
        {
            char* end = nullptr;
            const unsigned long value = std::strtoul(group.c_str(), &end, 16);
            if (end != nullptr && *end == '\0')
                bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
            group.clear();
        }
    }
    return bytes;
}
} // namespace

theme_impl::theme_impl(std::string_view name) : name_(name) {}

std::string theme_impl::get_name() const
{
    return name_;
}

std::int32_t theme_impl::get_color(std::string_view control, std::string_view value) const
{
    return get_dimension(control, value);
}

std::int32_t theme_impl::get_dimension(std::string_view control, std::string_view value) const
{
    const auto it = integers_.find({std::string(control), std::string(value)});
    return it == integers_.end() ? 0 : it->second;
}

const std::string& theme_impl::get_string(std::string_view control, std::string_view value) const
{
    const auto it = strings_.find({std::string(control), std::string(value)});
    return it == strings_.end() ? kEmptyText : it->second;
}

const std::vector<std::uint8_t>& theme_impl::get_image(std::string_view name) const
{
    const auto it = images_.find(name);
    return it == images_.end() ? kEmptyImage : it->second;
}

bool theme_impl::load_file(std::string_view file_name)
{
    error_.clear();
    const std::string path = real_path(file_name);
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        const int code = errno;
        error_ = error(error_type::file_not_found, "theme_impl::load_file()",
                       "Unable to open theme file: " + path + " errno: " + std::to_string(code));
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return load_json(text.str());
}

bool theme_impl::load_json(std::string_view text)
{
    error_.clear();
    try
    {
        const auto root = nlohmann::json::parse(text);
        for (const auto& control : root.at("controls"))
        {
            const auto type = control.at("type").get<std::string>();
            for (const auto& [key, value] : control.items())
            {
                if (key == "type")
                    continue;
                if (value.is_string())
                {
                    const auto s = value.get<std::string>();
                    if (!s.empty() && s[0] == '#')
                        integers_[{type, key}] = parse_color(s);
                    else
                        strings_[{type, key}] = s;
                }
                else if (value.is_number_integer())
                {
                    integers_[{type, key}] = static_cast<std::int32_t>(value.get<std::int64_t>());
                }
            }
        }
        for (const auto& image : root.at("images"))
        {
            std::vector<std::uint8_t> bytes;
            std::string name;
            for (const auto& [key, value] : image.items())
            {
                const auto part = parse_bytes(value.get<std::string>());
                bytes.insert(bytes.end(), part.begin(), part.end());
                name = key;
            }
            if (!name.empty())
                images_[name] = std::move(bytes);
        }
    }
    catch (const nlohmann::json::exception& e)
    {
        error_ = error(error_type::invalid_json, "theme_impl::load_json()",
                       std::string("Error reading theme json: ") + e.what());
    }
    return error_.type == error_type::ok;
}

error theme_impl::get_error() const
{
    return error_;
}

} // namespace lyr
