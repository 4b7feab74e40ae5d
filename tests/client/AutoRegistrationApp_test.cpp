// Automatic registration with the real program: the settings file names an account to create
// and no credentials, so the server asks for them and the program registers the account over
// the server's HTTP endpoint (TLS, the test CA trusted), keeps the password in the desktop's
// secret store and signs in with it once the user has read the notice; a program ended while
// the notice is up has kept the account all the same. Refusals lead to the sign-in form. With
// no name anywhere (neither in the settings nor in the system's user database) the new-account
// form opens prefilled, and what the user completes there is registered and signs in.

#include "app/SrvUsrCode.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_auto_registration_app
{

namespace
{

constexpr const char* kRegisterTarget = "/api/v1.0/register_user";
// The new-account form's size and its name entry, in the form's own coordinates.
constexpr int kFormSize = 390;
constexpr int kNameX = 195, kNameY = 82;
// The info icon's blue in a notice.
constexpr std::uint32_t kNoticeIconBlue = 0x3D7EFF;

class AutoRegistrationApp : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (rig_)
            for (const std::string login : {"", "rita", "rina"})
            {
                const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                           Common::SrvUsrCode(Address(), login);
                boost::interprocess::shared_memory_object::remove(marker.c_str());
            }
        rig_.reset();
    }

    // `nameless`: the program finds no entry for its user in the system's user database (the
    // database is replaced for it by one that lacks the user), so it has no name to register.
    void MakeRig(bool nameless = false)
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.keyring = true;
        if (nameless)
        {
            tqtest::WriteFile(users_.file("passwd"), "someone:x:54321:54321:Some One:/nonexistent:/bin/false\n");
            tqtest::WriteFile(users_.file("group"), "someone:x:54321:\n");
            options.env["LD_PRELOAD"] = "libnss_wrapper.so";
            options.env["NSS_WRAPPER_PASSWD"] = users_.file("passwd");
            options.env["NSS_WRAPPER_GROUP"] = users_.file("group");
            // The sanitizer's runtime then no longer comes first, and it cannot take libc
            // loaded with RTLD_DEEPBIND; it works all the same without.
            options.env["NSS_WRAPPER_DISABLE_DEEPBIND"] = "1";
            const char* asan = std::getenv("ASAN_OPTIONS");
            options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
        }
        rig_ = std::make_unique<tqtest::AppRig>(options);
        ASSERT_TRUE(rig_->ok());
    }

    std::string Address() { return "localhost:" + std::to_string(rig_->Server().Port()); }

    void AnswerRegistrations(const std::string& result)
    {
        tqtest::HttpTestResponse response;
        response.body = R"({"result":")" + result + R"("})";
        rig_->Server().SetHttpResponse("POST", kRegisterTarget, response);
    }

    // The registration requests the server received, their bodies parsed.
    std::vector<nlohmann::json> Registrations()
    {
        std::vector<nlohmann::json> out;
        for (const auto& request : rig_->Server().HttpRequests())
            if (request.method == "POST" && request.target == kRegisterTarget)
                out.push_back(nlohmann::json::parse(request.body, nullptr, false));
        return out;
    }
    std::optional<nlohmann::json> WaitForRegistration()
    {
        if (!tqtest::WaitUntil([&] { return !Registrations().empty(); }, 30s))
            return std::nullopt;
        return Registrations().front();
    }

    // An address and the account to create; no credentials.
    tqtest::AppRig::Client& StartProvisioned(const std::string& name, const std::string& password,
                                             const std::string& login = "rita",
                                             const std::string& program = "provisioned")
    {
        return rig_->Start(program, {{"Connection", {{"Address", Address()}, {"Secure", "1"}}},
                                     {"User", {{"RegName", name}, {"RegLogin", login}, {"RegPass", password}}},
                                     {"MainFrame", {{"HideToTray", "0"}}}});
    }

    // The session of the account, waiting for it (a program just started on a loaded machine
    // takes a while to come so far).
    std::optional<std::size_t> Session(std::int64_t id)
    {
        std::optional<std::size_t> session;
        rig_->Server().WaitFor([&] { return (session = rig_->Server().SessionOf(id)).has_value(); }, 90s);
        return session;
    }

    // The registration's answer was taken and its notice is up: the notice's info icon (the
    // busy box before it holds nothing of its blue on that row) shows across the middle of the
    // window.
    bool WaitForNotice(tqtest::AppRig::Client& app, const std::string& login, xcb_window_t w)
    {
        if (!app.WaitForLog("AutoRegisterUser, login: " + login + ", result: 1"))
            return false;
        int left = 0, top = 0, width = 0, height = 0;
        if (!rig_->Geometry(w, left, top, width, height))
            return false;
        const auto iconShown = [&] {
            for (int x = width / 4; x < width * 3 / 4; x += 3)
                if (tqtest::ColorNear(rig_->Pixel(w, x, height / 2 + 3), kNoticeIconBlue, 8))
                    return true;
            return false;
        };
        if (!tqtest::WaitUntil(iconShown, 30s))
            return false;
        return !rig_->Screenshot(w, "auto-registration-notice-" + login + ".png").empty();
    }

    std::string SavedPassword(tqtest::AppRig::Client& app)
    {
        return rig_->Keyring()->Lookup(
            {{"file", app.SettingsPath()}, {"section", "Credentials"}, {"key", "Password"}});
    }

    tqtest::TempDir users_;
    std::unique_ptr<tqtest::AppRig> rig_;
};

