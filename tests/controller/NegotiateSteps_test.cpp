// The single sign-on steps against a real KDC in a temporary realm: the client and acceptor
// steps against each other, and a whole logon through the controller and the test
// conferencing server, whose acceptor hook runs the acceptor step against the keytab.
#include "controller/NegotiateSteps.h"

#include "app/Base64.h"
#include "controller/ClientNegotiation.h"
#include "controller/Controller.h"
#include "proto/CmdSSONegotiateRequest.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/EventQueue.h"
#include "tests/support/KerberosAcceptor.h"
#include "tests/support/KerberosRealm.h"
#include "tests/support/SilentServer.h"
#include "tests/support/TestAccounts.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;
using Controller::Event;
using tqtest::ConferenceTestServer;
using tqtest::KerberosRealm;
using SSOStatus = Proto::SSO_NEGOTIATE_RESPONSE::SSOStatus;

namespace
{

class NegotiateTest : public ::testing::Test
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
        realm_->UseEmptyCache(false);
        realm_->UseConfig({});
    }
    void TearDown() override
    {
        realm_->UseEmptyCache(false);
        realm_->UseConfig({});
    }

    static KerberosRealm* realm_;
};

KerberosRealm* NegotiateTest::realm_ = nullptr;

} // namespace

TEST_F(NegotiateTest, ClientAndAcceptorStepsCompleteAndTheAcceptorLearnsTheUser)
{
    Auth::ClientCtx client;
    client.service_name = KerberosRealm::kService;
    std::string token;
    bool more = false;
    std::string error;
    unsigned int code = 0;
    ASSERT_TRUE(Auth::ClientStep(client, "", token, more, error, code)) << error << " " << code;
    EXPECT_FALSE(token.empty());
    EXPECT_TRUE(more); // mutual authentication: the acceptor's answer is still to come

    Auth::ServerCtx server;
    std::string reply;
    std::string user;
    bool serverMore = true;
    ASSERT_TRUE(Auth::ServerStep(server, token, reply, serverMore, user, error, code)) << error << " " << code;
    EXPECT_FALSE(serverMore);
    EXPECT_EQ(user, KerberosRealm::UserPrincipal());
    EXPECT_FALSE(reply.empty());

    std::string queried;
    ASSERT_TRUE(Auth::ServerQueryUser(server, queried, error));
    EXPECT_EQ(queried, KerberosRealm::UserPrincipal());
    ASSERT_TRUE(Auth::GetUserSidFromContext(server, queried, error));
    EXPECT_EQ(queried, KerberosRealm::UserPrincipal());
    std::string simple;
    ASSERT_TRUE(Auth::ExtractSimpleUser(queried, simple, error));
    EXPECT_EQ(simple, KerberosRealm::kUser);

    std::string last;
    ASSERT_TRUE(Auth::ClientStep(client, reply, last, more, error, code)) << error << " " << code;
    EXPECT_FALSE(more);
    EXPECT_TRUE(last.empty());

    // After Reset the next step imports the name again and opens a new exchange.
    client.Reset();
    EXPECT_TRUE(client.service_name.empty());
    client.service_name = KerberosRealm::kService;
    ASSERT_TRUE(Auth::ClientStep(client, "", token, more, error, code)) << error;
    EXPECT_TRUE(more);
}

TEST_F(NegotiateTest, FailuresNameTheirCall)
{
    std::string token;
    bool more = true;
    std::string error;
    unsigned int code = 12345;

    // No service name (an empty [Credentials] SPN): GSSAPI cannot import it.
    Auth::ClientCtx nameless;
    EXPECT_FALSE(Auth::ClientStep(nameless, "", token, more, error, code));
    EXPECT_EQ(error, "gss_import_name");
    EXPECT_EQ(code, 12345u);

    // A service nobody registered: the KDC has no key for it.
    Auth::ClientCtx unknown;
    unknown.service_name = "nosuch@localhost";
    EXPECT_FALSE(Auth::ClientStep(unknown, "", token, more, error, code));
    EXPECT_EQ(error, "gss_init_sec_context");
    EXPECT_GE(code, 2u);
    EXPECT_TRUE(token.empty());
    EXPECT_FALSE(more);

    // A rejected token in the middle of an exchange.
    Auth::ClientCtx client;
    client.service_name = KerberosRealm::kService;
    ASSERT_TRUE(Auth::ClientStep(client, "", token, more, error, code));
    code = 0;
    EXPECT_FALSE(Auth::ClientStep(client, Common::toBase64("not a token at all"), token, more, error, code));
    EXPECT_EQ(error, "gss_init_sec_context");
    EXPECT_GE(code, 2u);

    // The acceptor refuses what is no token (an empty one only opens a negotiation), and a context that was never made has no user.
    Auth::ServerCtx server;
    std::string user;
    code = 0;
    EXPECT_FALSE(Auth::ServerStep(server, Common::toBase64("not a token"), token, more, user, error, code));
    EXPECT_EQ(error, "gss_accept_sec_context");
    EXPECT_GE(code, 2u);
    Auth::ServerCtx empty;
    EXPECT_FALSE(Auth::GetUserSidFromContext(empty, user, error));
    EXPECT_EQ(error, "GetUserSidFromContext: empty GSS context");
    EXPECT_FALSE(Auth::ServerQueryUser(empty, user, error));
    EXPECT_EQ(error, "gss_inquire_context");
}

