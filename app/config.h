#pragma once

#include "toolkit/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lyr
{

// A store of named settings: (section, key) -> integer or text, the caller's default
// given at every read.
class i_config
{
public:
    virtual int get_int(std::string_view section, std::string_view key, int default_value) = 0;
    virtual void set_int(std::string_view section, std::string_view key, int value) = 0;
    virtual std::int64_t get_int64(std::string_view section, std::string_view key, std::int64_t default_value) = 0;
    virtual void set_int64(std::string_view section, std::string_view key, std::int64_t value) = 0;
    virtual std::string get_string(std::string_view section, std::string_view key, std::string_view default_value) = 0;
    virtual void set_string(std::string_view section, std::string_view key, std::string_view value) = 0;
    virtual void delete_value(std::string_view section, std::string_view key) = 0;
    virtual void delete_key(std::string_view section) = 0;
    virtual error get_error() = 0;
    virtual ~i_config() = default;
};

// The process-wide settings store. Any thread may call these; each operation is atomic,
// but two calls are two separate answers. Passwords ([Credentials] Password,
// [Connection] ProxyPass, [User] RegPass) go through the same calls and live in the
// desktop's secret store, never in the file.
namespace config
{

// Writes the current store's file (when changed), then opens `path` ("~/" expanded) and
// reads it. True when the new file was read without error. Calling it again on the same
// path is how the file is made current before the program starts a new copy of itself.
bool use_ini_file(std::string_view path);
// The same as use_ini_file(path); the other arguments are not used.
bool create_config(std::string_view path, std::string_view unused_text, int unused_number);

// The current store (empty before use_ini_file).
std::shared_ptr<i_config> instance();
// Writes the current store's file when changed and drops it (tests and shutdown).
void release();
// Writes the current store's file now when something changed, as its release would, and
// keeps the store. For a value that must outlive a program ended without warning (a
// log-out's SIGTERM, a crash), which writes nothing at its end. True when the file holds
// every change; false with no store open or when the write failed (get_error says why).
bool save();

lyr::error get_error();

// With no store open: get_int / get_int64 give -1, get_string an empty text, writes do nothing.
int get_int(std::string_view section, std::string_view key, int default_value);
void set_int(std::string_view section, std::string_view key, int value);
std::int64_t get_int64(std::string_view section, std::string_view key, std::int64_t default_value);
void set_int64(std::string_view section, std::string_view key, std::int64_t value);
std::string get_string(std::string_view section, std::string_view key, std::string_view default_value);
void set_string(std::string_view section, std::string_view key, std::string_view value);
void delete_value(std::string_view section, std::string_view key);
void delete_key(std::string_view section);

} // namespace config
} // namespace lyr