TEST_F(AutoRegistrationApp, TheAccountIsRegisteredItsPasswordKeptInTheKeyringAndSignedInWith)
{
    MakeRig();
    AnswerRegistrations("OK");
    // No password named: the program proposes one.
    auto& app = StartProvisioned("Rita Reg", "");
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();

    const auto registration = WaitForRegistration();
    ASSERT_TRUE(registration && registration->is_object()) << app.Log();
    EXPECT_EQ((*registration)["name"], "Rita Reg");
    EXPECT_EQ((*registration)["login"], "rita");
    EXPECT_EQ((*registration)["captcha"], "");
    const std::string password = (*registration)["password"].get<std::string>();
    // 18 random bytes as Base64.
    EXPECT_EQ(password.size(), 24u) << password;

    // The server now knows the account; the notice answered, the program signs in with it.
    rig_->Server().AddAccount({"rita", password, 202, "Rita Reg"});
    ASSERT_TRUE(app.WaitForLog("AutoRegisterUser, login: rita, result: 1")) << app.Log();
    std::this_thread::sleep_for(500ms); // the box is drawn by the event thread after the log line
    EXPECT_FALSE(rig_->Screenshot(w, "auto-registration-done.png").empty());
    ASSERT_TRUE(rig_->Key(w, "Return"));
    const auto session = Session(202);
    ASSERT_TRUE(session) << app.Log();
    EXPECT_TRUE(rig_->Server().Secure(*session));
    const auto connects = rig_->Server().Received(*session, CommandType::ConnectRequest);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_NE(connects[0].find("\"rita\""), std::string::npos) << connects[0];
    EXPECT_TRUE(app.WaitForLog("Logon success")) << app.Log();
    EXPECT_EQ(SavedPassword(app), password);

    rig_->Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    // The password is in the keyring only: neither the settings file nor the log holds it, and
    // the one-shot keys are gone.
    const std::string file = tqtest::ReadFile(app.SettingsPath());
    EXPECT_EQ(file.find(password), std::string::npos) << file;
    EXPECT_EQ(app.Log().find(password), std::string::npos);
    EXPECT_EQ(app.Setting("Credentials", "Login"), "rita");
    EXPECT_EQ(app.Setting("User", "RegLogin"), "");
    EXPECT_EQ(app.Setting("User", "RegName"), "");
    EXPECT_EQ(rig_->Keyring()->Lookup({{"file", app.SettingsPath()}, {"section", "User"}, {"key", "RegPass"}}), "");
}

