// The sign-in form docked in a main-window-sized owner, driven by real typing and clicks: the
// server URL and what it writes to [Connection], remember me and what outlives the program
// (the settings file and a private gnome-keyring), NewCredentials reaching the owner, which
// signs in with the form's login and password as the main window does (the real controller
// against the test conferencing server), the hosted service, the close callback, and a new
// account registered over HTTPS from the form.

#include "client/settings/CredentialsDialog.h"

#include "app/UserInfo.h"
#include "app/config.h"
#include "client/common/UserEvents.h"
#include "controller/Controller.h"
#include "proto/CmdConnectRequest.h"
#include "tests/support/AppDialogTest.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/SilentServer.h"
#include "tests/support/TestAccounts.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"
#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "transport/ProxyConfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

namespace
{

constexpr lyr::rect kAddress{10, 120, 390, 145};
constexpr lyr::rect kLogin{10, 190, 270, 215};
constexpr lyr::rect kPassword{10, 250, 270, 275};
const std::string kRegisterTarget = "/api/v1.0/register_user";

class SignIn : public tqtest::AppDialogTest
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        AppDialogTest::SetUp();
        On([&] {
            form_ = std::make_unique<Client::CredentialsDialog>(owner_, controller_, [this] { ++closed_; });
        });
    }
    void TearDown() override
    {
        if (owner_)
            On([&] { form_.reset(); });
        controller_.Disconnect();
        AppDialogTest::TearDown();
    }

    std::shared_ptr<lyr::window> Open()
    {
        On([&] { form_->Run(); });
        return WaitForDocked();
    }
    int NewCredentialsPosted()
    {
        int n = 0;
        for (const auto& [id, value] : UserEvents())
            n += id == Client::NewCredentials && value == 0 ? 1 : 0;
        return n;
    }
    // Signs in on NewCredentials as the main window does: the form's login and password, the
    // server and the proxy read from the settings at that moment.
    void SignInOnNewCredentials()
    {
        owner_->subscribe(
            [this](const lyr::event& e) {
                if (e.internal_event.type != lyr::internal_event_type::user_emitted ||
                    e.internal_event.x != Client::NewCredentials)
                    return;
                controller_.SetCredentials(form_->login, form_->password);
                controller_.Connect(lyr::config::get_string("Connection", "Address", ""),
                                    lyr::config::get_int("Connection", "Secure", 1) != 0,
                                    Proto::CONNECT_REQUEST::ClientType::Default, Transport::LoadProxyConfig());
            },
            lyr::event_type::internal);
    }
    std::string Entry(const std::shared_ptr<lyr::window>& w, int index)
    {
        std::string text;
        On([&] {
            int n = 0;
            for (const auto& c : w->controls())
                if (const auto i = std::dynamic_pointer_cast<lyr::input>(c); i && n++ == index)
                    text = i->text();
        });
        return text;
    }
    bool AddressShown(const std::shared_ptr<lyr::window>& w)
    {
        bool shown = false;
        On([&] {
            for (const auto& c : w->controls())
                if (const auto i = std::dynamic_pointer_cast<lyr::input>(c))
                {
                    shown = i->showed();
                    break;
                }
        });
        return shown;
    }
    bool AddressFocused(const std::shared_ptr<lyr::window>& w)
    {
        bool focused = false;
        On([&] {
            for (const auto& c : w->controls())
                if (const auto i = std::dynamic_pointer_cast<lyr::input>(c))
                {
                    focused = i->focused();
                    break;
                }
        });
        return focused;
    }
    std::string Login()
    {
        std::string login;
        On([&] { login = form_->login; });
        return login;
    }
    std::string Password()
    {
        std::string password;
        On([&] { password = form_->password; });
        return password;
    }
    std::string Setting(const char* section, const char* key)
    {
        return lyr::config::get_string(section, key, "(none)");
    }
    int SecureSetting() { return lyr::config::get_int("Connection", "Secure", -1); }
    // The new-account form docked in the sign-in form `w` (the busy box docks there first,
    // while the form's worker connects); null when none came.
    std::shared_ptr<lyr::window> WaitForRegistrationForm(const std::shared_ptr<lyr::window>& w)
    {
        std::shared_ptr<lyr::window> form;
        const auto shown = [&] {
            form = Docked(w);
            return form && form->caption() == lyr::locale("registration_dialog", "title");
        };
        return tqtest::WaitUntil(shown) ? form : nullptr;
    }
    void ClickCloud(const std::shared_ptr<lyr::window>& w) { ClickIn(w, 95, 66); }
    void ClickLocal(const std::shared_ptr<lyr::window>& w) { ClickIn(w, 290, 66); }
    void ClickRememberMe(const std::shared_ptr<lyr::window>& w) { ClickIn(w, 40, 304); }
    void ClickRegistration(const std::shared_ptr<lyr::window>& w) { ClickIn(w, 30, 377); }

    Controller::Controller controller_;
    std::unique_ptr<Client::CredentialsDialog> form_;
    std::atomic<int> closed_{0};
};

