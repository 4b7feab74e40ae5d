#pragma once

// The locale registry: the registered languages, the position for cycling, the fallback
// language and the one current locale. Filled on the main thread at start-up before any
// window exists and unchanged afterwards, so it has no lock.

#include "toolkit/locale.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

struct locale_params
{
    locale_type type = locale_type::eng;
    std::string name;
    std::string file;
    std::int32_t tag = 0;
};

void set_app_locales(const std::vector<locale_params>& locales);
const std::vector<locale_params>& get_app_locales();
// The record of that type, else of the fallback type, else an empty record of type 0.
locale_params get_app_locale(locale_type type);
void set_current_app_locale(locale_type type);
// Moves the cycle one step and returns that language; 40 (English) with none registered.
locale_type get_next_app_locale();
void set_default_locale(locale_type type);
// Always English.
locale_type get_default_system_locale();

// Each loads a fresh locale; it becomes current only when it loaded without error, so a bad
// file never takes the place of the locale in use.
bool set_locale_from_json(locale_type type, std::string_view name, std::string_view json);
bool set_locale_from_file(locale_type type, std::string_view name, std::string_view file_name);
void set_locale_empty(locale_type type, std::string_view name);
// Loads the registered file of that type (else of the fallback type) under the found
// record's type and name; `result` receives the fresh locale's last error.
bool set_locale_from_type(locale_type type, error& result);

error get_locale_error();
std::shared_ptr<i_locale> get_locale();
void set_locale_value(std::string_view section, std::string_view key, std::string_view text);
// The current locale's text, or an empty text when there is no current locale.
const std::string& locale(std::string_view section, std::string_view key);

} // namespace lyr