TEST_F(AutoRegistrationApp, ARefusedRegistrationSaysWhyAndOpensTheSignInForm)
{
    MakeRig();
    for (const char* result : {"duplicated", "Forbidden"})
    {
        SCOPED_TRACE(result);
        AnswerRegistrations(result);
        auto& app = StartProvisioned("Rita Reg", "given-pw-7");
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        ASSERT_TRUE(app.WaitForLog(std::string("AutoRegisterUser, login: rita, result: ") +
                                   (std::string(result) == "duplicated" ? "3" : "4")))
            << app.Log();
        std::this_thread::sleep_for(500ms); // the box is drawn by the event thread after the log line
        ASSERT_TRUE(rig_->Key(w, "Return"));
        EXPECT_TRUE(app.WaitForLog("MainFrame :: Sign-in form")) << app.Log();
        EXPECT_FALSE(rig_->Server().SessionOf(202).has_value());
        // Nothing was created: the keys stay for another try, the password in the keyring.
        EXPECT_EQ(rig_->Keyring()->Lookup({{"file", app.SettingsPath()}, {"section", "User"}, {"key", "RegPass"}}),
                  "given-pw-7");
        EXPECT_EQ(app.Log().find("given-pw-7"), std::string::npos);
        ::kill(app.Pid(), SIGTERM);
        app.ExitCode(60s);
    }
    const auto registrations = Registrations();
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0]["password"], "given-pw-7");
}

TEST_F(AutoRegistrationApp, WithNoNameTheNewAccountFormOpensPrefilledAndWhatTheUserCompletesSignsIn)
{
    MakeRig(true);
    AnswerRegistrations("OK");
    auto& app = StartProvisioned("", "");
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("AutoRegisterUser, no name: new-account form")) << app.Log();
    // The form is up once its name entry is drawn where the window was plain (it connects to
    // the registration server before it shows).
    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_TRUE(rig_->Geometry(w, left, top, width, height));
    const int nameX = (width - kFormSize) / 2 + kNameX, nameY = (height - kFormSize) / 2 + kNameY;
    const std::uint32_t plain = rig_->Pixel(w, width / 2, height - 100);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_->Pixel(w, nameX, nameY) != plain; }, 30s)) << app.Log();
    EXPECT_FALSE(rig_->Screenshot(w, "auto-registration-form.png").empty());
    // Nothing is registered before the user says who the account is for.
    EXPECT_TRUE(Registrations().empty());

    ASSERT_TRUE(rig_->ClickDocked(w, kFormSize, kFormSize, kNameX, kNameY));
    ASSERT_TRUE(rig_->Type(w, "Rita Form"));
    ASSERT_TRUE(rig_->Key(w, "Return"));
    const auto registration = WaitForRegistration();
    ASSERT_TRUE(registration && registration->is_object()) << app.Log();
    EXPECT_EQ((*registration)["name"], "Rita Form");
    // The login from the settings and the password the program proposed, as prefilled.
    EXPECT_EQ((*registration)["login"], "rita");
    const std::string password = (*registration)["password"].get<std::string>();
    EXPECT_EQ(password.size(), 24u) << password;

    rig_->Server().AddAccount({"rita", password, 202, "Rita Form"});
    ASSERT_TRUE(app.WaitForLog("RegistrationDialog :: registration result 1")) << app.Log();
    std::this_thread::sleep_for(500ms); // the notice is drawn by the event thread after the log line
    ASSERT_TRUE(rig_->Key(w, "Return"));
    const auto session = Session(202);
    ASSERT_TRUE(session) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Logon success")) << app.Log();
    EXPECT_EQ(SavedPassword(app), password);

    rig_->Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(tqtest::ReadFile(app.SettingsPath()).find(password), std::string::npos);
    EXPECT_EQ(app.Log().find(password), std::string::npos);
    EXPECT_EQ(app.Setting("User", "RegLogin"), "");
}

