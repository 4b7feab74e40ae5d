// The settings window of the real program signed in to the conferencing test server, opened from
// the main window's menu and driven with real keys and clicks: the account section shows the
// signed-in account, an accepted OK sends one account update that the server applies, the new
// password lands in the desktop's secret store, and a name the server refuses brings the
// window back on the account section. What happened is read from the server's records, the
// keyring and the program's log.

#include "app/SrvUsrCode.h"
#include "proto/CmdUserUpdateRequest.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_settings_app
{

namespace
{

// The settings window (700 x 500) docked in the middle of the main window.
constexpr int kDialogW = 700, kDialogH = 500;
// Its account section, window coordinates of the settings window.
constexpr int kAnchorX = 300, kAnchorY = 107;

class SettingsApp : public ::testing::Test
{
protected:
    explicit SettingsApp(bool keyring = true) : rig_{Options(keyring)} {}

    static tqtest::AppRig::Options Options(bool keyring)
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.keyring = keyring;
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        rig_.Server().AddAccount(alice_);
        rig_.Server().AddAccount(bob_);
    }
    void TearDown() override
    {
        const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                   Common::SrvUsrCode(address_, alice_.login);
        boost::interprocess::shared_memory_object::remove(marker.c_str());
    }

    // Alice's program signed in; its server session.
    std::size_t Start(tqtest::AppRig::Client*& app)
    {
        tqtest::Settings settings = rig_.SignIn(alice_);
        settings["MainFrame"]["HideToTray"] = "0";
        address_ = settings["Connection"]["Address"];
        app = &rig_.Start("alice", settings);
        EXPECT_NE(app->Window(), 0u) << app->Log();
        std::optional<std::size_t> session;
        EXPECT_TRUE(rig_.Server().WaitFor([&] { return (session = rig_.Server().SessionOf(alice_.id)).has_value(); }))
            << app->Log();
        EXPECT_TRUE(app->WaitForLog("Logon success")) << app->Log();
        return session.value_or(0);
    }

    // The menu's settings entry, unfolded, and its item of `section` (camera 0 .. record 6).
    void OpenSection(tqtest::AppRig::Client& app, int section)
    {
        const xcb_window_t w = app.Window();
        ASSERT_TRUE(rig_.Click(w, 1200 - 26, 56));
        std::this_thread::sleep_for(300ms); // the popup is drawn by the event thread after the click
        ASSERT_TRUE(rig_.Key(w, "Home"));
        // The menu opens folded each time: "settings" unfolds camera .. record under it.
        ASSERT_TRUE(rig_.Key(w, "Return"));
        for (int i = 0; i <= section; ++i)
            ASSERT_TRUE(rig_.Key(w, "Down"));
        ASSERT_TRUE(rig_.Key(w, "Return"));
        const std::string opened = "MainFrame :: OpenSettings, section: " + std::to_string(section);
        const auto count = [&] {
            std::size_t n = 0;
            const std::string log = app.Log();
            for (auto at = log.find(opened); at != std::string::npos; at = log.find(opened, at + 1))
                ++n;
            return n;
        };
        const std::size_t before = opened_[section];
        ASSERT_TRUE(tqtest::WaitUntil([&] { return count() > before; }, 20s)) << app.Log();
        opened_[section] = count();
        std::this_thread::sleep_for(500ms); // drawn by the event thread after the log line
    }
    void OpenAccount(tqtest::AppRig::Client& app) { OpenSection(app, 3); }

    std::vector<Proto::USER_UPDATE_REQUEST::Command> Updates(std::size_t session)
    {
        std::vector<Proto::USER_UPDATE_REQUEST::Command> out;
        for (const auto& text : rig_.Server().Received(session, CommandType::UserUpdateRequest))
        {
            Proto::USER_UPDATE_REQUEST::Command c;
            EXPECT_TRUE(c.Parse(text));
            out.push_back(c);
        }
        return out;
    }
    std::string StoredPassword(tqtest::AppRig::Client& app)
    {
        return rig_.Keyring()->Lookup(
            {{"file", app.SettingsPath()}, {"section", "Credentials"}, {"key", "Password"}});
    }

    // In the open account section: the name input (focused on opening) takes `name`.
    void TypeName(xcb_window_t w, const std::string& name)
    {
        ASSERT_TRUE(rig_.Key(w, "ctrl+a"));
        ASSERT_TRUE(rig_.Type(w, name));
    }
    // In the open account section: the anchor unfolds the inputs, the password and its
    // confirmation take `password`.
    void TypePassword(xcb_window_t w, const std::string& password)
    {
        ASSERT_TRUE(rig_.ClickDocked(w, kDialogW, kDialogH, kAnchorX, kAnchorY));
        for (const int y : {177, 212}) // the password input, its confirmation
        {
            ASSERT_TRUE(rig_.ClickDocked(w, kDialogW, kDialogH, 550, y));
            ASSERT_TRUE(rig_.Key(w, "ctrl+a"));
            ASSERT_TRUE(rig_.Type(w, password));
        }
    }
    // The program has handled `n` answers to account updates.
    bool WaitForAnswers(tqtest::AppRig::Client& app, std::size_t n)
    {
        return tqtest::WaitUntil(
            [&] {
                std::size_t seen = 0;
                const std::string log = app.Log();
                const std::string line = "MainFrame :: Account update answered";
                for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                    ++seen;
                return seen >= n;
            },
            20s);
    }

    tqtest::AppRig rig_;
    tqtest::TestAccount alice_{"alice", "s3cret-pw", 101, "Alice"};
    tqtest::TestAccount bob_{"bob", "b0b-pw", 202, "Bob"};
    std::string address_;
    std::map<int, std::size_t> opened_; // per section, the openings seen in the log
};

// A new name alone goes out with the login and password the program signed in with; the server
// applies it.
TEST_F(SettingsApp, ANewNameIsSentWithTheCurrentCredentialsAndTheServerAppliesIt)
{
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Start(app);
    ASSERT_FALSE(HasFailure());
    const xcb_window_t w = app->Window();

    OpenAccount(*app);
    EXPECT_FALSE(rig_.Screenshot(w, "settings-account.png").empty());
    // The name input has the focus: its text is replaced and Enter accepts.
    ASSERT_TRUE(rig_.Key(w, "ctrl+a"));
    ASSERT_TRUE(rig_.Type(w, "Alice Liddell"));
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::UserUpdateRequest)) << app->Log();
    const auto updates = Updates(session);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].action, Proto::USER_UPDATE_REQUEST::Action::ChangeOwnAccount);
    EXPECT_EQ(updates[0].id, alice_.id);
    EXPECT_EQ(updates[0].name, "Alice Liddell");
    EXPECT_EQ(updates[0].login, "alice");
    EXPECT_EQ(updates[0].password, "s3cret-pw");
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return rig_.Server().Account(alice_.id)->name == "Alice Liddell"; }));
    EXPECT_EQ(rig_.Server().Account(alice_.id)->password, "s3cret-pw");
}

