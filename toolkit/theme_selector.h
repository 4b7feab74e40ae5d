#pragma once

// The theme registry: the registered themes, the position for cycling through them, the
// fallback name and the one default theme every control without a theme of its own reads.
// Filled on the main thread before any window exists; afterwards used on the UI thread only,
// so it has no lock.

#include "toolkit/theme.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

struct theme_params
{
    std::string name;
    std::string file;
    std::int32_t tag = 0;
};

void set_app_themes(const std::vector<theme_params>& themes);
const std::vector<theme_params>& get_app_themes();
// The folder that holds each registered theme's pictures as <folder>/<theme name>: a theme
// loaded by name takes its pictures from there, not from the folder its file names ("image",
// "path"), so the pictures move with the resources folder. Empty (the start) keeps the file's.
void set_app_images_folder(std::string_view folder);
// The record of that name, else of the fallback name, else an empty record.
theme_params get_app_theme(std::string_view name);
void set_current_app_theme(std::string_view name);
// Moves the cycle one step and returns that theme's name; empty with no themes.
std::string get_next_app_theme();
void set_default_theme(std::string_view name);

// Each loads a fresh theme of that name; it becomes the default only when it loaded without
// error, so a bad file never takes the place of the theme in use.
bool set_default_theme_from_json(std::string_view name, std::string_view json);
bool set_default_theme_from_file(std::string_view name, std::string_view file_name);
void set_default_theme_empty(std::string_view name);
// Loads the registered file of that name (else of the fallback name) under the requested
// name; `result` receives the fresh theme's last error.
bool set_default_theme_from_name(std::string_view name, error& result);

error get_theme_error();
std::shared_ptr<i_theme> get_default_theme();
std::shared_ptr<i_theme> make_custom_theme(std::string_view name);
std::shared_ptr<i_theme> make_custom_theme(std::string_view name, std::string_view json);

// Lookups in the given theme, or in the default theme when the pointer is null; 0 or empty
// when both are null. A given theme that lacks the value answers 0 or empty too.
unsigned long theme_color(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme = {});
std::int32_t theme_dimension(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme = {});
const std::string& theme_string(std::string_view control, std::string_view value,
                                std::shared_ptr<i_theme> theme = {});
font theme_font(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme = {});
const std::vector<std::uint8_t>& theme_image(std::string_view name, std::shared_ptr<i_theme> theme = {});

} // namespace lyr
