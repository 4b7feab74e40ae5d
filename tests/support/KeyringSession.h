#pragma once

// The desktop's secret store for a test program whose own settings store keeps passwords:
// one PrivateKeyring for the whole program, with the program's DBUS_SESSION_BUS_ADDRESS
// pointed at it, so the settings store under test talks to it as to a user's keyring and
// `secret-tool` reads back from outside what was stored.
//
// Started before the first secret is touched: the D-Bus library keeps its session connection
// for the life of the process. The daemons end with the program. The test's thread calls
// everything here.

#include "tests/support/PrivateKeyring.h"

#include <optional>
#include <string>

namespace tqtest
{

class KeyringSession
{
public:
    // Started on first use.
    static KeyringSession& Shared();

    bool ok() const { return keyring_.ok(); }
    // Why it did not start (empty when it did).
    std::string failure() const;

    // The secret the settings store keeps for (settings file, section, key), as secret-tool
    // finds it; nothing when there is none.
    std::optional<std::string> Lookup(const std::string& file, const std::string& section, const std::string& key);

private:
    KeyringSession();

    PrivateKeyring keyring_;
};

} // namespace tqtest