// A new password typed twice goes out with the name and login as they stand, the server takes
// it, and the program keeps it in the secret store (never in the settings file) for the next
// sign-in.
TEST_F(SettingsApp, ANewPasswordTypedTwiceIsSentAndKeptInTheSecretStore)
{
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Start(app);
    ASSERT_FALSE(HasFailure());
    const xcb_window_t w = app->Window();

    // The anchor unfolds the inputs; the confirmation repeats the password.
    OpenAccount(*app);
    ASSERT_TRUE(rig_.ClickDocked(w, kDialogW, kDialogH, kAnchorX, kAnchorY));
    ASSERT_TRUE(rig_.ClickDocked(w, kDialogW, kDialogH, 550, 177)); // the password input
    ASSERT_TRUE(rig_.Key(w, "ctrl+a"));
    ASSERT_TRUE(rig_.Type(w, "n3w-Pass"));
    ASSERT_TRUE(rig_.ClickDocked(w, kDialogW, kDialogH, 550, 212)); // its confirmation
    ASSERT_TRUE(rig_.Key(w, "ctrl+a"));
    ASSERT_TRUE(rig_.Type(w, "n3w-Pass"));
    EXPECT_FALSE(rig_.Screenshot(w, "settings-account-password.png").empty());
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::UserUpdateRequest)) << app->Log();
    const auto updates = Updates(session);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].name, "Alice");
    EXPECT_EQ(updates[0].login, "alice");
    EXPECT_EQ(updates[0].password, "n3w-Pass");
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return rig_.Server().Account(alice_.id)->password == "n3w-Pass"; }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return StoredPassword(*app) == "n3w-Pass"; }, 20s)) << app->Log();

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app->ExitCode(60s), 0) << app->Log();
    EXPECT_EQ(app->Setting("Credentials", "Login"), "alice");
    EXPECT_EQ(app->Setting("Credentials", "Password"), "") << "the password was written in clear";
}