TEST_F(SignIn, TheServerUrlDecidesSecureAndAddress)
{
    UseSettings("[Connection]\nAddress = own.server\nSecure = 0\n\n[Credentials]\nLogin = ann\n");
    lyr::config::set_string("Credentials", "Password", "pw");
    auto w = Open();
    ASSERT_TRUE(w);
    EXPECT_TRUE(AddressShown(w));
    EXPECT_EQ(Entry(w, 0), "http://own.server");
    EXPECT_EQ(Entry(w, 1), "ann");
    EXPECT_EQ(Entry(w, 2), "pw");
    Snapshot("sign-in-" + ThemeName());

    const std::pair<const char*, const char*> refused[] = {
        {"", "server_url_empty"},
        {"http:/h", "incorrect_server_url"},   // one slash after the scheme
        {"h", "incorrect_server_url"},         // no scheme
        {"http:///x", "incorrect_server_url"}, // no server between the slashes
        {"ftp://h", "incorrect_server_url"},
        {"https:", "incorrect_server_url"},
    };
    for (const auto& [url, message] : refused)
    {
        SCOPED_TRACE(std::string("\"") + url + "\"");
        TypeIn(w, kAddress, url);
        Key("Return");
        const auto box = WaitForMessageIn(w);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text, lyr::locale("message", message));
        CloseMessageIn(w);
        EXPECT_TRUE(AddressFocused(w));
        EXPECT_EQ(Entry(w, 0), url) << "the entry changed";
    }
    EXPECT_EQ(NewCredentialsPosted(), 0);
    EXPECT_EQ(Setting("Connection", "Address"), "own.server");
    EXPECT_EQ(SecureSetting(), 0);

    struct Accepted
    {
        const char* url;
        int secure;
        const char* address;
    };
    const Accepted accepted[] = {
        {"https://h:8443/x", 1, "h:8443"}, // the path is dropped
        {"HTTPS://h", 1, "h"},             // schemes know no case
        {"http://h.example/", 0, "h.example"},
        {"  https://h2  ", 1, "h2"},
    };
    int posted = 0;
    for (const auto& c : accepted)
    {
        SCOPED_TRACE(std::string("\"") + c.url + "\"");
        if (posted > 0)
            w = Open();
        ASSERT_TRUE(w);
        TypeIn(w, kAddress, c.url);
        Key("Return");
        ASSERT_TRUE(WaitForUserEvent(Client::NewCredentials));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return NewCredentialsPosted() == posted + 1; }));
        ++posted;
        EXPECT_FALSE(Docked()) << "the form stayed open";
        EXPECT_EQ(SecureSetting(), c.secure);
        EXPECT_EQ(Setting("Connection", "Address"), c.address);
    }
    EXPECT_EQ(closed_, 0) << "an accepted sign-in ran the close callback";
}

