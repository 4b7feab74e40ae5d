// Installing the resources folder with scripts/install-resources: a first installation
// copies everything, a later one refreshes only what the project changed, and what the
// user added or edited survives.

#include "tests/support/ResourceFiles.h"
#include "tests/support/Subprocess.h"
#include "toolkit/locale.h"
#include "toolkit/theme.h"

#include <gtest/gtest.h>

namespace
{

using namespace std::chrono_literals;

class InstallResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        src_ = dir_.file("built");
        dest_ = dir_.file("home/.tqclient/res");
        Put(src_ + "/en_locale.json", "english 1");
        Put(src_ + "/images/dark/MainToolbar/call.png", "call 1");
        Put(src_ + "/sounds/Call In.wav", "ring 1");  // a name with a blank
    }

    static void Put(const std::string& path, const std::string& content)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        tqtest::WriteFile(path, content);
    }

    int Install(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {tqtest::SourceDir() + "/scripts/install-resources"};
        argv.insert(argv.end(), args.begin(), args.end());
        tqtest::Subprocess::Options options;
        options.stderr_path = dir_.file("stderr");
        tqtest::Subprocess child(argv, options);
        return child.ExitCode(60s);
    }
    int Install() { return Install({src_, dest_}); }

    std::string Installed(const std::string& name) { return tqtest::ReadFile(dest_ + "/" + name); }

    tqtest::TempDir dir_;
    std::string src_;
    std::string dest_;
};

TEST_F(InstallResources, RefreshesWhatTheProjectChangedAndKeepsWhatTheUserDid)
{
    ASSERT_EQ(Install(), 0) << tqtest::ReadFile(dir_.file("stderr"));
    EXPECT_EQ(Installed("en_locale.json"), "english 1");
    EXPECT_EQ(Installed("images/dark/MainToolbar/call.png"), "call 1");
    EXPECT_EQ(Installed("sounds/Call In.wav"), "ring 1");

    // The user adds a file and edits two shipped ones; the project changes nothing.
    Put(dest_ + "/my_locale.json", "mine");
    Put(dest_ + "/en_locale.json", "my wording");
    Put(dest_ + "/sounds/Call In.wav", "my ring");
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(Installed("my_locale.json"), "mine");
    EXPECT_EQ(Installed("en_locale.json"), "my wording");
    EXPECT_EQ(Installed("sounds/Call In.wav"), "my ring");

    // A newer version changes the locale and a picture and adds a sound; the user deleted a picture.
    Put(src_ + "/en_locale.json", "english 2 with new keys");
    Put(src_ + "/images/dark/MainToolbar/call.png", "call 2");
    Put(src_ + "/sounds/Dial.wav", "dial 1");
    std::filesystem::remove(dest_ + "/images/dark/MainToolbar/call.png");
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(Installed("en_locale.json"), "english 2 with new keys");
    EXPECT_EQ(Installed("images/dark/MainToolbar/call.png"), "call 2");
    EXPECT_EQ(Installed("sounds/Dial.wav"), "dial 1");
    EXPECT_EQ(Installed("sounds/Call In.wav"), "my ring") << "unchanged by the project, so the user's edit stays";
    EXPECT_EQ(Installed("my_locale.json"), "mine");

    // A shipped file that went missing comes back even when the project did not change it.
    std::filesystem::remove(dest_ + "/sounds/Dial.wav");
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(Installed("sounds/Dial.wav"), "dial 1");
}

TEST_F(InstallResources, AFolderFromTheOldOneTimeCopyIsBroughtUpToDate)
{
    // Earlier versions copied the folder once and recorded nothing: its files are stale copies.
    Put(dest_ + "/en_locale.json", "english 0");
    Put(dest_ + "/dark.json", "a theme of the user's");
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(Installed("en_locale.json"), "english 1");
    EXPECT_EQ(Installed("dark.json"), "a theme of the user's");
}

TEST_F(InstallResources, RefusesWrongArguments)
{
    EXPECT_EQ(Install({}), 2);
    EXPECT_EQ(Install({dir_.file("no such folder"), dest_}), 2);
    EXPECT_FALSE(std::filesystem::exists(dest_));
}

TEST_F(InstallResources, TheInstalledBuildLoadsInTheToolkit)
{
    ASSERT_EQ(Install({tqtest::ResourcesDir(), dest_}), 0) << tqtest::ReadFile(dir_.file("stderr"));
    lyr::set_app_locales({{lyr::locale_type::kaz, "Қазақ", dest_ + "/kk_locale.json", 0}});
    lyr::error error;
    ASSERT_TRUE(lyr::set_locale_from_type(lyr::locale_type::kaz, error)) << error.str();
    EXPECT_EQ(lyr::locale("button", "cancel"), "Бас тарту");
    lyr::set_app_themes({{"light", dest_ + "/light.json", 0}});
    ASSERT_TRUE(lyr::set_default_theme_from_name("light", error)) << error.str();
    EXPECT_FALSE(lyr::get_default_theme()->get_image("window_close").empty());
    EXPECT_TRUE(std::filesystem::exists(dest_ + "/images/light/MainToolbar/call.png"));
    EXPECT_TRUE(std::filesystem::exists(dest_ + "/sounds/CallIn.wav"));
}

} // namespace
