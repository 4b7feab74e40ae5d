#pragma once

#include "toolkit/theme.h"

#include <map>
#include <string>
#include <utility>

namespace lyr
{

// A theme loaded from its JSON file: {"controls": [{"type": "<control>", ...}], "images": [{"<name>": "0x89, ..."}]}.
// Loaded on one thread, then read from the UI thread.
class theme_impl : public i_theme
{
public:
    explicit theme_impl(std::string_view name);

    std::string get_name() const override;
    std::int32_t get_color(std::string_view control, std::string_view value) const override;
    std::int32_t get_dimension(std::string_view control, std::string_view value) const override;
    const std::string& get_string(std::string_view control, std::string_view value) const override;
    const std::vector<std::uint8_t>& get_image(std::string_view name) const override;
    bool load_file(std::string_view file_name) override;
    bool load_json(std::string_view text) override;
    error get_error() const override;

private:
    using value_key = std::pair<std::string, std::string>;

    std::string name_;
    std::map<value_key, std::int32_t> integers_;
    std::map<value_key, std::string> strings_;
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> images_;
    error error_;
};

} // namespace lyr