// The login signs in as it is saved, without the blanks a paste may bring at its ends, whether
// remember me keeps it or not; the password goes exactly as typed.
TEST_F(SignIn, TheOwnerSignsInWithTheAcceptedCredentials)
{
    tqtest::ConferenceTestServer server;
    const tqtest::TestAccount ann = tqtest::AnnAccount();
    server.AddAccount(ann);
    SignInOnNewCredentials();

    auto w = Open();
    ASSERT_TRUE(w);
    EXPECT_FALSE(AddressShown(w)) << "without a saved server the hosted service is chosen";
    ClickLocal(w);
    EXPECT_TRUE(AddressShown(w));
    TypeIn(w, kAddress, server.Url(true) + "/");

    struct Typed
    {
        std::string login;
        bool remember;
        const char* saved; // [Credentials] Login afterwards
    };
    const Typed typed[] = {
        {ann.login, true, ann.login.c_str()},
        {" " + ann.login + "  ", true, ann.login.c_str()},
        {"  " + ann.login + " ", false, "(none)"},
    };
    for (std::size_t i = 0; i < std::size(typed); ++i)
    {
        SCOPED_TRACE("\"" + typed[i].login + "\"");
        if (i > 0)
            w = Open();
        ASSERT_TRUE(w);
        TypeIn(w, kLogin, typed[i].login);
        TypeIn(w, kPassword, ann.password);
        if (!typed[i].remember)
            ClickRememberMe(w);
        Key("Return");

        ASSERT_TRUE(tqtest::WaitUntil([&] { return NewCredentialsPosted() == static_cast<int>(i + 1); }));
        ASSERT_TRUE(server.WaitForReceived(i, Proto::CommandType::ConnectRequest));
        Proto::CONNECT_REQUEST::Command logon;
        ASSERT_TRUE(logon.Parse(server.Received(i, Proto::CommandType::ConnectRequest).front()));
        EXPECT_EQ(logon.login, ann.login);
        EXPECT_EQ(logon.password, ann.password);
        EXPECT_TRUE(server.Secure(i));
        EXPECT_TRUE(server.WaitFor([&] { return server.LoggedOn(i); }));
        EXPECT_EQ(Login(), ann.login);
        EXPECT_EQ(Setting("Credentials", "Login"), typed[i].saved);
    }
    EXPECT_EQ(Setting("Connection", "Address"), server.Address());
    EXPECT_EQ(closed_, 0);
}

TEST_F(SignIn, RememberMeDecidesWhatOutlivesTheProgram)
{
    UseSettings("[Connection]\nAddress = own.server\nSecure = 1\n");
    auto w = Open();
    ASSERT_TRUE(w);
    TypeIn(w, kLogin, " ann ");
    TypeIn(w, kPassword, "s3cret ");
    Key("Return");
    ASSERT_TRUE(WaitForUserEvent(Client::NewCredentials));
    EXPECT_EQ(Login(), "ann") << "the owner signs in with the login as saved";
    EXPECT_EQ(Password(), "s3cret ");
    // As the program leaves them: the login in the file, the password only in the keyring,
    // as typed: a blank at its end is part of it, at this start and at the next.
    std::string file = SettingsText();
    EXPECT_EQ(file, "[Connection]\nAddress = own.server\nSecure = 1\n\n[Credentials]\nLogin = ann\n");
    EXPECT_EQ(KeyringSecret("Credentials", "Password"), "s3cret ");

    // The next start offers them again; remember me off takes both away.
    w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(Entry(w, 1), "ann");
    EXPECT_EQ(Entry(w, 2), "s3cret ");
    ClickRememberMe(w);
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return NewCredentialsPosted() == 2; }));
    EXPECT_EQ(Login(), "ann");
    EXPECT_EQ(Password(), "s3cret ");
    file = SettingsText();
    EXPECT_EQ(file.find("Login"), std::string::npos) << file;
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
    EXPECT_EQ(KeyringSecret("Credentials", "Password"), std::nullopt);

    // Each opening starts with remember me on.
    w = Open();
    ASSERT_TRUE(w);
    EXPECT_EQ(Entry(w, 1), "");
    TypeIn(w, kLogin, "bob");
    TypeIn(w, kPassword, "pw2");
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return NewCredentialsPosted() == 3; }));
    EXPECT_NE(SettingsText().find("Login = bob"), std::string::npos);
    EXPECT_EQ(KeyringSecret("Credentials", "Password"), "pw2");
}

// Every field is checked before anything is written: a form refused and then cancelled leaves
// the settings file and the keyring exactly as they were, remember me on or off.
TEST_F(SignIn, ARefusedAndCancelledFormLeavesFileAndKeyringAsTheyWere)
{
    UseSettings("[Connection]\nAddress = own.server\nSecure = 1\n\n[Credentials]\nLogin = ann\n");
    lyr::config::set_string("Credentials", "Password", "old pw");
    const std::string before = SettingsText();
    struct Case
    {
        const char* what;
        bool rememberOff;
        const char* address;
        const char* login;
        const char* password;
        const char* message;
    };
    const Case refused[] = {
        {"a bad address, remember on", false, "ftp://new.server", "bob", "new pw", "incorrect_server_url"},
        {"an empty address, remember on", false, "", "bob", "new pw", "server_url_empty"},
        {"no password, remember off", true, "https://own.server", "ann", "", "password_empty"},
        {"a bad address, remember off", true, "own.server", "ann", "pw", "incorrect_server_url"},
        {"a blank login, remember off", true, "https://own.server", "  ", "pw", "login_empty"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.what);
        auto w = Open();
        ASSERT_TRUE(w);
        TypeIn(w, kAddress, c.address);
        TypeIn(w, kLogin, c.login);
        TypeIn(w, kPassword, c.password);
        if (c.rememberOff)
            ClickRememberMe(w);
        Key("Return");
        const auto box = WaitForMessageIn(w);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text, lyr::locale("message", c.message));
        CloseMessageIn(w);
        const int closedBefore = closed_;
        ClickIn(w, 340, 377); // Cancel
        ASSERT_TRUE(tqtest::WaitUntil([&] { return closed_ == closedBefore + 1; }));
        EXPECT_EQ(SettingsText(), before);
        EXPECT_EQ(KeyringSecret("Credentials", "Password"), "old pw");
    }
    EXPECT_EQ(NewCredentialsPosted(), 0);
}

