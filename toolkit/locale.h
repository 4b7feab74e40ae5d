#pragma once

#include "toolkit/error.h"
#include "toolkit/locale_type.h"

#include <string>
#include <string_view>

namespace lyr
{

// A user-interface language: texts by (section, value name). Loaded on the main thread at
// start-up and unchanged afterwards, so any thread may read it.
class i_locale
{
public:
    virtual locale_type get_type() const = 0;
    // The name the locale was created under ("English", "Русский", "Қазақ").
    virtual std::string get_name() const = 0;
    virtual void set(std::string_view section, std::string_view key, std::string_view text) = 0;
    // The text, or an empty text when the pair is not present. The reference stays valid
    // while the locale lives and the entry is not replaced.
    virtual const std::string& get(std::string_view section, std::string_view key) const = 0;
    virtual bool load_json(std::string_view text) = 0;
    virtual bool load_file(std::string_view file_name) = 0;
    // Replaces the text table with a copy of the other locale's.
    virtual void load_locale(const i_locale& other) = 0;
    virtual error get_error() const = 0;
    virtual ~i_locale() = default;
};

} // namespace lyr
