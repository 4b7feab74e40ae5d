/*
 * Keeps one process-wide registry and answers style lookups from it. Loading by name picks a
 * registered record, fills a fresh theme_impl from its file and hands it to install_theme, which
 * swaps the shared default only if no error was recorded. The theme_* lookups read the theme they
 * are given, else that default. Themes, fallback name and images folder must therefore be set
 * before a load by name, which reads them once.
 */
#include "toolkit/theme_selector.h"

#include "toolkit/theme_impl.h"

#include <algorithm>

namespace lyr
{

namespace
{

struct theme_registry
{
    std::vector<theme_params> themes;
    // An index into themes that set_app_themes leaves as it was, so it can lie past the end of a
    // shorter new list until get_next_app_theme wraps it.
    std::size_t theme_pos = 0;
    std::string default_theme = "dark";
    std::string images_folder;
    std::shared_ptr<i_theme> theme;
    // theme_string returns a reference, so with no theme at all it needs an empty string that
    // outlives the call.
    const std::string empty_text;
    const std::vector<std::uint8_t> empty_image;
};

theme_registry& theme_reg()
{
    static theme_registry instance;
    return instance;
}

// The fresh theme becomes the default only when it loaded cleanly.
bool install_theme(const std::shared_ptr<theme_impl>& fresh)
{
    if (fresh->get_error().type != error_type::ok)
        return false;
    theme_reg().theme = fresh;
    return true;
}

} // namespace

void set_app_themes(const std::vector<theme_params>& themes)
{
    theme_reg().themes = themes;
}

const std::vector<theme_params>& get_app_themes()
{
    return theme_reg().themes;
}

void set_app_images_folder(std::string_view folder)
{
    theme_reg().images_folder = std::string(folder);
}

theme_params get_app_theme(std::string_view name)
{
    const auto& list = theme_reg().themes;
    // The requested name is tried first, then the fallback: with only "dark" registered, asking
    // for "blue" gives the "dark" record. Of duplicate names the first wins.
    for (const std::string_view wanted : {name, std::string_view(theme_reg().default_theme)})
    {
        const auto it = std::find_if(list.begin(), list.end(), [wanted](const auto& p) { return p.name == wanted; });
        if (it != list.end())
            return *it;
    }
    return {};
}

void set_current_app_theme(std::string_view name)
{
    const auto& list = theme_reg().themes;
    const auto it = std::find_if(list.begin(), list.end(), [name](const auto& p) { return p.name == name; });
    // An unknown name leaves the position alone; there is no fallback here.
    if (it != list.end())
        theme_reg().theme_pos = static_cast<std::size_t>(it - list.begin());
}

std::string get_next_app_theme()
{
    auto& r = theme_reg();
    if (r.themes.empty())
        return {};
    // With three themes, position 1 goes to 2 (3 > 3 is false) and 2 goes to 0 (4 > 3). A position
    // left past the end also returns to 0.
    r.theme_pos = r.theme_pos + 2 > r.themes.size() ? 0 : r.theme_pos + 1;
    return r.themes[r.theme_pos].name;
}

void set_default_theme(std::string_view name)
{
    // Changes only the name get_app_theme falls back to; the theme in use stays.
    theme_reg().default_theme = std::string(name);
}

bool set_default_theme_from_json(std::string_view name, std::string_view json)
{
    auto fresh = std::make_shared<theme_impl>(name);
    fresh->load_json(json);
    return install_theme(fresh);
}

bool set_default_theme_from_file(std::string_view name, std::string_view file_name)
{
    auto fresh = std::make_shared<theme_impl>(name);
    fresh->load_file(file_name);
    return install_theme(fresh);
}

void set_default_theme_empty(std::string_view name)
{
    theme_reg().theme = std::make_shared<theme_impl>(name);
}

bool set_default_theme_from_name(std::string_view name, error& result)
{
    const theme_params found = get_app_theme(name);
    auto fresh = std::make_shared<theme_impl>(name);
    fresh->load_file(found.file);
    // Copied out before the install, since a refused theme is dropped and get_theme_error keeps
    // reporting on the one in use.
    result = fresh->get_error();
    // Done after the load so that it replaces a path from the file. The folder follows the record
    // found, not the name asked for: "blue" falling back to "dark" under "/res" gives "/res/dark".
    if (!theme_reg().images_folder.empty() && !found.name.empty())
        fresh->set_string("image", "path", theme_reg().images_folder + "/" + found.name);
    return install_theme(fresh);
}

error get_theme_error()
{
    return theme_reg().theme ? theme_reg().theme->get_error() : error();
}

std::shared_ptr<i_theme> get_default_theme()
{
    return theme_reg().theme;
}

std::shared_ptr<i_theme> make_custom_theme(std::string_view name)
{
    return std::make_shared<theme_impl>(name);
}

std::shared_ptr<i_theme> make_custom_theme(std::string_view name, std::string_view json)
{
    auto theme = std::make_shared<theme_impl>(name);
    theme->load_json(json);
    // Returned even when the JSON failed to load; the caller has to ask get_error.
    return theme;
}

unsigned long theme_color(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme)
{
    if (!theme)
        theme = theme_reg().theme;
    return theme ? theme->get_color(control, value) : 0;
}

std::int32_t theme_dimension(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme)
{
    if (!theme)
        theme = theme_reg().theme;
    return theme ? theme->get_dimension(control, value) : 0;
}

const std::string& theme_string(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme)
{
    if (!theme)
        theme = theme_reg().theme;
    // The reference may point into the theme, and this function's share of it ends on return, so
    // it must not be kept past the theme's life, such as across a change of default.
    return theme ? theme->get_string(control, value) : theme_reg().empty_text;
}

font theme_font(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme)
{
    if (!theme)
        theme = theme_reg().theme;
    return theme ? theme->get_font(control, value) : font{};
}

const std::vector<std::uint8_t>& theme_image(std::string_view name, std::shared_ptr<i_theme> theme)
{
    if (!theme)
        theme = theme_reg().theme;
    return theme ? theme->get_image(name) : theme_reg().empty_image;
}

} // namespace lyr