TEST_F(SignIn, ClosingWithoutSigningInCallsTheCloseCallbackOnce)
{
    UseSettings("[Connection]\nAddress = own.server\n");
    auto w = Open();
    ASSERT_TRUE(w);
    ClickIn(w, 340, 377); // Cancel
    ASSERT_TRUE(tqtest::WaitUntil([&] { return closed_ == 1; }));
    EXPECT_FALSE(Docked());

    // A refused OK first, then the caption's close button.
    w = Open();
    ASSERT_TRUE(w);
    Key("Return");
    auto box = WaitForMessageIn(w);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, lyr::locale("message", "login_empty"));
    CloseMessageIn(w);
    TypeIn(w, kLogin, "ann");
    Key("Return");
    box = WaitForMessageIn(w);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, lyr::locale("message", "password_empty"));
    CloseMessageIn(w);
    EXPECT_EQ(closed_, 1);
    ClickCaptionClose(w);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return closed_ == 2; }));
    EXPECT_FALSE(Docked());
    EXPECT_EQ(NewCredentialsPosted(), 0);
}

TEST_F(SignIn, TheHostedServiceIsASettingAndTheUsersOwnServerIsKept)
{
    // The build's hosted service, when nothing is saved.
    auto w = Open();
    ASSERT_TRUE(w);
    TypeIn(w, kLogin, "ann");
    TypeIn(w, kPassword, "pw");
    Key("Return");
    ASSERT_TRUE(WaitForUserEvent(Client::NewCredentials));
    EXPECT_EQ(Setting("Connection", "Address"), Client::HostedServerName());
    EXPECT_EQ(SecureSetting(), 1);

    // Another hosted service named in the settings; a saved address inside it is the cloud.
    UseSettings("[Connection]\nHostedServer = meet.example.org\nAddress = eu.meet.example.org\nSecure = 1\n");
    lyr::config::set_string("Credentials", "Password", "pw");
    lyr::config::set_string("Credentials", "Login", "ann");
    w = Open();
    ASSERT_TRUE(w);
    EXPECT_FALSE(AddressShown(w));
    Snapshot("sign-in-cloud-" + ThemeName());
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return NewCredentialsPosted() == 2; }));
    EXPECT_EQ(Setting("Connection", "Address"), "meet.example.org");

    // The user's own server survives a look at the cloud, also a second click on it.
    lyr::config::set_string("Connection", "Address", "own.server:8443");
    lyr::config::set_int("Connection", "Secure", 0);
    w = Open();
    ASSERT_TRUE(w);
    EXPECT_TRUE(AddressShown(w));
    ClickCloud(w);
    EXPECT_FALSE(AddressShown(w));
    ClickCloud(w);
    ClickLocal(w);
    EXPECT_TRUE(AddressShown(w));
    EXPECT_EQ(Entry(w, 0), "http://own.server:8443");
    // What the user types there stays through a click on the chosen own server.
    TypeIn(w, kAddress, "https://typed.example:9443");
    ClickLocal(w);
    EXPECT_EQ(Entry(w, 0), "https://typed.example:9443");
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return NewCredentialsPosted() == 3; }));
    EXPECT_EQ(Setting("Connection", "Address"), "typed.example:9443");
    EXPECT_EQ(SecureSetting(), 1);
}