// A name another account has: the server refuses it, the program says so and, once that box is
// closed, opens the account section again; the server's record is unchanged.
TEST_F(SettingsApp, ANameTheServerRefusesReopensTheAccountSection)
{
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Start(app);
    ASSERT_FALSE(HasFailure());
    const xcb_window_t w = app->Window();

    OpenAccount(*app);
    ASSERT_TRUE(rig_.Key(w, "ctrl+a"));
    ASSERT_TRUE(rig_.Type(w, "Bob"));
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(rig_.Server().WaitForSent(session, CommandType::UserUpdateResponse)) << app->Log();
    std::this_thread::sleep_for(1s); // the box is drawn by the event thread
    EXPECT_FALSE(rig_.Screenshot(w, "settings-duplicate-name.png").empty());
    ASSERT_TRUE(rig_.Key(w, "Return")); // closes the box
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            const std::string log = app->Log();
            const auto first = log.find("MainFrame :: OpenSettings, section: 3");
            return first != std::string::npos &&
                   log.find("MainFrame :: OpenSettings, section: 3", first + 1) != std::string::npos;
        },
        20s))
        << app->Log();
    EXPECT_EQ(rig_.Server().Account(alice_.id)->name, "Alice");
    EXPECT_EQ(Updates(session).size(), 1u);
}

// Two changes in one session: the second request carries what the server accepted from the
// first as current (a name or password sent from before the first would undo it), the second
// OK signs in again for neither, and the secret store ends with the password now in force.
class SettingsAppTwoChanges : public SettingsApp, public ::testing::WithParamInterface<bool>
{
};

TEST_P(SettingsAppTwoChanges, TheSecondChangeCarriesWhatTheServerTookFromTheFirst)
{
    const bool nameFirst = GetParam();
    tqtest::AppRig::Client* app = nullptr;
    const std::size_t session = Start(app);
    ASSERT_FALSE(HasFailure());
    const xcb_window_t w = app->Window();

    const auto change = [&](bool name) {
        OpenAccount(*app);
        if (name)
            TypeName(w, "Alice Liddell");
        else
            TypePassword(w, "n3w-Pass");
        ASSERT_TRUE(rig_.Key(w, "Return"));
    };
    change(nameFirst);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitForAnswers(*app, 1)) << app->Log();
    change(!nameFirst);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitForAnswers(*app, 2)) << app->Log();

    const auto updates = Updates(session);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].name, "Alice Liddell");
    EXPECT_EQ(updates[1].login, "alice");
    EXPECT_EQ(updates[1].password, "n3w-Pass");
    const auto account = rig_.Server().Account(alice_.id);
    EXPECT_EQ(account->name, "Alice Liddell");
    EXPECT_EQ(account->password, "n3w-Pass");
    EXPECT_EQ(StoredPassword(*app), "n3w-Pass");
    // The session goes on: nothing the second OK compared differed from what it signed in with.
    EXPECT_EQ(rig_.Server().SessionOf(alice_.id), session);
    EXPECT_EQ(app->Log().find("Sign-in settings changed"), std::string::npos) << app->Log();
}

