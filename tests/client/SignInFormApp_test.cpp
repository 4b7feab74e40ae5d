// The sign-in form of the real program: started with no server to sign in to, the main window
// shows the form docked in its middle; what the user types there signs in to the test server
// (the server records the logon of that login, the caption names the user), and a form closed
// without OK ends the program, also while a new account's registration waits for its server or
// for the lookup of its name. An account the new-account form created is kept from the
// server's answer on, whatever ends the program while its notice is up.

#include "app/SrvUsrCode.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/LiveProcesses.h"
#include "tests/support/SilentServer.h"
#include "tests/support/SlowLookup.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>
#include <tuple>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_sign_in_form_app
{

namespace
{

// The form's size and its controls, in the form's own coordinates.
constexpr int kFormSize = 400;
constexpr int kLocalX = 290, kLocalY = 66;
constexpr int kAddressX = 200, kAddressY = 132;
constexpr int kLoginX = 140, kLoginY = 202;
constexpr int kPasswordX = 140, kPasswordY = 262;
constexpr int kCancelX = 340, kCancelY = 377;
constexpr int kRegistrationX = 30, kRegistrationY = 377;
// The new-account form's size and its name and login entries, in its own coordinates.
constexpr int kNewAccountSize = 390;
constexpr int kNameX = 195, kNameY = 82;
constexpr int kNewLoginX = 255, kNewLoginY = 192;
constexpr const char* kRegisterTarget = "/api/v1.0/register_user";

class SignInFormApp : public ::testing::Test
{
protected:
    static tqtest::AppRig::Options Options()
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.keyring = true;
        options.slow_lookup = true;
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        rig_.Server().AddAccount(account_);
        std::random_device rd;
        start_login_ = "form" + std::to_string(getpid()) + "-" + std::to_string(rd());
    }
    void TearDown() override
    {
        std::vector<std::pair<std::string, std::string>> markers{{"", start_login_}, {Address(), account_.login}};
        for (const auto& login : new_logins_)
            markers.emplace_back(Address(), login);
        for (const auto& [address, login] : markers)
        {
            const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                       Common::SrvUsrCode(address, login);
            boost::interprocess::shared_memory_object::remove(marker.c_str());
        }
    }

    std::string Address() { return "localhost:" + std::to_string(rig_.Server().Port()); }

    // No server address: the session asks for credentials at once. A login of this test's own
    // keeps its single-instance marker apart from other tests'.
    tqtest::AppRig::Client& StartWithoutServer(const std::string& name = "form")
    {
        return rig_.Start(name, {{"MainFrame", {{"HideToTray", "0"}}}, {"Credentials", {{"Login", start_login_}}}});
    }

    // The form is docked in the middle of the main window: a point of the form in the main
    // window's coordinates.
    void FormPoint(xcb_window_t w, int fx, int fy, int& x, int& y)
    {
        int left = 0, top = 0, width = 0, height = 0;
        ASSERT_TRUE(rig_.Geometry(w, left, top, width, height));
        x = (width - kFormSize) / 2 + fx;
        y = (height - kFormSize) / 2 + fy;
    }
    // Off and then over the spot as a hand moves: the first motion over a docked window is its
    // entry, the next one reaches the control under the pointer.
    void ClickForm(xcb_window_t w, int fx, int fy)
    {
        int x = 0, y = 0;
        FormPoint(w, fx, fy, x, y);
        ASSERT_TRUE(rig_.MoveTo(w, x - 3, y - 1));
        ASSERT_TRUE(rig_.Click(w, x, y));
    }
    void TypeInForm(xcb_window_t w, int fx, int fy, const std::string& text)
    {
        ClickForm(w, fx, fy);
        ASSERT_TRUE(rig_.Key(w, "ctrl+a"));
        ASSERT_TRUE(rig_.Key(w, "BackSpace"));
        ASSERT_TRUE(rig_.Type(w, text));
    }

    // The password of the registration of `login` the server received; empty while none came.
    std::string RegisteredPassword(const std::string& login)
    {
        for (const auto& request : rig_.Server().HttpRequests())
            if (request.method == "POST" && request.target == kRegisterTarget)
            {
                const auto body = nlohmann::json::parse(request.body, nullptr, false);
                if (body.is_object() && body["login"] == login && body["password"].is_string())
                    return body["password"].get<std::string>();
            }
        return {};
    }

    tqtest::AppRig rig_{Options()};
    const tqtest::TestAccount account_{"alice", "s3cret-pw", 101, "Alice"};
    std::string start_login_;
    // Accounts the tests created, whose programs hold markers of their own.
    std::vector<std::string> new_logins_;
};

TEST_F(SignInFormApp, WhatIsTypedInTheFormSignsInToThatServerAsThatUser)
{
    auto& app = StartWithoutServer();
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("MainFrame :: Sign-in form")) << app.Log();
    EXPECT_EQ(rig_.Server().ConnectionCount(), 0u);
    EXPECT_FALSE(rig_.Screenshot(w, "sign-in-form.png").empty());

    ClickForm(w, kLocalX, kLocalY);
    TypeInForm(w, kAddressX, kAddressY, "https://" + Address());
    TypeInForm(w, kLoginX, kLoginY, account_.login);
    TypeInForm(w, kPasswordX, kPasswordY, account_.password);
    ASSERT_TRUE(rig_.Key(w, "Return"));

    std::optional<std::size_t> session;
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return (session = rig_.Server().SessionOf(account_.id)).has_value(); }))
        << app.Log();
    EXPECT_TRUE(rig_.Server().Secure(*session));
    const auto connects = rig_.Server().Received(*session, CommandType::ConnectRequest);
    ASSERT_FALSE(connects.empty());
    EXPECT_NE(connects[0].find("\"alice\""), std::string::npos) << connects[0];
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return rig_.Caption(w).rfind("Tessellink 2.5 :: [Alice - Test server]", 0) == 0; }, 20s))
        << rig_.Caption(w);
    EXPECT_FALSE(rig_.Screenshot(w, "sign-in-form-signed-in.png").empty());

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    // The form wrote where and who: the next start signs in by itself.
    EXPECT_EQ(app.Setting("Connection", "Address"), Address());
    EXPECT_EQ(app.Setting("Credentials", "Login"), account_.login);
}

