#pragma once

#include "toolkit/error.h"
#include "toolkit/locale_type.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

// A loaded user-interface language: texts by (section, key).
class i_locale
{
public:
    // The name the locale was created under ("English", "Русский", "Қазақ").
    virtual std::string get_name() const = 0;
    virtual locale_type get_type() const = 0;
    // The text, or an empty text when the pair is not present. The reference stays valid
    // while the locale lives and the entry is not replaced.
    virtual const std::string& get(std::string_view section, std::string_view key) const = 0;
    virtual void set(std::string_view section, std::string_view key, std::string_view text) = 0;
    virtual bool load_file(std::string_view file_name) = 0;
    virtual bool load_json(std::string_view text) = 0;
    virtual error get_error() const = 0;
    virtual ~i_locale() = default;
};

// A registered language.
struct locale_params
{
    locale_type type_ = locale_type::eng;
    std::string name_;
    std::string file_;
    int reserved_ = 0;
};

// The registry of languages. Called from start-up and the UI thread.
void set_app_locales(std::vector<locale_params> locales);
std::vector<locale_params> get_app_locales();
locale_type get_default_system_locale();
void set_default_locale(locale_type type);
void set_current_app_locale(locale_type type);
// Loads the registered file of the type (or of the fallback type when the type is not
// registered) as the new current locale; `result` receives its last error.
bool set_locale_from_type(locale_type type, error& result);
std::shared_ptr<i_locale> get_locale();
error get_locale_error();
// The current locale's text, or an empty text when there is no locale.
const std::string& locale(std::string_view section, std::string_view key);

} // namespace lyr
