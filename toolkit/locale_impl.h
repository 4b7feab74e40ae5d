#pragma once

#include "toolkit/locale.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace lyr
{

// A language loaded from its JSON file: {"sections": [{"type": "<section>", "<key>": "<text>", ...}]}.
// Loaded on one thread, then read from the UI thread.
class locale_impl : public i_locale
{
public:
    locale_impl(locale_type type, std::string_view name);

    std::string get_name() const override;
    locale_type get_type() const override;
    const std::string& get(std::string_view section, std::string_view key) const override;
    void set(std::string_view section, std::string_view key, std::string_view text) override;
    bool load_file(std::string_view file_name) override;
    bool load_json(std::string_view text) override;
    error get_error() const override;

private:
    locale_type type_;
    std::string name_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> texts_;
    error error_;
};

} // namespace lyr
