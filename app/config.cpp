/*
 * Forwards the free settings functions to one shared store. Each access copies the shared pointer
 * under g_front_mutex and uses the copy after unlocking, so a slow store call does not block the
 * others and a store replaced meanwhile lives until that call ends. Opening a store instead holds
 * the lock throughout, so callers wait for the new one.
 */
#include "app/config.h"

#include "app/config_impl_ini.h"

#include <mutex>

namespace lyr::config
{

namespace
{

// Declared in this order so that the store (whose destructor writes the file) goes
// before its mutex at process exit.
std::mutex g_front_mutex;
std::shared_ptr<i_config> g_instance; // guarded by g_front_mutex

std::shared_ptr<i_config> current()
{
    std::lock_guard lock(g_front_mutex);
    return g_instance;
}

} // namespace

bool use_ini_file(std::string_view path)
{
    std::lock_guard lock(g_front_mutex);
    // The old store must write its file before the new one reads it (same path on restart).
    g_instance.reset();
    auto store = std::make_shared<config_impl_ini>(path);
    // The store is installed even when this is false: with a missing file, reads give the callers'
    // defaults and values set later are written at the next save.
    const bool ok = store->get_error().type == error_type::ok;
    g_instance = std::move(store);
    return ok;
}

bool create_config(std::string_view path, std::string_view, int)
{
    return use_ini_file(path);
}

std::shared_ptr<i_config> instance()
{
    return current();
}

void release()
{
    // Declared outside the locked block so that, when this is the last reference, the destructor's
    // file write runs after the mutex is unlocked.
    std::shared_ptr<i_config> old;
    {
        std::lock_guard lock(g_front_mutex);
        old.swap(g_instance);
    }
}

bool save()
{
    // save_changes is not part of i_config, hence the cast; an empty pointer casts to null as
    // well.
    if (const auto store = std::dynamic_pointer_cast<config_impl_ini>(current()))
        return store->save_changes();
    return false;
}

lyr::error get_error()
{
    if (auto store = current())
        return store->get_error();
    return {};
}

int get_int(std::string_view section, std::string_view key, int default_value)
{
    if (auto store = current())
        return store->get_int(section, key, default_value);
    return -1;
}

void set_int(std::string_view section, std::string_view key, int value)
{
    if (auto store = current())
        store->set_int(section, key, value);
}

std::int64_t get_int64(std::string_view section, std::string_view key, std::int64_t default_value)
{
    if (auto store = current())
        return store->get_int64(section, key, default_value);
    return -1;
}

void set_int64(std::string_view section, std::string_view key, std::int64_t value)
{
    if (auto store = current())
        store->set_int64(section, key, value);
}

std::string get_string(std::string_view section, std::string_view key, std::string_view default_value)
{
    if (auto store = current())
        return store->get_string(section, key, default_value);
    return {};
}

void set_string(std::string_view section, std::string_view key, std::string_view value)
{
    if (auto store = current())
        store->set_string(section, key, value);
}

void delete_value(std::string_view section, std::string_view key)
{
    if (auto store = current())
        store->delete_value(section, key);
}

// Removes all entries of the section from the store, where delete_value removes one.
void delete_key(std::string_view section)
{
    if (auto store = current())
        store->delete_key(section);
}

} // namespace lyr::config
