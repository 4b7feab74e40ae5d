// Single sign-on with the real program in a temporary Kerberos realm: the program holds only
// the user's ticket (KRB5_CONFIG and KRB5CCNAME point at the realm), the test server's acceptor
// checks each token against the realm's keytab, and the server signs in the user whose
// principal it learnt. Without a ticket the sign-on fails on the client's side and the user
// is asked whether to sign in with login and password instead: yes does exactly that, no
// ends the program.

#include "app/SrvUsrCode.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/KerberosAcceptor.h"
#include "tests/support/KerberosRealm.h"
#include "tests/support/SlowLookup.h"
#include "tests/support/TestAccounts.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;
using tqtest::KerberosRealm;

namespace client_single_sign_on_app
{

namespace
{

// The service principal as the settings name it; the program asks for the host-based
// service "tqconf@localhost", which is the realm's service key.
constexpr const char* kSpn = "tqconf/localhost";

class SingleSignOnApp : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { realm_ = new KerberosRealm(); }
    static void TearDownTestSuite()
    {
        delete realm_;
        realm_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(realm_->ok()) << realm_->error();
        account_.ssoPrincipal = KerberosRealm::UserPrincipal();
    }
    void TearDown() override
    {
        if (rig_)
        {
            const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                       Common::SrvUsrCode(Address(), account_.login);
            boost::interprocess::shared_memory_object::remove(marker.c_str());
        }
        rig_.reset();
        realm_->UseEmptyCache(false);
    }

    // The rig with the realm's files in the program's environment; `ticket` false hands it an
    // empty ticket cache. With `kdc_config` (a krb5.conf of the realm naming another KDC), the
    // program gets that configuration, a cache holding only the user's ticket-granting ticket
    // (each service ticket is asked for anew), and the name lookup that hangs.
    void MakeRig(bool ticket, const std::string& kdc_config = {})
    {
        realm_->UseEmptyCache(!ticket);
        tqtest::AppRig::Options options;
        if (!kdc_config.empty())
        {
            ASSERT_TRUE(realm_->UseFreshCache()) << realm_->error();
            options.slow_lookup = true;
        }
        options.server = true;
        options.keyring = true;
        for (const char* name : {"KRB5_CONFIG", "KRB5CCNAME", "KRB5RCACHETYPE"})
            options.env[name] = std::string(std::getenv(name));
        if (!kdc_config.empty())
            options.env["KRB5_CONFIG"] = kdc_config;
        // The program is no acceptor: it must not find the service's keys.
        options.env["KRB5_KTNAME"] = std::nullopt;
        rig_ = std::make_unique<tqtest::AppRig>(options);
        ASSERT_TRUE(rig_->ok());
        rig_->Server().AddAccount(account_);
        rig_->Server().SetSsoMode(true);
        rig_->Server().SetSsoAcceptor(acceptor_.Hook());
    }

    std::string Address() { return "localhost:" + std::to_string(rig_->Server().Port()); }

    // Single sign-on chosen in the settings, over TLS; the login and password are saved too,
    // for the way back to a password sign-in.
    tqtest::AppRig::Client& StartWithSingleSignOn()
    {
        return rig_->Start("ann", {{"Connection", {{"Address", Address()}, {"Secure", "1"}}},
                                   {"Credentials",
                                    {{"SSO", "1"},
                                     {"SPN", kSpn},
                                     {"Login", account_.login},
                                     {"Password", account_.password}}},
                                   {"MainFrame", {{"HideToTray", "0"}}}});
    }

    static KerberosRealm* realm_;
    tqtest::TestAccount account_ = tqtest::AnnAccount();
    tqtest::KerberosAcceptor acceptor_;
    std::unique_ptr<tqtest::AppRig> rig_;
};

KerberosRealm* SingleSignOnApp::realm_ = nullptr;

TEST_F(SingleSignOnApp, TheTicketSignsInThePrincipalsUserThroughTheServersAcceptor)
{
    MakeRig(true);
    auto& app = StartWithSingleSignOn();
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();

    std::optional<std::size_t> session;
    ASSERT_TRUE(rig_->Server().WaitFor([&] { return (session = rig_->Server().SessionOf(account_.id)).has_value(); },
                                       30s))
        << app.Log();
    EXPECT_TRUE(rig_->Server().Secure(*session));
    // The logon named nobody and carried no password: the ticket alone said who it was.
    const auto connects = rig_->Server().Received(*session, CommandType::ConnectRequest);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].find(account_.login), std::string::npos) << connects[0];
    EXPECT_EQ(connects[0].find(account_.password), std::string::npos) << connects[0];
    EXPECT_EQ(acceptor_.Accepted(), std::vector<std::string>{KerberosRealm::UserPrincipal()});
    EXPECT_EQ(acceptor_.Steps(), (std::vector<std::pair<uint32_t, std::string>>{{0u, kSpn}}));

    EXPECT_TRUE(app.WaitForLog(std::string("SSO Negotiate Established, step: 1, SPN: ") + kSpn)) << app.Log();
    EXPECT_TRUE(app.WaitForLog("Logon success")) << app.Log();
    EXPECT_TRUE(rig_->Server().WaitForReceived(*session, CommandType::ConferencesList)) << app.Log();
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] { return rig_->Caption(w).rfind("Tessellink 2.5 :: [Ann Lee - Test server]", 0) == 0; }, 20s))
        << rig_->Caption(w);

    rig_->Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
}

