/*
 * Holds the process-wide list of known themes and the default theme, and answers colour and size
 * lookups for controls. All of that state sits in one registry behind a mutex. Lookups use the
 * theme passed in, else the default one, else give 0. The mutex covers the registry only, not the
 * contents of a theme handed out.
 */
#include "toolkit/theme.h"

#include "toolkit/theme_impl.h"

#include <algorithm>
#include <mutex>

namespace lyr
{

namespace
{

struct registry
{
    std::mutex mutex;
    std::vector<theme_params> themes;       // guarded by mutex
    size_t current = 0;                     // guarded by mutex
    std::shared_ptr<i_theme> default_theme; // guarded by mutex
};

registry& reg()
{
    // Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
    // other statics start.
    static registry instance;
    return instance;
}

} // namespace

void set_app_themes(std::vector<theme_params> themes)
{
    std::lock_guard lock(reg().mutex);
    reg().themes = std::move(themes);
    reg().current = 0;
}

std::vector<theme_params> get_app_themes()
{
    std::lock_guard lock(reg().mutex);
    return reg().themes;
}

void set_current_app_theme(std::string_view name)
{
    std::lock_guard lock(reg().mutex);
    const auto& list = reg().themes;
    const auto it = std::find_if(list.begin(), list.end(), [name](const auto& p) { return p.name_ == name; });
    if (it != list.end())
        reg().current = static_cast<size_t>(it - list.begin());
}

bool set_default_theme_from_name(std::string_view name, error& result)
{
    theme_params chosen;
    bool found = false;
    {
        std::lock_guard lock(reg().mutex);
        // The wanted name goes first, the built-in default name second. The entry is copied out so
        // that the file is read without holding the mutex.
        for (const std::string_view wanted : {name, default_theme_name})
        {
            const auto& list = reg().themes;
            const auto it =
                std::find_if(list.begin(), list.end(), [wanted](const auto& p) { return p.name_ == wanted; });
            if (it != list.end())
            {
                chosen = *it;
                found = true;
                break;
            }
        }
    }
    // With neither name listed, "{}" lacks "controls", so loading reports invalid_json and the
    // result is false. The new theme becomes the default even then, with whatever it could load.
    auto fresh = std::make_shared<theme_impl>(found ? chosen.name_ : std::string(name));
    if (found)
        fresh->load_file(chosen.file_);
    else
        fresh->load_json("{}");
    result = fresh->get_error();
    {
        std::lock_guard lock(reg().mutex);
        reg().default_theme = fresh;
    }
    return result.type == error_type::ok;
}

std::shared_ptr<i_theme> get_default_theme()
{
    std::lock_guard lock(reg().mutex);
    return reg().default_theme;
}

error get_theme_error()
{
    if (auto theme = get_default_theme())
        return theme->get_error();
    return {};
}

std::int32_t theme_color(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme)
{
    if (!theme)
        theme = get_default_theme();
    return theme ? theme->get_color(control, value) : 0;
}

std::int32_t theme_dimension(std::string_view control, std::string_view value, std::shared_ptr<i_theme> theme)
{
    if (!theme)
        theme = get_default_theme();
    return theme ? theme->get_dimension(control, value) : 0;
}

} // namespace lyr
