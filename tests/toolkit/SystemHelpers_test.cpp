// Desktop and path helpers: xdg-open gets the address as one argument without a shell and
// does not hold the caller up; "~/" is expanded only at the start; the clipboard stubs.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "toolkit/clipboard_tools.h"
#include "toolkit/path_tools.h"
#include "toolkit/uri_tools.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

using namespace std::chrono_literals;

namespace
{

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(OpenUri, PassesTheAddressAsOneArgumentAndDoesNotWait)
{
    tqtest::TempDir dir;
    // The stand-in opener records its arguments, then waits until the test lets it go: the
    // call must have returned long before that.
    const std::string script = dir.file("xdg-open");
    tqtest::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + dir.file("args.tmp") + "\"\nmv \"" +
                                  dir.file("args.tmp") + "\" \"" + dir.file("args") + "\"\ni=0\nwhile [ ! -e \"" +
                                  dir.file("go") + "\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\ntouch \"" +
                                  dir.file("done") + "\"\n");
    ::chmod(script.c_str(), 0755);
    ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");

    ASSERT_TRUE(lyr::open_uri("http://a b;c"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("done"))) << "returned before the opener ended";
    ASSERT_TRUE(tqtest::WaitUntil([&] { return std::filesystem::exists(dir.file("args")); }, 30s));
    EXPECT_EQ(tqtest::ReadFile(dir.file("args")), "1\nhttp://a b;c\n");
    tqtest::WriteFile(dir.file("go"), "");
    EXPECT_TRUE(tqtest::WaitUntil([&] { return std::filesystem::exists(dir.file("done")); }, 30s));

    // Shell text stays text.
    std::filesystem::remove(dir.file("args"));
    std::filesystem::remove(dir.file("done"));
    ASSERT_TRUE(lyr::open_uri("x$(touch " + dir.file("owned") + ")`id`"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return std::filesystem::exists(dir.file("args")); }, 30s));
    EXPECT_EQ(tqtest::ReadFile(dir.file("args")), "1\nx$(touch " + dir.file("owned") + ")`id`\n");
    // The opener is done before its folder goes away with the test.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return std::filesystem::exists(dir.file("done")); }, 30s));
    EXPECT_FALSE(std::filesystem::exists(dir.file("owned")));
}

TEST(OpenUri, FalseWithoutAnOpener)
{
    tqtest::TempDir dir;
    ScopedEnv path("PATH", dir.path());
    EXPECT_FALSE(lyr::open_uri("http://example.invalid/"));
}

TEST(RealPath, ExpandsALeadingTildeOnly)
{
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string home = entry->pw_dir;
    {
        ScopedEnv env("HOME", "/somewhere/else"); // the password database counts, not HOME
        EXPECT_EQ(lyr::real_path("~/.tqclient/res"), home + "/.tqclient/res");
        EXPECT_EQ(lyr::real_path("~/"), home + "/");
        EXPECT_EQ(lyr::real_path("/data/backup~/x"), "/data/backup~/x") << "only a leading ~/ is the home folder";
        EXPECT_EQ(lyr::real_path("~"), "~");
        EXPECT_EQ(lyr::real_path("~user/x"), "~user/x");
        EXPECT_EQ(lyr::real_path(""), "");
    }
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(lyr::real_path("~/.tqclient"), "~/.tqclient");
}

// Without a reachable display the clipboard holds nothing and putting text is a quiet no-op;
// the taskbar calls do nothing anywhere. DISPLAY points at a socket that cannot exist, so the
// test neither depends on nor overwrites the clipboard of a display the developer uses.
TEST(Clipboard, UnreachableDisplayHoldsNothing)
{
    ScopedEnv display("DISPLAY", "/nonexistent/tq-no-display:0");
    lyr::system_context context;
    lyr::clipboard_put("text", context);
    lyr::hide_taskbar_icon(context);
    lyr::show_taskbar_icon(context);
    EXPECT_FALSE(lyr::is_text_in_clipboard(context));
    EXPECT_EQ(lyr::clipboard_get_text(context), "");
}