INSTANTIATE_TEST_SUITE_P(Orders, SettingsAppTwoChanges, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "NameThenPassword" : "PasswordThenName";
                         });

// The connection section's two buttons run the main window's tests against the server: the
// speed test over a link of its own, whose rates are stored; the connectivity check asks for
// the media addresses again and probes them.
TEST_F(SettingsApp, TheConnectionSectionsButtonsRunTheSpeedTestAndTheConnectivityCheckAgainstTheServer)
{
    tqtest::AppRig::Client* app = nullptr;
    // Fixed limits: signing in runs no speed test of its own.
    tqtest::Settings settings = rig_.SignIn(alice_);
    settings["MainFrame"]["HideToTray"] = "0";
    settings["User"]["AutoDetermineNetSpeed"] = "0";
    settings["User"]["MaxInputBitrate"] = "7";
    settings["User"]["MaxOutputBitrate"] = "3";
    address_ = settings["Connection"]["Address"];
    app = &rig_.Start("alice", settings);
    const xcb_window_t w = app->Window();
    ASSERT_NE(w, 0u) << app->Log();
    std::optional<std::size_t> found;
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return (found = rig_.Server().SessionOf(alice_.id)).has_value(); }));
    const std::size_t session = *found;
    ASSERT_TRUE(app->WaitForLog("Logon success")) << app->Log();
    // Signing in checks the connectivity once, silently.
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::RequestMediaAddresses)) << app->Log();
    const auto speedLinks = [&] {
        std::size_t n = 0;
        for (std::size_t c = 0; c < rig_.Server().ConnectionCount(); ++c)
            if (rig_.Server().Channel(c) == tqtest::ChannelKind::SpeedTest)
                ++n;
        return n;
    };
    EXPECT_EQ(speedLinks(), 0u);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Server().ProbesAnswered() > 0; }, 20s));
    const std::uint64_t probes = rig_.Server().ProbesAnswered();

    OpenSection(*app, 4);
    EXPECT_FALSE(rig_.Screenshot(w, "settings-connection.png").empty());
    ASSERT_TRUE(rig_.ClickDocked(w, kDialogW, kDialogH, 610, 377)); // determine the speed
    ASSERT_TRUE(tqtest::WaitUntil([&] { return speedLinks() == 1; }, 20s)) << app->Log();
    ASSERT_TRUE(rig_.ClickDocked(w, kDialogW, kDialogH, 610, 412)); // check the connectivity
    ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::RequestMediaAddresses, 2)) << app->Log();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Server().ProbesAnswered() > probes; }, 20s)) << app->Log();
    // The report names the server's silent address: the second check's outcome, as logged
    // when the box shows it (its text is read in the main window's own tests).
    const std::string report =
        "Connectivity checked, UDP passed, silent: 127.0.0.1:" + std::to_string(rig_.Server().SilentPort());
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            const std::string log = app->Log();
            const auto first = log.find(report);
            return first != std::string::npos && log.find(report, first + 1) != std::string::npos;
        },
        20s))
        << app->Log();
    // The speed test's rates replace the fixed ones.
    ASSERT_TRUE(app->WaitForLog("SpeedTestCompleted")) << app->Log();
    std::this_thread::sleep_for(1s); // the report box is drawn by the event thread
    EXPECT_FALSE(rig_.Screenshot(w, "settings-connectivity.png").empty());

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app->ExitCode(60s), 0) << app->Log();
    const int input = std::atoi(app->Setting("User", "MaxInputBitrate").c_str());
    const int output = std::atoi(app->Setting("User", "MaxOutputBitrate").c_str());
    EXPECT_GT(input, 7);
    EXPECT_GT(output, 3);
}

