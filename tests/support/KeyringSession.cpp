/*
 * Creates the shared keyring session on first use, steers this process to its private bus and
 * reads secrets back through it.
 */
#include "tests/support/KeyringSession.h"

#include <cstdlib>

namespace tqtest
{

KeyringSession& KeyringSession::Shared()
{
    // Destroyed at exit, which ends both daemons.
    static KeyringSession session;
    return session;
}

KeyringSession::KeyringSession()
{
    // The final 1 replaces an inherited address; without a working keyring that address stays.
    if (keyring_.ok())
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring_.BusAddress().c_str(), 1);
}

std::string KeyringSession::failure() const
{
    return keyring_.ok() ? std::string() : "no Secret Service came up on the private session bus";
}

std::optional<std::string> KeyringSession::Lookup(const std::string& file, const std::string& section,
                                                  const std::string& key)
{
    std::string secret = keyring_.Lookup({{"file", file}, {"section", section}, {"key", key}});
    // A secret stored as empty text therefore reads as absent.
    if (secret.empty())
        return std::nullopt;
    return secret;
}

} // namespace tqtest
