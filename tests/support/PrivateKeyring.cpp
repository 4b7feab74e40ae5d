/*
 * Runs a bus daemon and then a keyring daemon as child processes, and waits for each before going
 * on: first for the bus's socket file, then for the secrets name to gain an owner. Env() gives the
 * keyring, the queries and the program under test the same bus and folders, so they all meet
 * there.
 */
#include "tests/support/PrivateKeyring.h"

#include "tests/support/Wait.h"

#include <filesystem>

using namespace std::chrono_literals;

namespace tqtest
{

PrivateKeyring::PrivateKeyring()
{
    bus_address_ = "unix:path=" + dir_.file("bus");
    std::filesystem::create_directories(dir_.file("home"));
    Subprocess::Options bus;
    bus.env = {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"DISPLAY", std::nullopt}};
    bus.stderr_path = dir_.file("bus.log");
    // Without forking, the daemon stays the very process that bus_ holds, so resetting bus_ ends
    // it.
    bus_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
        bus);
    // On a timeout ok_ stays false and keyring_ stays null.
    if (!WaitUntil([&] { return std::filesystem::exists(dir_.file("bus")); }, 20s))
        return;

    Subprocess::Options keyring;
    keyring.env = Env();
    // With --unlock the daemon reads the login keyring's password from its standard input.
    keyring.stdin_text = "throw-away-keyring-password";
    keyring.stdout_path = dir_.file("keyring.out");
    keyring.stderr_path = dir_.file("keyring.log");
    keyring_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, keyring);

    Subprocess::Options ask;
    ask.env = Env();
    ask.stdout_path = dir_.file("owner");
    ok_ = WaitUntil(
        [&] {
            Subprocess query({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.secrets"},
                             ask);
            // dbus-send also exits with 0 when the answer is "boolean false", so the printed reply
            // has to be checked too.
            return query.ExitCode(10s) == 0 && ReadFile(dir_.file("owner")).find("boolean true") != std::string::npos;
        },
        30s);
}

PrivateKeyring::~PrivateKeyring()
{
    // The keyring goes first, while the bus it is connected to still runs.
    keyring_.reset();
    bus_.reset();
}

std::map<std::string, std::optional<std::string>> PrivateKeyring::Env() const
{
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_address_},
            {"HOME", dir_.file("home")},
            {"XDG_DATA_HOME", dir_.file("home/data")},
            {"XDG_CONFIG_HOME", dir_.file("home/config")},
            {"XDG_RUNTIME_DIR", dir_.path()}};
}

std::string PrivateKeyring::Lookup(const std::map<std::string, std::string>& attributes) const
{
    std::vector<std::string> argv{"secret-tool", "lookup"};
    for (const auto& [name, value] : attributes)
    {
        // {"section": "Credentials"} becomes `secret-tool lookup section Credentials`.
        argv.push_back(name);
        argv.push_back(value);
    }
    Subprocess::Options options;
    options.env = Env();
    options.stdout_path = dir_.file("lookup.out");
    Subprocess lookup(argv, options);
    if (lookup.ExitCode(20s) != 0)
        return {};
    return ReadFile(dir_.file("lookup.out"));
}

} // namespace tqtest