TEST_F(SignInFormApp, CancellingTheFormEndsTheProgram)
{
    auto& app = StartWithoutServer();
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("MainFrame :: Sign-in form")) << app.Log();

    ClickForm(w, kCancelX, kCancelY);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(rig_.Server().ConnectionCount(), 0u);
}

// A registration server that takes the connection and never answers, or whose name is never
// looked up (a DNS server that does not answer), holds up the program's end no more than its
// window: closing the program (its busy box keeps the forms from being closed on their own)
// while the new-account form's worker waits, for the lookup, the TLS handshake or the answer
// to its request, ends that wait, and the worker is over before the program goes on to end.
// The closing returns within a fraction of a second; the program closes the connection while
// it still runs, the wait ends cancelled (not by its own time limit) before "Application
// ended", a lookup under way is not waited for (the program has ended before it gives up), and
// the program ends cleanly, the sanitizers silent.
TEST_F(SignInFormApp, ClosingWhileARegistrationWaitsEndsItsWorkerBeforeTheProgramEnds)
{
    struct Case
    {
        const char* name;
        const char* scheme;
        bool registering; // the form open and its request sent; otherwise still connecting
        bool lookup;      // the server's name is looked up, and the lookup hangs
    };
    const Case cases[] = {
        {"connecting: no TLS handshake answered", "https", false, false},
        {"registering: no answer to the request", "http", true, false},
        {"looking up: the server's name never resolves", "https", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::atomic<pid_t> pid{0};
        tqtest::SilentServer silent([&] { return tqtest::ProcessLives(pid.load()); });
        ASSERT_TRUE(silent.ok());
        auto& app = StartWithoutServer(std::string("waits-") + c.scheme + (c.lookup ? "-lookup" : ""));
        pid = app.Pid();
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        ASSERT_TRUE(app.WaitForLog("MainFrame :: Sign-in form")) << app.Log();
        ClickForm(w, kLocalX, kLocalY);
        const std::string host = c.lookup ? tqtest::kHangingHost : "127.0.0.1";
        TypeInForm(w, kAddressX, kAddressY, std::string(c.scheme) + "://" + host + ":" + std::to_string(silent.port()));
        int nameX = 0, nameY = 0;
        FormPoint(w, kNameX + (kFormSize - kNewAccountSize) / 2, kNameY + (kFormSize - kNewAccountSize) / 2, nameX,
                  nameY);
        const std::uint32_t formBackground = rig_.Pixel(w, nameX, nameY);
        ClickForm(w, kRegistrationX, kRegistrationY);
        if (c.lookup)
            ASSERT_TRUE(app.WaitForLog(tqtest::LookupHangs(host))) << app.Log();
        else
            ASSERT_TRUE(silent.WaitForAccepted(1)) << app.Log();

        if (c.registering)
        {
            // A plain connection is made once the server takes it: the form opens, and what
            // the user confirms there goes out and is never answered.
            ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, nameX, nameY) != formBackground; }, 30s))
                << app.Log();
            for (const auto& [x, y, text] : {std::tuple{kNameX, kNameY, "Rita Form"}, {kNewLoginX, kNewLoginY, "rita"}})
            {
                ASSERT_TRUE(rig_.ClickDocked(w, kNewAccountSize, kNewAccountSize, x, y));
                ASSERT_TRUE(rig_.Key(w, "ctrl+a"));
                ASSERT_TRUE(rig_.Key(w, "BackSpace"));
                ASSERT_TRUE(rig_.Type(w, text));
            }
            EXPECT_FALSE(rig_.Screenshot(w, "sign-in-registration-form.png").empty());
            ASSERT_TRUE(rig_.Key(w, "Return"));
            ASSERT_TRUE(silent.WaitForReceived(1)) << app.Log();
        }
        EXPECT_FALSE(rig_.Screenshot(w, std::string("sign-in-registration-waits-") + c.scheme +
                                            (c.lookup ? "-lookup" : "") + ".png")
                         .empty());
        rig_.Peer().SendDeleteRequest(w);

        EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
        // From the window's closing to the program going on to end: what the user waits for.
        const auto closing = app.LogGap("MainFrame :: the window closes", "The application perform ending");
        ASSERT_TRUE(closing) << app.Log();
        EXPECT_LT(*closing, 1s) << "the closing waited for the network\n" << app.Log();
        if (c.lookup)
        {
            EXPECT_EQ(app.Log().find(tqtest::LookupGaveUp(host)), std::string::npos)
                << "the program waited for the lookup to end\n" << app.Log();
        }
        else
        {
            ASSERT_TRUE(silent.WaitForCloses(1));
            EXPECT_EQ(silent.Closes(), std::vector<bool>{true}) << "the connection was left to the program's end";
        }
        const std::string log = app.Log();
        const auto cancelled = log.find("Registrar :: HTTP Error (code: 125, msg: Operation canceled)");
        EXPECT_NE(cancelled, std::string::npos) << "the registration's wait was never ended\n" << log;
        EXPECT_LT(cancelled, log.find("Application ended")) << log;
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    }
}

