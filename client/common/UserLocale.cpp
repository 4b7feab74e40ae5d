/*
 * Reads the user's saved language number from the settings store and hands it on as the toolkit's
 * locale type.
 */
#include "client/common/UserLocale.h"

#include "app/config.h"
#include "toolkit/locale_selector.h"

namespace Client
{

lyr::locale_type StoredLocale()
{
    return static_cast<lyr::locale_type>(
        lyr::config::get_int("User", "Locale", static_cast<int>(lyr::get_default_system_locale())));
}

} // namespace Client
