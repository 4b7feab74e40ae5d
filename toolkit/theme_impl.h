/*
 * Holds one theme in memory: numbers, strings and fonts filed under a control and value pair,
 * images under their name alone. Callers work through the i_theme interface, filling a theme with
 * setters, JSON text, a file or another theme, then reading it by key. An error is kept beside the
 * values, so a loaded theme can be asked how that went.
 */
#pragma once

#include "toolkit/theme.h"

#include <map>
#include <string>
#include <utility>

namespace lyr
{

// A theme read from JSON: {"controls": [{"type": "<control>", "<value>": ...}],
// "images": [{"<name>": "0x89, 0x50, ..."}]}. Loading adds to what is held.
class theme_impl : public i_theme
{
public:
    explicit theme_impl(std::string_view name);

    std::string get_name() const override;
    void set_color(std::string_view control, std::string_view value, std::uint64_t color) override;
    unsigned long get_color(std::string_view control, std::string_view value) const override;
    void set_dimension(std::string_view control, std::string_view value, std::int32_t dimension) override;
    std::int32_t get_dimension(std::string_view control, std::string_view value) const override;
    void set_string(std::string_view control, std::string_view value, std::string_view text) override;
    const std::string& get_string(std::string_view control, std::string_view value) const override;
    void set_font(std::string_view control, std::string_view value, const font& f) override;
    font get_font(std::string_view control, std::string_view value) const override;
    void set_image(std::string_view name, const std::vector<std::uint8_t>& png) override;
    const std::vector<std::uint8_t>& get_image(std::string_view name) override;
    bool load_json(std::string_view text) override;
    bool load_file(std::string_view file_name) override;
    void load_theme(const i_theme& other) override;
    error get_error() const override;

private:
    using value_key = std::pair<std::string, std::string>;

    // The pair keeps the two names apart: ("a", "bc") and ("ab", "c") stay different keys, which
    // joined text would merge. Both views are copied, so an entry does not depend on the caller's
    // buffer.
    static value_key key(std::string_view control, std::string_view value)
    {
        return {std::string(control), std::string(value)};
    }

    std::string name_;
    std::map<value_key, std::int32_t> integers_;
    std::map<value_key, std::string> strings_;
    std::map<value_key, font> fonts_;
    // std::less<> allows a lookup by string_view without building a std::string first.
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> images_;
    const std::string empty_text_;
    const std::vector<std::uint8_t> empty_image_;
    error error_;
};

} // namespace lyr