// From the server's "OK" on, the new account exists with the password the program proposed,
// masked and never copyable, which the user has not seen: a program ended while the form's
// notice is up, by a signal (a log-out's SIGTERM) or by closing its window, has kept it all the
// same (the password in the secret store, the server and the login in the settings file), and
// the next start signs in with it.
TEST_F(SignInFormApp, ANewAccountOutlivesAProgramEndedWhileTheFormsNoticeIsUp)
{
    tqtest::HttpTestResponse registered;
    registered.body = R"({"result":"OK"})";
    rig_.Server().SetHttpResponse("POST", kRegisterTarget, registered);
    struct Ending
    {
        const char* name;
        const char* login;
        std::int64_t id;
        bool signal; // SIGTERM; otherwise the main window is closed
    };
    const Ending endings[] = {
        {"ended by a signal", "rosa", 301, true},
        {"its window closed", "rhea", 302, false},
    };
    for (const auto& e : endings)
    {
        SCOPED_TRACE(e.name);
        new_logins_.push_back(e.login);
        auto& app = StartWithoutServer(std::string("new-account-") + e.login);
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        ASSERT_TRUE(app.WaitForLog("MainFrame :: Sign-in form")) << app.Log();
        ClickForm(w, kLocalX, kLocalY);
        TypeInForm(w, kAddressX, kAddressY, "https://" + Address());
        int nameX = 0, nameY = 0;
        FormPoint(w, kNameX + (kFormSize - kNewAccountSize) / 2, kNameY + (kFormSize - kNewAccountSize) / 2, nameX,
                  nameY);
        const std::uint32_t formBackground = rig_.Pixel(w, nameX, nameY);
        ClickForm(w, kRegistrationX, kRegistrationY);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, nameX, nameY) != formBackground; }, 30s))
            << app.Log();
        // The password stays the one the program proposed.
        for (const auto& [x, y, text] : {std::tuple{kNameX, kNameY, "Rosa Form"}, {kNewLoginX, kNewLoginY, e.login}})
        {
            ASSERT_TRUE(rig_.ClickDocked(w, kNewAccountSize, kNewAccountSize, x, y));
            ASSERT_TRUE(rig_.Key(w, "ctrl+a"));
            ASSERT_TRUE(rig_.Key(w, "BackSpace"));
            ASSERT_TRUE(rig_.Type(w, text));
        }
        ASSERT_TRUE(rig_.Key(w, "Return"));
        std::string password;
        ASSERT_TRUE(tqtest::WaitUntil([&] { return !(password = RegisteredPassword(e.login)).empty(); }, 30s))
            << app.Log();
        rig_.Server().AddAccount({e.login, password, e.id, "Rosa Form"});
        ASSERT_TRUE(app.WaitForLog("RegistrationDialog :: registration result 1")) << app.Log();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.InfoNoticeShown(w); }, 30s)) << app.Log();
        EXPECT_FALSE(rig_.Screenshot(w, std::string("sign-in-new-account-notice-") + e.login + ".png").empty());

        if (e.signal)
        {
            ::kill(app.Pid(), SIGTERM);
            EXPECT_EQ(app.ExitCode(60s), -1000 - SIGTERM) << app.Log();
        }
        else
        {
            rig_.Peer().SendDeleteRequest(w);
            EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
        }

        auto& next = rig_.Start(std::string("next-") + e.login, {}, {"/config", app.SettingsPath()}, false);
        std::optional<std::size_t> session;
        EXPECT_TRUE(rig_.Server().WaitFor([&] { return (session = rig_.Server().SessionOf(e.id)).has_value(); }))
            << next.Log();
        if (session)
        {
            const auto connects = rig_.Server().Received(*session, CommandType::ConnectRequest);
            ASSERT_FALSE(connects.empty());
            EXPECT_NE(connects[0].find("\"" + std::string(e.login) + "\""), std::string::npos) << connects[0];
            EXPECT_TRUE(next.WaitForLog("Logon success")) << next.Log();
        }
        rig_.Peer().SendDeleteRequest(next.Window());
        EXPECT_EQ(next.ExitCode(60s), 0) << next.Log();

        // Kept where a password is kept, the secret store, and nowhere else.
        EXPECT_EQ(rig_.Keyring()->Lookup(
                      {{"file", app.SettingsPath()}, {"section", "Credentials"}, {"key", "Password"}}),
                  password);
        EXPECT_EQ(app.Setting("Credentials", "Login"), e.login);
        EXPECT_EQ(app.Setting("Connection", "Address"), Address());
        EXPECT_EQ(tqtest::ReadFile(app.SettingsPath()).find(password), std::string::npos);
    }
}