// From the server's "OK" on, the account exists with a password nobody typed: a program ended
// while the notice is up, by a signal (a log-out's SIGTERM) or by closing its window, has kept
// it all the same, and the next start signs in with it without registering anything again.
TEST_F(AutoRegistrationApp, ANewAccountOutlivesAProgramEndedWhileItsNoticeIsUp)
{
    MakeRig();
    AnswerRegistrations("OK");
    struct Ending
    {
        const char* name;
        const char* login;
        std::int64_t id;
        bool signal; // SIGTERM; otherwise the window is closed
    };
    const Ending endings[] = {
        {"ended by a signal", "rita", 202, true},
        {"its window closed", "rina", 203, false},
    };
    for (const auto& e : endings)
    {
        SCOPED_TRACE(e.name);
        auto& app = StartProvisioned("Rita Reg", "", e.login, std::string("provisioned-") + e.login);
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        std::string password;
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] {
                for (const auto& registration : Registrations())
                    if (registration.is_object() && registration["login"] == e.login)
                        password = registration["password"].get<std::string>();
                return !password.empty();
            },
            30s))
            << app.Log();
        rig_->Server().AddAccount({e.login, password, e.id, "Rita Reg"});
        ASSERT_TRUE(WaitForNotice(app, e.login, w)) << app.Log();

        if (e.signal)
        {
            ::kill(app.Pid(), SIGTERM);
            EXPECT_EQ(app.ExitCode(60s), -1000 - SIGTERM) << app.Log();
        }
        else
        {
            rig_->Peer().SendDeleteRequest(w);
            EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
        }

        auto& next = rig_->Start(std::string("next-") + e.login, {}, {"/config", app.SettingsPath()}, false);
        const auto session = Session(e.id);
        EXPECT_TRUE(session) << next.Log();
        if (session)
        {
            const auto connects = rig_->Server().Received(*session, CommandType::ConnectRequest);
            ASSERT_FALSE(connects.empty());
            EXPECT_NE(connects[0].find("\"" + std::string(e.login) + "\""), std::string::npos) << connects[0];
            EXPECT_TRUE(next.WaitForLog("Logon success")) << next.Log();
        }
        EXPECT_EQ(next.Log().find("AutoRegisterUser"), std::string::npos) << next.Log();
        rig_->Peer().SendDeleteRequest(next.Window());
        EXPECT_EQ(next.ExitCode(60s), 0) << next.Log();

        // Kept where a password is kept, the secret store, and nowhere else.
        EXPECT_EQ(SavedPassword(app), password);
        EXPECT_EQ(app.Setting("Credentials", "Login"), e.login);
        EXPECT_EQ(app.Setting("User", "RegLogin"), "");
        EXPECT_EQ(rig_->Keyring()->Lookup({{"file", app.SettingsPath()}, {"section", "User"}, {"key", "RegPass"}}), "");
        EXPECT_EQ(tqtest::ReadFile(app.SettingsPath()).find(password), std::string::npos);
    }
    EXPECT_EQ(Registrations().size(), 2u) << "an account was registered again";
}

// A registration server that takes the request and never answers holds nothing up: the busy
// box shows while a worker waits, and the program, asked to close, ends that wait (cancelled,
// not left to its time limit) before it goes on to end, and never acts on the registration it
// left behind.
TEST_F(AutoRegistrationApp, ARegistrationThatNeverAnswersDoesNotHoldTheWindow)
{
    MakeRig();
    tqtest::HttpTestResponse stalled;
    stalled.stall = true;
    rig_->Server().SetHttpResponse("POST", kRegisterTarget, stalled);
    auto& app = StartProvisioned("Rita Reg", "given-pw-7");
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(WaitForRegistration()) << app.Log();
    EXPECT_TRUE(app.WaitForLog("User.ShowBusy")) << app.Log();
    EXPECT_FALSE(rig_->Screenshot(w, "auto-registration-busy.png").empty());

    rig_->Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(app.Log().find("AutoRegisterUser, login: rita, result:"), std::string::npos)
        << "the window waited for the registration's answer:\n"
        << app.Log();
    const std::string log = app.Log();
    const auto cancelled = log.find("Registrar :: HTTP Error (code: 125, msg: Operation canceled)");
    EXPECT_NE(cancelled, std::string::npos) << "the registration's wait was never ended\n" << log;
    EXPECT_LT(cancelled, log.find("Application ended")) << log;
    // Nothing was created: the keys stay for another try.
    EXPECT_EQ(app.Setting("User", "RegLogin"), "rita");
}

} // namespace

} // namespace client_auto_registration_app
