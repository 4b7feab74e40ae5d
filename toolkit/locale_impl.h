#pragma once

#include "toolkit/locale.h"

#include <map>
#include <string>
#include <utility>

namespace lyr
{

// A language read from JSON: {"sections": [{"type": "<section>", "<key>": "<text>", ...}]}.
// Loading adds to what is held.
class locale_impl : public i_locale
{
public:
    locale_impl(locale_type type, std::string_view name);

    locale_type get_type() const override;
    std::string get_name() const override;
    void set(std::string_view section, std::string_view key, std::string_view text) override;
    const std::string& get(std::string_view section, std::string_view key) const override;
    bool load_json(std::string_view text) override;
    bool load_file(std::string_view file_name) override;
    void load_locale(const i_locale& other) override;
    error get_error() const override;

private:
    locale_type type_;
    std::string name_;
    std::map<std::pair<std::string, std::string>, std::string> texts_;
    const std::string empty_text_;
    error error_;
};

} // namespace lyr