TEST_F(SignIn, TheProxyDialogOpensBesideTheFormAndItsChoiceIsUsedToSignIn)
{
    UseSettings("[Connection]\nAddress = own.server\nSecure = 1\n\n[Credentials]\nLogin = ann\n");
    lyr::config::set_string("Credentials", "Password", "pw");
    auto w = Open();
    ASSERT_TRUE(w);
    ClickIn(w, 60, 340);

    // Wider than the form, the proxy dialog is a window of its own, centred on the main window.
    const xcb_window_t proxy = FindWindow(lyr::locale("settings", "proxy_settings"));
    ASSERT_NE(proxy, 0u);
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(peer_->Geometry(proxy, x, y, width, height));
    // (The window manager's frame may add a pixel around it.)
    EXPECT_NEAR(width, 500, 2);
    EXPECT_NEAR(height, 320, 2);
    EXPECT_NEAR(x, origin + (kOwnerWidth - 500) / 2, 2);
    EXPECT_NEAR(y, origin + (kOwnerHeight - 320) / 2, 2);
    Snapshot("sign-in-proxy-" + ThemeName());
    const auto click = [&](int cx, int cy) {
        ASSERT_TRUE(desktop_->XDoTool({"mousemove", "--sync", std::to_string(x + cx - 2), std::to_string(y + cy)}));
        ASSERT_TRUE(desktop_->XDoTool({"mousemove", "--sync", std::to_string(x + cx), std::to_string(y + cy)}));
        Click(owner_);
    };
    click(245, 50); // HTTP
    click(300, 92);
    Do(owner_, {"type", "--delay", "15", "proxy.local"});
    click(160, 127); // the port, after its "0"
    Do(owner_, {"key", "BackSpace"});
    Do(owner_, {"type", "--delay", "15", "3128"});
    click(330, 297); // OK
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Mapped(proxy); }));

    // The window manager gives the focus back to the main window: the form takes the keys again.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return peer_->InputFocus() == owner_->context().wnd; }));
    Key("Return");
    ASSERT_TRUE(WaitForUserEvent(Client::NewCredentials));
    const auto used = Transport::LoadProxyConfig();
    EXPECT_TRUE(used.enabled);
    EXPECT_EQ(used.type, 1);
    EXPECT_EQ(used.address, "proxy.local");
    EXPECT_EQ(used.port, 3128);
    EXPECT_EQ(closed_, 0);
}

TEST_F(SignIn, ANewAccountIsRegisteredAndSignedInAtOnce)
{
    tqtest::ConferenceTestServer server;
    server.SetHttpResponse("POST", kRegisterTarget, {});
    tqtest::HttpTestResponse ok;
    ok.body = "OK";
    server.SetHttpResponse("POST", kRegisterTarget, ok);
    SignInOnNewCredentials();
    UseSettings("[Connection]\nAddress = " + server.Address() + "\nSecure = 1\n");

    auto w = Open();
    ASSERT_TRUE(w);
    ClickRememberMe(w); // a registered account is kept all the same
    ClickRegistration(w);
    const auto reg = WaitForRegistrationForm(w);
    ASSERT_TRUE(reg);
    Snapshot("sign-in-registration-" + ThemeName());
    // Proposed from what the system knows of the user, with a password nobody can guess.
    EXPECT_EQ(Entry(reg, 0), Common::GetSystemUserName());
    EXPECT_EQ(Entry(reg, 1), Common::GetSystemLogin());
    const std::string proposed = Entry(reg, 2);
    EXPECT_TRUE(std::regex_match(proposed, std::regex("[A-Za-z0-9+/]{16}"))) << proposed;
    EXPECT_EQ(Entry(reg, 3), proposed);

    TypeIn(reg, {10, 70, 380, 95}, "Ann Lee");
    TypeIn(reg, {130, 180, 380, 205}, "ann.new");
    Key("Return");
    ASSERT_TRUE(WaitForMessageIn(reg));
    const auto requests = server.HttpRequests();
    ASSERT_EQ(requests.size(), 1u);
    // (A "/" of the password goes escaped.)
    const auto body = nlohmann::ordered_json::parse(requests[0].body, nullptr, false);
    EXPECT_EQ(body, (nlohmann::ordered_json{
                        {"name", "Ann Lee"}, {"login", "ann.new"}, {"password", proposed}, {"captcha", ""}}))
        << requests[0].body;
    server.AddAccount({"ann.new", proposed, 21, "Ann Lee"});
    CloseMessageIn(reg);

    ASSERT_TRUE(WaitForUserEvent(Client::NewCredentials));
    EXPECT_FALSE(Docked());
    EXPECT_EQ(Login(), "ann.new");
    EXPECT_EQ(Password(), proposed);
    EXPECT_EQ(Setting("Credentials", "Login"), "ann.new");
    EXPECT_EQ(KeyringSecret("Credentials", "Password"), proposed);
    EXPECT_TRUE(server.WaitFor([&] { return server.ConnectionCount() > 1 && server.LoggedOn(1); }));
    EXPECT_EQ(server.UserOf(1), 21);
    EXPECT_EQ(closed_, 0);
}

