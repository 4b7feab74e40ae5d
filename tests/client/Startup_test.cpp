// What the program settles before and around its main window: the theme pictures follow the
// resources folder, the per-account folder is private to its owner, the program's own path
// is read whole, and a window the window manager restores knows it is no longer minimised.

#include "client/MainFrame.h"
#include "tests/client/ClientFixture.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;

namespace client_startup
{

namespace
{

class Startup : public clienttest::ClientFixture
{
};

TEST_F(Startup, ThemePicturesFollowTheResourcesFolder)
{
    // The theme files name the folder of a default installation; the pictures are taken from
    // the resources folder in use, for whichever theme is chosen.
    const std::string resources = tqtest::ResourcesDir();
    EXPECT_EQ(lyr::theme_string("image", "path"), resources + "/images/dark");
    lyr::error error;
    lyr::set_default_theme_from_name("light", error);
    ASSERT_EQ(error.type, lyr::error_type::ok) << error.str();
    EXPECT_EQ(lyr::theme_string("image", "path"), resources + "/images/light");
    lyr::set_default_theme_from_name("dark", error);

    // A file that cannot be loaded is refused, and the theme in use stays.
    lyr::config::set_string("User", "Theme", "dark");
    EXPECT_FALSE(Client::LoadLanguagesAndThemes(dir_.path() + "/nowhere"));
    EXPECT_EQ(lyr::theme_string("image", "path"), resources + "/images/dark");
    ASSERT_TRUE(Client::LoadLanguagesAndThemes(resources));
}

TEST_F(Startup, AccountFolderIsPrivateAndFollowsTheAccount)
{
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home != nullptr ? old_home : "";
    ::setenv("HOME", dir_.path().c_str(), 1);
    lyr::config::set_string("Connection", "Address", "srv.example:8778");
    lyr::config::set_string("Credentials", "Login", "ann");

    const std::string first = Client::GetStoragePath();
    EXPECT_EQ(first.rfind(dir_.path() + "/.tqclient/", 0), 0u) << first;
    EXPECT_EQ(first.back(), '/');
    EXPECT_EQ(Client::GetStoragePath(), first);
    for (const auto& folder : {dir_.path() + "/.tqclient", first})
    {
        struct stat st{};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    lyr::config::set_string("Credentials", "Login", "bob");
    const std::string second = Client::GetStoragePath();
    EXPECT_NE(second, first);
    EXPECT_TRUE(std::filesystem::is_directory(second));

    if (old_home != nullptr)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST_F(Startup, OwnPathIsReadWhole)
{
    const std::string path = Client::get_path();
    EXPECT_EQ(path, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(path.find('\0'), std::string::npos);
}

TEST_F(Startup, AWindowTheManagerRestoresIsNoLongerMinimised)
{
    auto w = OpenFocused(400, 300);
    const xcb_window_t id = w->context().wnd;
    ASSERT_TRUE(RunOnEventThread(w, [&] { w->minimize(); }));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Mapped(id); }, 10s));
    EXPECT_EQ(OnEventThread<int>(w, [&] { return static_cast<int>(w->state()); }), 1);

    // Restored by the window manager (as a taskbar or pager does), not by the program: the
    // manager maps it again and drops _NET_WM_STATE_HIDDEN; it never sets _FOCUSED.
    Do(w, {"windowactivate", "--sync", std::to_string(id)});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Mapped(id); }, 10s));
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return OnEventThread<int>(w, [&] { return static_cast<int>(w->state()); }) == 0; }, 10s));
}

} // namespace

} // namespace client_startup
