#pragma once

#include "app/config.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace lyr::config
{

class secret_store;

// The INI settings store: every value in memory, the file read when the store is made and
// written (only when something changed) when it is destroyed. Every operation, the final
// write included, runs under mutex_, so any thread may use it.
//
// Every value comes back as it was set, byte for byte: one the plain "key = value" line cannot
// carry (blanks at its ends, a ";", a line break or other control byte, a leading quote) is
// written between double quotes with backslash escapes, and read back only from exactly that
// form, so a value written before quoting existed reads as it always did. A section or key
// the file cannot hold (empty, "=", ";", "]" in a section, a leading "[", blanks at its ends,
// a line break) is refused with a logged error and never written.
class config_impl_ini : public i_config
{
public:
    // One entry of the file.
    struct value
    {
        static constexpr int kind_text = 0;
        static constexpr int kind_integer = 1;
        static constexpr int kind_comment = 3; // the last comment line of a section (key "")

        int kind_ = kind_text;
        std::int64_t number_ = 0;
        std::string text_;
        std::string comment_;
    };

    explicit config_impl_ini(std::string_view path);
    // With a given secret store (tests hand in their own; null keeps passwords in memory).
    config_impl_ini(std::string_view path, std::shared_ptr<secret_store> secrets);
    ~config_impl_ini() override;
    config_impl_ini(const config_impl_ini&) = delete;
    config_impl_ini& operator=(const config_impl_ini&) = delete;

    int get_int(std::string_view section, std::string_view key, int default_value) override;
    void set_int(std::string_view section, std::string_view key, int value) override;
    std::int64_t get_int64(std::string_view section, std::string_view key, std::int64_t default_value) override;
    void set_int64(std::string_view section, std::string_view key, std::int64_t value) override;
    std::string get_string(std::string_view section, std::string_view key, std::string_view default_value) override;
    void set_string(std::string_view section, std::string_view key, std::string_view value) override;
    void delete_value(std::string_view section, std::string_view key) override;
    // Removes the whole section.
    void delete_key(std::string_view section) override;
    error get_error() override;

    bool load_values();
    bool save_values();
    // Writes the file when something changed since it was read or last written; true when
    // the file then holds every change.
    bool save_changes();

    // The keys whose values are passwords and never go into the file.
    static bool is_password_key(std::string_view section, std::string_view key);

    const std::string& path() const { return path_; }

private:
    using entry_key = std::pair<std::string, std::string>;

    bool load_values_locked();
    bool save_values_locked();
    void store_password_locked(std::string_view section, std::string_view key, std::string_view secret);

    const std::string path_;
    const std::shared_ptr<secret_store> secrets_;

    std::mutex mutex_;
    std::map<entry_key, value> entries_; // guarded by mutex_
    error error_;                        // guarded by mutex_
    bool changed_ = false;               // guarded by mutex_
    // Passwords the secret store could not take; kept for this run only.
    std::map<entry_key, std::string> memory_passwords_; // guarded by mutex_
    // Passwords found in the file while no secret store took them: they stay in the file (as
    // entries) until a store holds them or the user removes them.
    std::set<entry_key> clear_passwords_; // guarded by mutex_
    bool warned_clear_password_ = false;  // guarded by mutex_
};

} // namespace lyr::config
