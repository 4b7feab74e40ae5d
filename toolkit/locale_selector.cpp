/*
 * Holds the registered languages, the cycling position and the current locale in one static
 * registry. Each loading call builds a fresh locale, loads it and passes it to install_locale(),
 * which replaces the current one only if there was no error. Lookups and set_locale_value() go to
 * whichever locale is current; before the first is installed, lookups give an empty text.
 */
#include "toolkit/locale_selector.h"

#include "toolkit/locale_impl.h"

#include <algorithm>

namespace lyr
{

namespace
{

struct locale_registry
{
    std::vector<locale_params> locales;
    std::size_t locale_pos = 0;
    locale_type default_locale = locale_type::eng;
    std::shared_ptr<i_locale> current;
    const std::string empty_text;
};

locale_registry& locale_reg()
{
    static locale_registry instance;
    return instance;
}

// The fresh locale becomes current only when it loaded cleanly.
bool install_locale(const std::shared_ptr<locale_impl>& fresh)
{
    if (fresh->get_error().type != error_type::ok)
        return false;
    // Anyone still holding an earlier get_locale() result keeps the old locale alive.
    locale_reg().current = fresh;
    return true;
}

} // namespace

void set_app_locales(const std::vector<locale_params>& locales)
{
    locale_reg().locales = locales;
}

const std::vector<locale_params>& get_app_locales()
{
    return locale_reg().locales;
}

locale_params get_app_locale(locale_type type)
{
    const auto& list = locale_reg().locales;
    for (const locale_type wanted : {type, locale_reg().default_locale})
    {
        const auto it = std::find_if(list.begin(), list.end(), [wanted](const auto& p) { return p.type == wanted; });
        if (it != list.end())
            return *it;
    }
    return {static_cast<locale_type>(0), {}, {}, 0};
}

void set_current_app_locale(locale_type type)
{
    const auto& list = locale_reg().locales;
    const auto it = std::find_if(list.begin(), list.end(), [type](const auto& p) { return p.type == type; });
    if (it != list.end())
        locale_reg().locale_pos = static_cast<std::size_t>(it - list.begin());
}

locale_type get_next_app_locale()
{
    auto& r = locale_reg();
    if (r.locales.empty())
        return locale_type::eng;
    // Wraps at the end: with three languages, position 1 gives 3 > 3, false, so 2, and position 2
    // gives 4 > 3, so 0. It also brings back a position left past the end when set_app_locales(),
    // which does not reset it, registers a shorter list.
    r.locale_pos = r.locale_pos + 2 > r.locales.size() ? 0 : r.locale_pos + 1;
    return r.locales[r.locale_pos].type;
}

void set_default_locale(locale_type type)
{
    locale_reg().default_locale = type;
}

locale_type get_default_system_locale()
{
    return locale_type::eng;
}

bool set_locale_from_json(locale_type type, std::string_view name, std::string_view json)
{
    auto fresh = std::make_shared<locale_impl>(type, name);
    fresh->load_json(json);
    return install_locale(fresh);
}

bool set_locale_from_file(locale_type type, std::string_view name, std::string_view file_name)
{
    auto fresh = std::make_shared<locale_impl>(type, name);
    fresh->load_file(file_name);
    return install_locale(fresh);
}

void set_locale_empty(locale_type type, std::string_view name)
{
    locale_reg().current = std::make_shared<locale_impl>(type, name);
}

bool set_locale_from_type(locale_type type, error& result)
{
    const locale_params found = get_app_locale(type);
    auto fresh = std::make_shared<locale_impl>(found.type, found.name);
    fresh->load_file(found.file);
    // Handed out before install_locale() decides, so the caller learns the reason even when the
    // fresh locale is dropped.
    result = fresh->get_error();
    return install_locale(fresh);
}

error get_locale_error()
{
    // Tells of the current locale only; a load that install_locale() turned down leaves no trace
    // here.
    return locale_reg().current ? locale_reg().current->get_error() : error();
}

std::shared_ptr<i_locale> get_locale()
{
    return locale_reg().current;
}

void set_locale_value(std::string_view section, std::string_view key, std::string_view text)
{
    // Without a current locale the text is dropped. With one, the shared object itself changes, so
    // everyone holding it sees the new text.
    if (locale_reg().current)
        locale_reg().current->set(section, key, text);
}

const std::string& locale(std::string_view section, std::string_view key)
{
    return locale_reg().current ? locale_reg().current->get(section, key) : locale_reg().empty_text;
}

} // namespace lyr
