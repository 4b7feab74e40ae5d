#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace lyr::config
{

// Where the settings store keeps passwords: one item per (settings file, section, key).
// Called under the settings store's mutex, from whichever thread uses the store.
class secret_store
{
public:
    enum class result
    {
        ok,
        not_found,
        unavailable, // no bus, no service, locked, refused or too slow: keep the value in memory
    };

    virtual result store(std::string_view file, std::string_view section, std::string_view key,
                         std::string_view secret) = 0;
    virtual result lookup(std::string_view file, std::string_view section, std::string_view key,
                          std::string& secret) = 0;
    virtual result clear(std::string_view file, std::string_view section, std::string_view key) = 0;
    virtual ~secret_store() = default;

    // The desktop's Secret Service through libsecret. Each call waits at most `timeout`;
    // after a timeout (or when no session bus can be found at all) the service counts as
    // unreachable for the rest of the run and every call answers `unavailable` at once.
    static std::shared_ptr<secret_store> make_desktop(std::chrono::milliseconds timeout = kDefaultTimeout);

    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};
};

} // namespace lyr::config