TEST_F(NegotiateTest, MissingTicketFailsTheFirstStep)
{
    realm_->UseEmptyCache(true);
    Auth::ClientCtx client;
    client.service_name = KerberosRealm::kService;
    std::string token;
    bool more = true;
    std::string error;
    unsigned int code = 0;
    EXPECT_FALSE(Auth::ClientStep(client, "", token, more, error, code));
    EXPECT_EQ(error, "gss_init_sec_context");
    EXPECT_GE(code, 2u);
}

// A KDC that takes the request for the service's ticket and never answers: each step waits
// for it on a thread of its own, so Step returns at once; a second token while the step waits
// is refused (one context, one thread at a time); a negotiation reset meanwhile lets its step
// go without waiting for it and hears nothing of it, while one left alone hears of the
// failure once its step gives up.
TEST_F(NegotiateTest, AStepWaitingForAKdcThatNeverAnswersHoldsUpNoOne)
{
    tqtest::SilentServer kdc;
    ASSERT_TRUE(kdc.ok());
    // Only the ticket-granting ticket: the service's ticket must be asked for.
    ASSERT_TRUE(realm_->UseFreshCache()) << realm_->error();
    realm_->UseConfig(realm_->ConfigWithKdc("127.0.0.1:" + std::to_string(kdc.port())));

    std::mutex mutex;
    std::vector<Auth::ClientNegotiation::Result> heard; // guarded by mutex
    std::atomic<int> heardByTheReset{0};
    Auth::ClientNegotiation alone;
    Auth::ClientNegotiation reset;
    ASSERT_TRUE(alone.Step(KerberosRealm::kService, "", [&](const Auth::ClientNegotiation::Result& result) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(result);
    }));
    ASSERT_TRUE(reset.Step(KerberosRealm::kService, "", [&](const Auth::ClientNegotiation::Result&) {
        ++heardByTheReset;
    }));
    ASSERT_TRUE(kdc.WaitForAccepted(2));
    EXPECT_FALSE(alone.Step(KerberosRealm::kService, "", [](const Auth::ClientNegotiation::Result&) {
        ADD_FAILURE() << "a second step ran beside the first";
    }));
    reset.Reset();
    // The reset did not wait for its step: the KDC still holds both requests.
    EXPECT_TRUE(kdc.Closes().empty());

    ASSERT_TRUE(tqtest::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !heard.empty();
    }, 120s));
    ASSERT_TRUE(kdc.WaitForCloses(2));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].ok);
    EXPECT_EQ(heard[0].error, "gss_init_sec_context");
    EXPECT_TRUE(heard[0].token_b64.empty());
    EXPECT_EQ(heardByTheReset.load(), 0);
}

