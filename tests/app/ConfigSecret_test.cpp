// Passwords in the desktop's secret store, against a real session bus and keyring daemon,
// a missing bus and a bus that never answers. Each case runs this program again as a child
// (the ConfigSecretChild cases) in the environment it needs, so that the D-Bus library's
// process-wide state never leaks between cases.

#include "app/config.h"
#include "app/config_impl_ini.h"
#include "app/config_secret_store.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

using namespace std::chrono_literals;

namespace
{

const char* ChildMode()
{
    return std::getenv("TQ_SECRET_CHILD");
}

std::string ChildFile()
{
    const char* file = std::getenv("TQ_SECRET_FILE");
    return file != nullptr ? file : "";
}

std::string Self()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

const std::string kSettings = "[Connection]\nAddress = srv:8778\n\n[Credentials]\nLogin = ann\nPassword = s3cret\n";

} // namespace

// ---- the child side --------------------------------------------------------------------------
// Registered only in a child started by the cases below (TQ_SECRET_CHILD names which), so an
// ordinary run neither lists nor skips them. Each child writes what it saw to TQ_SECRET_RESULT
// at its end; the parent asserts on that file, so a child that did not run cannot pass.

namespace
{

void WriteResult(const std::string& text)
{
    const char* file = std::getenv("TQ_SECRET_RESULT");
    ASSERT_NE(file, nullptr);
    tqtest::WriteFile(file, text);
}

void MoveToKeyringChild()
{
    const auto path = ChildFile();
    lyr::config::use_ini_file(path);
    const std::string password = lyr::config::get_string("Credentials", "Password", "");
    lyr::config::set_string("Connection", "ProxyPass", "proxy-pw");
    lyr::config::release();
    const std::string file = tqtest::ReadFile(path);

    // A fresh store finds both in the keyring, not in the file.
    lyr::config::use_ini_file(path);
    const std::string again = lyr::config::get_string("Credentials", "Password", "");
    const std::string proxy = lyr::config::get_string("Connection", "ProxyPass", "");
    lyr::config::delete_value("Connection", "ProxyPass");
    const std::string deleted = lyr::config::get_string("Connection", "ProxyPass", "gone");
    lyr::config::release();
    WriteResult("password=" + password + "\nfile=" + file + "\nagain=" + again + "\nproxy=" + proxy +
                "\ndeleted=" + deleted + "\n");
}

void MemoryOnlyChild()
{
    const auto path = ChildFile();
    std::string password;
    std::string proxy;
    {
        // A short wait so a bus that never answers costs this child half a second.
        lyr::config::config_impl_ini store(path, lyr::config::secret_store::make_desktop(500ms));
        password = store.get_string("Credentials", "Password", "");
        store.set_string("Connection", "ProxyPass", "proxy-pw");
        proxy = store.get_string("Connection", "ProxyPass", "");
    }
    WriteResult("password=" + password + "\nproxy=" + proxy + "\nfile=" + tqtest::ReadFile(path) + "\n");
}

class ChildCase : public testing::Test
{
public:
    explicit ChildCase(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

private:
    void (*body_)();
};

const bool kChildRegistered = [] {
    if (ChildMode() == nullptr)
        return false;
    const std::string mode = ChildMode();
    void (*body)() = mode == "keyring" ? MoveToKeyringChild : mode == "memory" ? MemoryOnlyChild : nullptr;
    if (body == nullptr)
        return false;
    testing::RegisterTest("ConfigSecretChild", mode == "keyring" ? "MoveToKeyring" : "MemoryOnly", nullptr,
                          nullptr, __FILE__, __LINE__, [body]() -> testing::Test* { return new ChildCase(body); });
    return true;
}();

const std::string kFileWithoutSecrets = "[Connection]\nAddress = srv:8778\n\n[Credentials]\nLogin = ann\n";

} // namespace

// ---- the parent side -------------------------------------------------------------------------

TEST(ConfigSecret, ClearPasswordMovesIntoARealKeyring)
{
    tqtest::TempDir dir;
    const auto settings = dir.file("tqclient.conf");
    tqtest::WriteFile(settings, kSettings);

    // A private home so the daemon makes its own login keyring, unlocked with a throw-away password.
    const std::string script = R"(
set -u
gnome-keyring-daemon --foreground --unlock --components=secrets < "$TQ_DIR/pw" > "$TQ_DIR/daemon.log" 2>&1 &
daemon=$!
i=0
while [ $i -lt 400 ]; do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    break
  fi
  i=$((i+1)); sleep 0.05
done
TQ_SECRET_CHILD=keyring "$TQ_SELF" --gtest_filter=ConfigSecretChild.MoveToKeyring > "$TQ_DIR/child.log" 2>&1
rc=$?
secret-tool lookup file "$TQ_SECRET_FILE" section Credentials key Password > "$TQ_DIR/lookup.out" 2>&1
kill $daemon 2>/dev/null
wait $daemon 2>/dev/null
exit $rc
)";
    tqtest::WriteFile(dir.file("run.sh"), script);
    tqtest::WriteFile(dir.file("pw"), "test-keyring-password");