// A password the server refused does not stay in the form: the form comes back with the
// password field empty and focused, so what the user types next is the password alone.
TEST_F(SignInFormApp, AfterARefusedPasswordTheFormAsksForThePasswordAgain)
{
    auto& app = rig_.Start("refused", {{"MainFrame", {{"HideToTray", "0"}}},
                                       {"Connection", {{"Address", Address()}, {"Secure", "1"}}},
                                       {"Credentials", {{"Login", account_.login}, {"Password", "wrong-pw"}}}});
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog("Auth needed")) << app.Log();
    std::this_thread::sleep_for(500ms); // the box is drawn by the event thread after the log line
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(app.WaitForLog("MainFrame :: Sign-in form")) << app.Log();
    EXPECT_FALSE(rig_.Screenshot(w, "sign-in-form-refused.png").empty());

    // Typed straight away, without a click: it lands in the password field.
    ASSERT_TRUE(rig_.Type(w, account_.password));
    ASSERT_TRUE(rig_.Key(w, "Return"));
    std::optional<std::size_t> session;
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return (session = rig_.Server().SessionOf(account_.id)).has_value(); }))
        << app.Log();
    const auto connects = rig_.Server().Received(*session, CommandType::ConnectRequest);
    ASSERT_FALSE(connects.empty());
    EXPECT_NE(connects.back().find("\"alice\""), std::string::npos) << connects.back();

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
}

} // namespace

} // namespace client_sign_in_form_app