// A minimal desktop with no secret store: the password the user put in the settings file stays
// there. A second start, which only hands over to the running program, leaves the file as it
// found it and names the program that clears a stale marker; a settings window confirmed with
// nothing changed keeps the password, the TLS link (the file names no Secure) and the language
// (the file names none); the next start signs in by itself.
class SettingsWithoutKeyring : public SettingsApp
{
protected:
    SettingsWithoutKeyring() : SettingsApp(false) {}
};

TEST_F(SettingsWithoutKeyring, NothingTheUserChoseIsRewrittenByAStartOrAnUnchangedOk)
{
    tqtest::Settings settings = rig_.SignIn(alice_);
    settings["MainFrame"]["HideToTray"] = "0";
    // No Secure and no language of the user's: both keys read as missing.
    settings["Connection"]["Secure"] = "";
    settings["User"]["Locale"] = "";
    address_ = settings["Connection"]["Address"];
    auto& app = rig_.Start("alice", settings);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    std::optional<std::size_t> first;
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return (first = rig_.Server().SessionOf(alice_.id)).has_value(); }))
        << app.Log();
    EXPECT_TRUE(rig_.Server().Secure(*first));
    ASSERT_TRUE(app.WaitForLog("Logon success")) << app.Log();
    const std::string original = tqtest::ReadFile(app.SettingsPath());
    ASSERT_NE(original.find("Password = s3cret-pw"), std::string::npos) << original;
    struct stat before{};
    ASSERT_EQ(::stat(app.SettingsPath().c_str(), &before), 0);

    // A second start hands over and ends; the file is not written again.
    auto& second = rig_.Start("second", {}, {"/config", app.SettingsPath()}, false);
    EXPECT_EQ(second.ExitCode(60s), 0) << second.Log();
    EXPECT_NE(second.Log().find("run tqclient /reset"), std::string::npos) << second.Log();
    struct stat after{};
    ASSERT_EQ(::stat(app.SettingsPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the second start wrote the settings file";
    EXPECT_EQ(tqtest::ReadFile(app.SettingsPath()), original);

    // The settings window, its connection section shown, confirmed with nothing changed.
    OpenSection(app, 4);
    EXPECT_FALSE(rig_.Screenshot(w, "settings-connection-no-keyring.png").empty());
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(app.WaitForLog("SettingsDialog :: OK, settings saved")) << app.Log();
    rig_.Peer().SendDeleteRequest(w);
    ASSERT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(app.Log().find("MainFrame :: Sign-in settings changed"), std::string::npos) << app.Log();
    EXPECT_EQ(app.Setting("Credentials", "Password"), "s3cret-pw");
    EXPECT_NE(app.Setting("Connection", "Secure"), "0");
    EXPECT_NE(app.Setting("User", "Locale"), "135");

    // The next start signs in by itself, over TLS.
    auto& next = rig_.Start("next", {}, {"/config", app.SettingsPath()}, false);
    std::optional<std::size_t> again;
    ASSERT_TRUE(rig_.Server().WaitFor([&] {
        again = rig_.Server().SessionOf(alice_.id);
        return again && *again > *first;
    })) << next.Log();
    EXPECT_TRUE(rig_.Server().Secure(*again));
    EXPECT_TRUE(next.WaitForLog("Logon success")) << next.Log();
    EXPECT_EQ(next.Log().find("MainFrame :: Sign-in form"), std::string::npos) << next.Log();
    rig_.Peer().SendDeleteRequest(next.Window());
    EXPECT_EQ(next.ExitCode(60s), 0) << next.Log();
}

} // namespace

} // namespace client_settings_app