    tqtest::Subprocess::Options options;
    options.env = {{"HOME", dir.path()},
                   {"XDG_DATA_HOME", dir.path() + "/data"},
                   {"XDG_CONFIG_HOME", dir.path() + "/config"},
                   {"XDG_RUNTIME_DIR", dir.path()},
                   {"DISPLAY", std::nullopt},
                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                   {"TQ_DIR", dir.path()},
                   {"TQ_SELF", Self()},
                   {"TQ_SECRET_FILE", settings},
                   {"TQ_SECRET_RESULT", dir.file("result")}};
    options.stderr_path = dir.file("session.log");
    tqtest::Subprocess session({"dbus-run-session", "--", "sh", dir.file("run.sh")}, options);
    const int code = session.ExitCode(120s);
    EXPECT_EQ(code, 0) << tqtest::ReadFile(dir.file("child.log")) << tqtest::ReadFile(dir.file("daemon.log"))
                       << tqtest::ReadFile(dir.file("session.log"));
    EXPECT_EQ(tqtest::ReadFile(dir.file("result")), "password=s3cret\nfile=" + kFileWithoutSecrets +
                                                      "\nagain=s3cret\nproxy=proxy-pw\ndeleted=gone\n")
        << tqtest::ReadFile(dir.file("child.log"));
    EXPECT_EQ(tqtest::ReadFile(dir.file("lookup.out")), "s3cret");
    EXPECT_EQ(tqtest::ReadFile(settings).find("s3cret"), std::string::npos);
}

namespace
{

int RunMemoryChild(const tqtest::TempDir& dir, std::map<std::string, std::optional<std::string>> env)
{
    const auto settings = dir.file("tqclient.conf");
    tqtest::WriteFile(settings, kSettings);
    tqtest::Subprocess::Options options;
    options.env = std::move(env);
    options.env["TQ_SECRET_CHILD"] = "memory";
    options.env["TQ_SECRET_FILE"] = settings;
    options.env["TQ_SECRET_RESULT"] = dir.file("result");
    options.env["DISPLAY"] = std::nullopt; // no bus may be started for the display either
    options.stdout_path = dir.file("child.log");
    tqtest::Subprocess child({Self(), "--gtest_filter=ConfigSecretChild.MemoryOnly"}, options);
    // Generous: the point is that it ends at all, not how fast.
    const int code = child.ExitCode(60s);
    EXPECT_EQ(code, 0) << tqtest::ReadFile(dir.file("child.log"));
    // The password the file held stays there, untouched; the new proxy password stays in
    // memory and never reaches the file.
    EXPECT_EQ(tqtest::ReadFile(dir.file("result")), "password=s3cret\nproxy=proxy-pw\nfile=" + kSettings + "\n")
        << tqtest::ReadFile(dir.file("child.log"));
    return code;
}

} // namespace

TEST(ConfigSecret, NoBusKeepsPasswordsInMemoryWithoutBlocking)
{
    {
        tqtest::TempDir dir; // a bus address that leads nowhere
        RunMemoryChild(dir, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus")}});
    }
    {
        tqtest::TempDir dir; // no bus address at all
        RunMemoryChild(dir, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", dir.path()}});
    }
}

TEST(ConfigSecret, BusThatNeverAnswersDoesNotHangTheStore)
{
    tqtest::TempDir dir;
    // A socket that accepts connections into its backlog and never says a word.
    const auto socket_path = dir.file("silent-bus");
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fd, 16), 0);

    RunMemoryChild(dir, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path}});
    close(fd);
}