// A registration server that takes the connection and never answers holds nothing up: the
// form shows the busy box while a worker waits, and destroying the form ends that wait: the
// worker's handshake is cancelled (not left to its time limit) and over before the form is
// gone, and the connection closed; nothing reaches the owner.
TEST_F(SignIn, ARegistrationServerThatNeverAnswersHoldsNothingUp)
{
    tqtest::SilentServer silent;
    ASSERT_TRUE(silent.ok());
    UseSettings("[Connection]\nAddress = 127.0.0.1:" + std::to_string(silent.port()) + "\nSecure = 1\n");
    auto w = Open();
    ASSERT_TRUE(w);
    ClickRegistration(w);
    ASSERT_TRUE(silent.WaitForAccepted(1));
    // The busy box, docked in the form, while the connection waits.
    const auto busy = WaitForDocked(w);
    ASSERT_TRUE(busy);
    EXPECT_NEAR(InOwner(busy).width(), 240, 2);
    EXPECT_EQ(busy->caption(), "");
    Snapshot("sign-in-registration-busy-" + ThemeName());

    // The form goes while the worker still waits for the server.
    tqtest::LogCapture errors;
    On([&] { form_.reset(); });
    EXPECT_FALSE(Docked());
    EXPECT_TRUE(errors.Contains("Registrar :: HTTP Error (code: 125, msg: Operation canceled)"))
        << "the form left its worker waiting";
    EXPECT_TRUE(silent.WaitForCloses(1));
    EXPECT_EQ(NewCredentialsPosted(), 0);
}

TEST_F(SignIn, ARegistrationThatFailsLeavesTheFormOpen)
{
    tqtest::ConferenceTestServer server;
    tqtest::ReservedPort closed;
    UseSettings("[Connection]\nAddress = 127.0.0.1:" + std::to_string(closed.port()) + "\nSecure = 1\n");
    auto w = Open();
    ASSERT_TRUE(w);

    // Nobody answers at the server's address: the form says so and no new-account form opens.
    ClickRegistration(w);
    auto box = WaitForMessageIn(w);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, lyr::locale("common", "offline"));
    EXPECT_FALSE(Docked(w) && Docked(w)->caption() == lyr::locale("registration_dialog", "title"));
    CloseMessageIn(w);
    EXPECT_TRUE(AddressFocused(w));

    // The server takes the login for another account's, then refuses self-registration.
    TypeIn(w, kAddress, server.Url(true));
    tqtest::HttpTestResponse duplicated;
    duplicated.body = "duplicated";
    server.SetHttpResponse("POST", kRegisterTarget, duplicated);
    ClickRegistration(w);
    auto reg = WaitForRegistrationForm(w);
    ASSERT_TRUE(reg);
    const std::string first = Entry(reg, 2);
    TypeIn(reg, {10, 70, 380, 95}, "Ann Lee");
    TypeIn(reg, {130, 180, 380, 205}, "ann");
    Key("Return");
    box = WaitForMessageIn(reg);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, lyr::locale("message", "duplicate_credentionals"));
    CloseMessageIn(reg);
    EXPECT_EQ(Docked(w), reg) << "the new-account form closed";

    tqtest::HttpTestResponse forbidden;
    forbidden.body = "Forbidden";
    server.SetHttpResponse("POST", kRegisterTarget, forbidden);
    Key("Return");
    box = WaitForMessageIn(reg);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, lyr::locale("message", "registration_denied"));
    CloseMessageIn(reg);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Docked(w) == nullptr; }));
    EXPECT_EQ(Docked(), w) << "the sign-in form closed";
    EXPECT_FALSE(MessageIn(w)) << "a refusal the new-account form showed is shown again";

    // Every proposal is new.
    ClickRegistration(w);
    reg = WaitForRegistrationForm(w);
    ASSERT_TRUE(reg);
    EXPECT_NE(Entry(reg, 2), first);
    ClickCaptionClose(reg);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Docked(w) == nullptr; }));

    EXPECT_EQ(NewCredentialsPosted(), 0);
    EXPECT_EQ(closed_, 0);
    EXPECT_EQ(Setting("Credentials", "Login"), "(none)");
}

} // namespace
