#pragma once

// The desktop's secret store for tests whose settings keep passwords: a private session bus
// with gnome-keyring's Secret Service on it, its login keyring made in a throw-away home and
// unlocked with a throw-away password. The test program's own DBUS_SESSION_BUS_ADDRESS points
// at it, so the settings store of the program under test talks to it as to a user's keyring,
// and `secret-tool` reads back from outside what was stored.
//
// One per test program and started before the first secret is touched: the D-Bus library
// keeps its session connection for the life of the process. The daemons end with the program.
// The test's thread calls everything here.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <optional>
#include <string>

namespace tqtest
{

class KeyringSession
{
public:
    // Started on first use.
    static KeyringSession& Shared();

    bool ok() const { return ok_; }
    // Why it did not start (empty when it did).
    const std::string& failure() const { return failure_; }

    // The secret the settings store keeps for (settings file, section, key), as secret-tool
    // finds it; nothing when there is none.
    std::optional<std::string> Lookup(const std::string& file, const std::string& section, const std::string& key);

private:
    KeyringSession();
    bool Start();
    // Runs a short command on the private bus; its standard output, or nothing when it failed.
    std::optional<std::string> RunOnBus(const std::vector<std::string>& argv);

    TempDir dir_;
    std::string address_;
    std::unique_ptr<Subprocess> bus_;
    std::unique_ptr<Subprocess> keyring_;
    bool ok_ = false;
    std::string failure_;
};

} // namespace tqtest