TEST_F(SingleSignOnApp, WithoutATicketTheUserChoosesBetweenPasswordSignInAndQuitting)
{
    MakeRig(false);

    // Yes: the saved login and password sign in, and single sign-on is not tried again.
    {
        auto& app = StartWithSingleSignOn();
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        ASSERT_TRUE(app.WaitForLog("Single sign-on failed: gss_init_sec_context")) << app.Log();
        std::this_thread::sleep_for(500ms); // the box is drawn by the event thread after the log line
        EXPECT_FALSE(rig_->Screenshot(w, "single-sign-on-failed.png").empty());
        EXPECT_FALSE(rig_->Server().SessionOf(account_.id).has_value());

        ASSERT_TRUE(rig_->Key(w, "Return")); // the box's first button, yes, has the focus
        std::optional<std::size_t> session;
        ASSERT_TRUE(rig_->Server().WaitFor(
            [&] { return (session = rig_->Server().SessionOf(account_.id)).has_value(); }, 90s))
            << app.Log();
        const auto connects = rig_->Server().Received(*session, CommandType::ConnectRequest);
        ASSERT_EQ(connects.size(), 1u);
        EXPECT_NE(connects[0].find("\"" + account_.login + "\""), std::string::npos) << connects[0];
        EXPECT_TRUE(acceptor_.Accepted().empty());
        EXPECT_TRUE(app.WaitForLog("Logon success")) << app.Log();
        // The password went to the server, never to the log.
        EXPECT_EQ(app.Log().find(account_.password), std::string::npos);

        rig_->Peer().SendDeleteRequest(w);
        EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    }

    // No: the program ends at once.
    {
        auto& app = StartWithSingleSignOn();
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        ASSERT_TRUE(app.WaitForLog("Single sign-on failed: gss_init_sec_context")) << app.Log();
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(rig_->Key(w, "Tab")); // to the second button, no
        ASSERT_TRUE(rig_->Key(w, "Return"));
        EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
        EXPECT_NE(app.Log().find("The application perform ending"), std::string::npos) << app.Log();
    }
}

// A KDC that never answers (its name's lookup hangs, as with a DNS server that is down): the
// sign-on step that asks it for the service's ticket waits off the window's thread, so the
// window takes the user's close at once, and the program ends without waiting for the KDC.
TEST_F(SingleSignOnApp, AKdcThatNeverAnswersHoldsUpNeitherTheWindowNorItsClosing)
{
    MakeRig(true, realm_->ConfigWithKdc(tqtest::kHangingHost));
    ASSERT_FALSE(HasFatalFailure());
    auto& app = StartWithSingleSignOn();
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog(tqtest::LookupHangs(tqtest::kHangingHost))) << app.Log();

    rig_->Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    // From the logon that asked for single sign-on, through the step now waiting, to the close
    // the window took: a loaded machine's delays, never the lookup's 30 s.
    const auto answered = app.LogGap("Controller :: Logon, login: , SSO: Y", "MainFrame :: the window closes");
    ASSERT_TRUE(answered) << app.Log();
    EXPECT_LT(*answered, 15s) << "the window waited for the KDC\n" << app.Log();
    const auto closing = app.LogGap("MainFrame :: the window closes", "The application perform ending");
    ASSERT_TRUE(closing) << app.Log();
    EXPECT_LT(*closing, 1s) << "the closing waited for the KDC\n" << app.Log();
    const std::string log = app.Log();
    EXPECT_EQ(log.find(tqtest::LookupGaveUp(tqtest::kHangingHost)), std::string::npos)
        << "the program waited for the KDC\n" << log;
    EXPECT_FALSE(rig_->Server().SessionOf(account_.id).has_value());
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

} // namespace

} // namespace client_single_sign_on_app
