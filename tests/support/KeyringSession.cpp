#include "tests/support/KeyringSession.h"

#include "tests/support/Wait.h"

#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;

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
    ok_ = Start();
}

bool KeyringSession::Start()
{
    const std::map<std::string, std::optional<std::string>> home = {
        {"HOME", dir_.path()},
        {"XDG_DATA_HOME", dir_.path() + "/data"},
        {"XDG_CONFIG_HOME", dir_.path() + "/config"},
        {"XDG_RUNTIME_DIR", dir_.path()},
        {"DISPLAY", std::nullopt},
    };
    Subprocess::Options bus;
    bus.env = home;
    bus.stdout_path = dir_.file("bus.address");
    bus.stderr_path = dir_.file("bus.log");
    bus_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus);
    if (!WaitUntil([&] { return ReadFile(dir_.file("bus.address")).find('\n') != std::string::npos; }, 20s))
    {
        failure_ = "the session bus did not start: " + ReadFile(dir_.file("bus.log"));
        return false;
    }
    address_ = ReadFile(dir_.file("bus.address"));
    address_.erase(address_.find('\n'));

    Subprocess::Options keyring;
    keyring.env = home;
    keyring.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    keyring.stdin_text = "test-keyring-password";
    keyring.stdout_path = dir_.file("keyring.out");
    keyring.stderr_path = dir_.file("keyring.log");
    keyring_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, keyring);
    const bool serving = WaitUntil(
        [&] {
            const auto reply = RunOnBus({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                         "string:org.freedesktop.secrets"});
            return reply && reply->find("boolean true") != std::string::npos;
        },
        20s);
    if (!serving)
    {
        failure_ = "the keyring did not come up on the bus: " + ReadFile(dir_.file("keyring.log"));
        return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    return true;
}

std::optional<std::string> KeyringSession::RunOnBus(const std::vector<std::string>& argv)
{
    static int run = 0;
    const std::string out = dir_.file("run" + std::to_string(++run) + ".out");
    Subprocess::Options options;
    options.env["DBUS_SESSION_BUS_ADDRESS"] = address_;
    options.env["DISPLAY"] = std::nullopt;
    options.stdout_path = out;
    Subprocess command(argv, options);
    const int code = command.ExitCode(20s);
    std::string text = ReadFile(out);
    std::filesystem::remove(out);
    if (code != 0)
        return std::nullopt;
    return text;
}

std::optional<std::string> KeyringSession::Lookup(const std::string& file, const std::string& section,
                                                  const std::string& key)
{
    return RunOnBus({"secret-tool", "lookup", "file", file, "section", section, "key", key});
}

} // namespace tqtest
