/*
 * Parses a language's JSON into a map keyed by section and key, and looks texts up in it. Each
 * load clears the last error first, and load_file() hands the text it read to load_json(), so
 * get_error() tells of the latest load. Loaded texts go through set(), so a later text for the
 * same pair replaces the earlier one.
 */
#include "toolkit/locale_impl.h"

#include "toolkit/json_reading.h"
#include "toolkit/path_tools.h"

#include <nlohmann/json.hpp>

#include <cerrno>

namespace lyr
{

locale_impl::locale_impl(locale_type type, std::string_view name) : type_(type), name_(name) {}

locale_type locale_impl::get_type() const
{
    return type_;
}

std::string locale_impl::get_name() const
{
    return name_;
}

void locale_impl::set(std::string_view section, std::string_view key, std::string_view text)
{
    texts_[{std::string(section), std::string(key)}] = std::string(text);
}

const std::string& locale_impl::get(std::string_view section, std::string_view key) const
{
    const auto it = texts_.find({std::string(section), std::string(key)});
    return it == texts_.end() ? empty_text_ : it->second;
}

bool locale_impl::load_json(std::string_view text)
{
    error_.clear();
    try
    {
        const auto root = nlohmann::json::parse(text);
        const auto& sections = root.at("sections");
        if (!sections.is_array())
            throw json_shape_error("\"sections\" is not an array");
        // Texts are stored as they are read: if the second section lacks "type", at() throws and
        // the first section's texts stay.
        for (const auto& section : sections)
        {
            const auto type = section.at("type").get<std::string>();
            for (const auto& [key, value] : section.items())
            {
                // "type" names the section and is no text. From {"type": "menu", "open": "Open",
                // "n": 3} only ("menu", "open") is stored; the number is passed over without an
                // error.
                if (key != "type" && value.is_string())
                    set(type, key, value.get_ref<const std::string&>());
            }
        }
    }
    catch (const std::exception& e)
    {
        error_ = error(error_type::invalid_json, "locale_impl::load_json()",
                       std::string("Error reading locale json: ") + e.what());
    }
    return error_.type == error_type::ok;
}

bool locale_impl::load_file(std::string_view file_name)
{
    error_.clear();
    const std::string path = real_path(file_name);
    std::string text;
    if (!read_whole_file(path, text))
    {
        // Taken before the message is built, as the allocations there may change errno.
        const int code = errno;
        error_ = error(error_type::file_not_found, "locale_impl::load_file()",
                       "Unable to open locale file: " + path + " errno: " + std::to_string(code));
        return false;
    }
    return load_json(text);
}

void locale_impl::load_locale(const i_locale& other)
{
    // The table of another implementation cannot be reached, so such a source changes nothing.
    // Type, name and error are not copied.
    const auto* source = dynamic_cast<const locale_impl*>(&other);
    if (source == nullptr || source == this)
        return;
    texts_ = source->texts_;
}

error locale_impl::get_error() const
{
    return error_;
}

} // namespace lyr
