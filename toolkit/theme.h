#pragma once

#include "toolkit/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

// A loaded theme: colours, sizes, texts and images by (control, value name).
class i_theme
{
public:
    virtual std::string get_name() const = 0;
    virtual std::int32_t get_color(std::string_view control, std::string_view value) const = 0;
    virtual std::int32_t get_dimension(std::string_view control, std::string_view value) const = 0;
    virtual const std::string& get_string(std::string_view control, std::string_view value) const = 0;
    virtual const std::vector<std::uint8_t>& get_image(std::string_view name) const = 0;
    virtual bool load_file(std::string_view file_name) = 0;
    virtual bool load_json(std::string_view text) = 0;
    virtual error get_error() const = 0;
    virtual ~i_theme() = default;
};

// A registered theme.
struct theme_params
{
    std::string name_;
    std::string file_;
    int reserved_ = 0;
};

// The theme registry's default name.
inline constexpr std::string_view default_theme_name = "dark";

// The registry of themes. Called from start-up and the UI thread.
void set_app_themes(std::vector<theme_params> themes);
std::vector<theme_params> get_app_themes();
void set_current_app_theme(std::string_view name);
// Loads the registered file of that name (or of "dark" when the name is not registered) as
// the default theme; `result` receives its last error.
bool set_default_theme_from_name(std::string_view name, error& result);
std::shared_ptr<i_theme> get_default_theme();
error get_theme_error();

// Lookups in the given theme, or in the default theme when the pointer is null.
std::int32_t theme_color(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme = {});
std::int32_t theme_dimension(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme = {});

} // namespace lyr
