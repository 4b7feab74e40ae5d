/*
 * Keeps the registered languages and the one active locale behind a single mutex, and answers text
 * lookups from the active one. set_locale_from_type() picks a record under the lock, loads its
 * file with the lock released, then takes the lock again to publish the result. In between there
 * is no active locale, so lookups give empty texts. A locale that failed to load is published too,
 * and get_locale_error() then tells why.
 */
#include "toolkit/locale.h"

#include "toolkit/locale_impl.h"

#include <algorithm>
#include <mutex>

namespace lyr
{

namespace
{

struct registry
{
    std::mutex mutex;
    std::vector<locale_params> locales;           // guarded by mutex
    size_t current = 0;                           // guarded by mutex
    locale_type fallback = locale_type::eng;      // guarded by mutex
    std::shared_ptr<i_locale> active;             // guarded by mutex
};

registry& reg()
{
    static registry instance;
    return instance;
}

const std::string kEmpty;

} // namespace

std::string_view str(locale_type type)
{
    switch (type)
    {
    case locale_type::eng: return "eng";
    case locale_type::kaz: return "kaz";
    case locale_type::rus: return "rus";
    }
    return "";
}

void set_app_locales(std::vector<locale_params> locales)
{
    std::lock_guard lock(reg().mutex);
    reg().locales = std::move(locales);
    reg().current = 0;
}

std::vector<locale_params> get_app_locales()
{
    // The copy is made under the lock, so the caller can walk it while another thread replaces the
    // list.
    std::lock_guard lock(reg().mutex);
    return reg().locales;
}

locale_type get_default_system_locale()
{
    return locale_type::eng;
}

void set_default_locale(locale_type type)
{
    std::lock_guard lock(reg().mutex);
    reg().fallback = type;
}

void set_current_app_locale(locale_type type)
{
    std::lock_guard lock(reg().mutex);
    const auto& list = reg().locales;
    const auto it = std::find_if(list.begin(), list.end(), [type](const auto& p) { return p.type_ == type; });
    if (it != list.end())
        reg().current = static_cast<size_t>(it - list.begin());
}

bool set_locale_from_type(locale_type type, error& result)
{
    locale_params chosen;
    bool found = false;
    {
        std::lock_guard lock(reg().mutex);
        for (const locale_type wanted : {type, reg().fallback})
        {
            const auto& list = reg().locales;
            const auto it =
                std::find_if(list.begin(), list.end(), [wanted](const auto& p) { return p.type_ == wanted; });
            if (it != list.end())
            {
                // Copied, since the list may be replaced once the lock is released, before the
                // file is read.
                chosen = *it;
                found = true;
                break;
            }
        }
        reg().active.reset();
    }
    // With neither type registered the locale keeps the requested type; "{}" has no "sections", so
    // `result` gets invalid_json and the call returns false.
    auto fresh = std::make_shared<locale_impl>(found ? chosen.type_ : type, chosen.name_);
    if (found)
        fresh->load_file(chosen.file_);
    else
        fresh->load_json("{}"); // nothing registered: an empty locale that reports why
    result = fresh->get_error();
    {
        std::lock_guard lock(reg().mutex);
        reg().active = fresh;
    }
    return result.type == error_type::ok;
}

std::shared_ptr<i_locale> get_locale()
{
    std::lock_guard lock(reg().mutex);
    return reg().active;
}

error get_locale_error()
{
    // get_locale() takes the mutex itself and std::mutex is not recursive, so it must not be
    // called with the lock held.
    if (auto active = get_locale())
        return active->get_error();
    return {};
}

const std::string& locale(std::string_view section, std::string_view key)
{
    auto active = get_locale();
    return active ? active->get(section, key) : kEmpty;
}

} // namespace lyr
