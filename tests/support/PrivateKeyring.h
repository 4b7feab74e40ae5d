#pragma once

// A desktop secret store of its own for programs under test: a private session bus with
// gnome-keyring's Secret Service on it, its login keyring unlocked with a throw-away
// password and kept under the object's folder. Hand Env() to a child and its libsecret calls
// land here, never in the tester's keyring. Both daemons die with the object.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tqtest
{

class PrivateKeyring
{
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // True once org.freedesktop.secrets answers on the bus.
    bool ok() const { return ok_; }
    // "unix:path=...", what DBUS_SESSION_BUS_ADDRESS takes.
    const std::string& BusAddress() const { return bus_address_; }
    std::map<std::string, std::optional<std::string>> Env() const;
    // What `secret-tool lookup` finds for the attributes ("section", "Credentials", ...); empty
    // when nothing.
    std::string Lookup(const std::map<std::string, std::string>& attributes) const;

private:
    TempDir dir_;
    std::string bus_address_;
    std::unique_ptr<Subprocess> bus_;
    std::unique_ptr<Subprocess> keyring_;
    bool ok_ = false;
};

} // namespace tqtest
