#pragma once

// A secret store in memory for tests that go through the settings store: records what the
// store hands over and lets a test see whether a password was kept or deleted.

#include "app/config_secret_store.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace tqtest
{

class MemorySecretStore : public lyr::config::secret_store
{
public:
    using Key = std::tuple<std::string, std::string, std::string>; // file, section, key

    result store(std::string_view file, std::string_view section, std::string_view key,
                 std::string_view secret) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_[Make(file, section, key)] = std::string(secret);
        return result::ok;
    }
    result lookup(std::string_view file, std::string_view section, std::string_view key,
                  std::string& secret) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = items_.find(Make(file, section, key));
        if (it == items_.end())
            return result::not_found;
        secret = it->second;
        return result::ok;
    }
    result clear(std::string_view file, std::string_view section, std::string_view key) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.erase(Make(file, section, key)) ? result::ok : result::not_found;
    }

    // Whether any file holds a secret for (section, key).
    bool Has(std::string_view section, std::string_view key) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [k, v] : items_)
            if (std::get<1>(k) == section && std::get<2>(k) == key)
                return true;
        return false;
    }

private:
    static Key Make(std::string_view file, std::string_view section, std::string_view key)
    {
        return {std::string(file), std::string(section), std::string(key)};
    }

    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
};

} // namespace tqtest