TEST(ExtractUserParts, FormsOfAPrincipal)
{
    struct Case
    {
        std::string input;
        bool ok;
        std::string domain, realm, user, error;
    };
    const Case cases[] = {
        {"  ann@TQ.TEST \t\n", true, "", "TQ.TEST", "ann", ""},
        {"CORP\\ann", true, "CORP", "", "ann", ""},
        {"corp/sub\\ann", true, "corp/sub", "", "ann", ""},
        {"corp/ann", true, "corp", "", "ann", ""},
        {"CN=Ann Lee ,OU=People,DC=corp", true, "", "", "Ann Lee", ""},
        {"ou=People,uId=AnnL+x=1,dc=corp", true, "", "", "AnnL", ""},
        {"ou=People,dc=corp", true, "", "", "ou=People,dc=corp", ""},
        {"@TQ.TEST", true, "", "", "@TQ.TEST", ""},
        {"ann@", true, "", "", "ann@", ""},
        {"ann", true, "", "", "ann", ""},
        {" \t\r\n ", false, "", "", "", "empty user string"},
        {"CORP\\", false, "CORP", "", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        std::string domain = "x", realm = "x", user = "x", error = "x";
        EXPECT_EQ(Auth::ExtractUserParts(c.input, domain, realm, user, error), c.ok);
        EXPECT_EQ(domain, c.domain);
        EXPECT_EQ(realm, c.realm);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(error, c.error);
    }
}

// A controller that has asked for a single sign-on logon at a server whose acceptor takes
// tokens for the realm's service, Ann being the realm's user; the steps are the test's.
struct SsoLogonRig
{
    SsoLogonRig()
    {
        tqtest::TestAccount ann = tqtest::AnnAccount();
        ann.ssoPrincipal = KerberosRealm::UserPrincipal();
        server.AddAccount(ann);
        server.SetSsoMode(true);
        server.SetSsoAcceptor(acceptor.Hook());
        controller.SetEventHandler(events.Handler());
        controller.SetSSOMode(true);
        controller.Connect(server.Address(), false, Proto::CONNECT_REQUEST::ClientType::Default, {});
    }

    ConferenceTestServer server{ConferenceTestServer::PingFree()};
    tqtest::KerberosAcceptor acceptor;
    tqtest::EventQueue events;
    Controller::Controller controller; // last: stopped first
};

// The whole logon: connect_request without credentials, the server opens the negotiation,
// the client's steps (as the main window drives them) go out in sso_negotiate_request,
// the acceptor learns "ann@TQ.TEST" and the session ends in LogonSuccess.
TEST_F(NegotiateTest, FullLogonThroughTheController)
{
    SsoLogonRig rig;
    auto& [server, acceptor, events, controller] = rig;

    Auth::ClientCtx ctx;
    uint32_t step = 0;
    const auto first = events.WaitFor(Event::SSONegotiate);
    ASSERT_TRUE(first.has_value()) << events.Describe();
    ASSERT_EQ(first->value, static_cast<int64_t>(SSOStatus::Continue));
    ctx.service_name = KerberosRealm::kService;
    std::string token, error;
    bool more = false;
    unsigned int code = 0;
    ASSERT_TRUE(Auth::ClientStep(ctx, first->text, token, more, error, code)) << error;
    controller.SSONegotiateRequest(step, ctx.service_name, token);
    ++step;

    const auto established = events.WaitFor(Event::SSONegotiate);
    ASSERT_TRUE(established.has_value()) << events.Describe();
    EXPECT_EQ(established->value, static_cast<int64_t>(SSOStatus::Established));
    ctx.Reset();
    ASSERT_TRUE(events.WaitFor(Event::LogonSuccess)) << events.Describe();
    EXPECT_EQ(acceptor.Steps(), (std::vector<std::pair<uint32_t, std::string>>{{0u, KerberosRealm::kService}}));
    const auto session = server.SessionOf(11);
    ASSERT_TRUE(session.has_value());
    const auto logon = server.Received(*session, Proto::CommandType::ConnectRequest);
    ASSERT_EQ(logon.size(), 1u);
    EXPECT_EQ(logon[0].find("login"), std::string::npos);
    EXPECT_EQ(logon[0].find("password"), std::string::npos);
}

// Without a ticket the client's first step fails with the GSSAPI call's name, and an
// acceptor that refuses a token answers with status 3, which reaches the user as the
// event's error text and code.
TEST_F(NegotiateTest, MissingTicketAndRefusedTokenDuringLogon)
{
    SsoLogonRig rig;
    auto& [server, acceptor, events, controller] = rig;
    const auto first = events.WaitFor(Event::SSONegotiate);
    ASSERT_TRUE(first.has_value()) << events.Describe();

    realm_->UseEmptyCache(true);
    Auth::ClientCtx ctx;
    ctx.service_name = KerberosRealm::kService;
    std::string token, error;
    bool more = false;
    unsigned int code = 0;
    EXPECT_FALSE(Auth::ClientStep(ctx, first->text, token, more, error, code));
    EXPECT_EQ(error, "gss_init_sec_context");
    EXPECT_GE(code, 2u);

    // A token the acceptor cannot take.
    controller.SSONegotiateRequest(0, ctx.service_name, Common::toBase64("forged"));
    const auto refused = events.WaitFor(Event::SSONegotiate);
    ASSERT_TRUE(refused.has_value()) << events.Describe();
    EXPECT_EQ(refused->value, static_cast<int64_t>(SSOStatus::Error));
    EXPECT_EQ(refused->text, "gss_accept_sec_context");
    EXPECT_GE(refused->device.device_id, 2u);
    EXPECT_FALSE(server.SessionOf(11).has_value());
}
