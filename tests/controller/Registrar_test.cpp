/*
 * Exercises user registration from the JSON body, through the HTTP exchange, to the result code
 * the caller gets. The body and the reading of an answer are first checked on their own, then a
 * registrar is connected to a local test server whose answers are scripted, and the server's
 * record of requests shows what was sent. A registrar has to be connected before it registers, and
 * the answer has to be scripted before that, since an unscripted request gets a 404. Codes are 1
 * for accepted, 3 for a duplicate, 4 for forbidden and 0 for everything else, including a request
 * that was not sent.
 */
#include "controller/Registrar.h"
#include "controller/RegisterUser.h"

#include "app/config_impl_ini.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackProxy.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/ProxyProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCA.h"

#include <gtest/gtest.h>

using tqtest::ConferenceTestServer;
using tqtest::HttpTestResponse;

namespace
{

// Used both to script the server's answer and to check the request's target, so a changed path in
// the registrar shows up as a 404 and a mismatch.
const std::string kTarget = "/api/v1.0/register_user";

HttpTestResponse Reply(int status, std::string body)
{
    HttpTestResponse r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Error";
    r.body = std::move(body);
    return r;
}

// The TLS case needs the test CA trusted before its first connection, hence the suite-level setup;
// tests of pure parsing use plain TEST and skip it.
class RegistrarTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    // Three seconds for connecting and for silence, so a peer that stops answering fails a test
    // quickly instead of stalling the run.
    Transport::HTTPTimeouts Short()
    {
        Transport::HTTPTimeouts t;
        t.connect = std::chrono::milliseconds(3000);
        t.idle = std::chrono::milliseconds(3000);
        return t;
    }
};

} // namespace

TEST(RegisterUser, BodyEscapesEveryTextAndEndsWithAnEmptyCaptcha)
{
    const API::REGISTER_USER::Command cmd("Ann \"A\"", "ann\\1", "p\"w\\\n", "");
    EXPECT_EQ(cmd.Serialize(),
              R"({"name":"Ann \"A\"","login":"ann\\1","password":"p\"w\\\n","captcha":""})");
    API::REGISTER_USER::Command back;
    ASSERT_TRUE(back.Parse(cmd.Serialize()));
    EXPECT_EQ(back.name, cmd.name);
    EXPECT_EQ(back.login, cmd.login);
    EXPECT_EQ(back.password, cmd.password);
    EXPECT_EQ(back.captcha, "");
}

// Parse merges into the existing command: a missing key keeps its old value, and valid JSON that
// is no object counts as success without a change. A wrong type and broken syntax both return
// false, but only the syntax error is expected to log a byte position.
TEST(RegisterUser, ParseSetsOnlyPresentKeysAndLogsErrors)
{
    API::REGISTER_USER::Command cmd("n", "l", "p", "c");
    ASSERT_TRUE(cmd.Parse(R"({"login":"new"})"));
    EXPECT_EQ(cmd.name, "n");
    EXPECT_EQ(cmd.login, "new");
    EXPECT_EQ(cmd.password, "p");

    EXPECT_TRUE(cmd.Parse("[1,2]")); // not an object: nothing changes
    EXPECT_EQ(cmd.login, "new");

    tqtest::LogCapture errors("Error");
    EXPECT_FALSE(cmd.Parse(R"({"login":5})"));
    EXPECT_TRUE(errors.Contains("api::register_user :: error parse json"));
    // Without this, the wrong type's line would still be in the capture when the syntax error is
    // checked.
    errors.Clear();
    EXPECT_FALSE(cmd.Parse("{\"login\":"));
    EXPECT_TRUE(errors.Contains("api::register_user :: error parse json (byte: "));
}

TEST(Registrar, ResultCodesComeOnlyFromAParsedResultOfAStatus200)
{
    struct Case
    {
        int status;
        std::string body;
        int code;
    };
    // The result word must be the whole answer, after trimming, or a JSON string, or the "result"
    // member of an object. So " duplicated\r\n" gives 3, while "Not OK at all" and lower-case "ok"
    // give 0. The status is tested too: 201 with "OK" is still 0.
    const Case cases[] = {
        {200, "OK", 1},
        {200, " duplicated\r\n", 3},
        {200, "Forbidden", 4},
        {200, R"("OK")", 1},
        {200, R"({"result":"duplicated"})", 3},
        {200, R"({"result":"Forbidden","info":"OK"})", 4},
        {200, "", 0},
        {200, "Not OK at all", 0},
        {200, R"({"message":"OK"})", 0},
        {200, "<html>OK</html>", 0},
        {200, R"({"result":"ok"})", 0},
        {500, "OK", 0},
        {201, "OK", 0},
        {403, "Forbidden", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(Registrar::Registrar::ReadResult(c.status, c.body), c.code);
    }
}

TEST_F(RegistrarTest, RequestOnTheWireAndItsResults)
{
    ConferenceTestServer server;
    struct Case
    {
        HttpTestResponse response;
        int code;
    };
    const Case cases[] = {
        {Reply(200, "OK"), 1},
        {Reply(200, "duplicated"), 3},
        {Reply(200, "Forbidden"), 4},
        {Reply(500, "OK"), 0},
        {Reply(200, "Registration OK? no: duplicated"), 0},
        {Reply(404, ""), 0},
    };
    // The server outlives the cases and keeps earlier requests, so the expected total grows by one
    // per case; a retry or a missing request breaks the count.
    size_t requests = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.response.body + " " + std::to_string(c.response.status));
        server.SetHttpResponse("POST", kTarget, c.response);
        Registrar::Registrar registrar({}, Short());
        registrar.Connect(server.Url(false));
        ASSERT_TRUE(registrar.Connected());
        EXPECT_EQ(registrar.Register("Ann \"Q\"", "ann\\x", "pa\"ss"), c.code);
        const auto http = server.HttpRequests();
        ASSERT_EQ(http.size(), ++requests);
        EXPECT_EQ(http.back().method, "POST");
        EXPECT_EQ(http.back().target, kTarget);
        EXPECT_EQ(http.back().body, R"({"name":"Ann \"Q\"","login":"ann\\x","password":"pa\"ss","captcha":""})");
        EXPECT_EQ(http.back().head.find("Content-Type"), std::string::npos);
        EXPECT_NE(http.back().head.find("User-Agent: Tessellink-HTTPClient/1.0\r\n"), std::string::npos);
    }
}

TEST_F(RegistrarTest, UsesTlsWithATlsServerAndNeverLogsThePassword)
{
    ConferenceTestServer::Options options;
    options.tls = true;
    ConferenceTestServer server(options);
    server.SetHttpResponse("POST", kTarget, Reply(200, "OK"));
    tqtest::LogCapture system("System");
    tqtest::LogCapture errors("Error");
    Registrar::Registrar registrar({}, Short());
    registrar.Connect(server.Url(true));
    ASSERT_TRUE(registrar.Connected());
    EXPECT_EQ(registrar.Register("Ann", "ann", "secret-pw-42"), 1);
    // Finding the result line also shows that the capture works, so the password's absence below
    // means something.
    EXPECT_TRUE(system.Contains("Registrar::Register (result: OK)"));
    for (const auto& line : system.Lines())
        EXPECT_EQ(line.find("secret-pw-42"), std::string::npos);
    for (const auto& line : errors.Lines())
        EXPECT_EQ(line.find("secret-pw-42"), std::string::npos);
}

TEST_F(RegistrarTest, NotConnectedSendsNothingAndAFailedRequestIsLogged)
{
    ConferenceTestServer server;
    {
        Registrar::Registrar registrar({}, Short());
        registrar.Connect("http://127.0.0.1:1");
        EXPECT_FALSE(registrar.Connected());
        EXPECT_EQ(registrar.Register("a", "b", "c"), 0);
    }
    tqtest::LogCapture errors("Error");
    Registrar::Registrar registrar({}, Short());
    registrar.Connect(server.Url(false));
    ASSERT_TRUE(registrar.Connected());
    EXPECT_EQ(registrar.Register("a", "b", "c"), 0); // no answer scripted: 404
    EXPECT_TRUE(errors.Contains("Registrar :: HTTP Error (code: 404"));
    // The 404 was not retried.
    EXPECT_EQ(server.HttpRequests().size(), 1u);
}

// With proxy settings the registration goes through the proxy: a proxy of either kind that
// takes the credentials carries it to the server (the proxy logged the connection to the
// server's port), and one that refuses them leaves the registrar unconnected with its
// failure, while the server sees no request: nothing goes around the proxy.
TEST_F(RegistrarTest, RegistersThroughAProxyAndNeverAroundOne)
{
    using tqtest::ProxyProcess;
    ConferenceTestServer server;
    server.SetHttpResponse("POST", kTarget, Reply(200, "OK"));
    struct Case
    {
        const char* password;
        bool through;
    };
    // The refused password goes first because both cases share one proxy process: after a
    // successful pass its log would already name the server's port.
    const Case cases[] = {{"wrong", false}, {"right", true}};
    for (const auto kind : {ProxyProcess::Kind::Microsocks, ProxyProcess::Kind::Tinyproxy})
    {
        ASSERT_TRUE(ProxyProcess::Available(kind)) << "proxy program missing";
        ProxyProcess proxy(kind, "alice", "right");
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::to_string(proxy.type()) + " " + c.password);
            // Counted afresh because the server is shared by both proxy kinds; over the four
            // passes this is 0, 0, 1, 1.
            const size_t before = server.HttpRequests().size();
            tqtest::LogCapture errors("Error");
            Registrar::Registrar registrar(tqtest::LoopbackProxy(proxy.type(), proxy.port(), "alice", c.password),
                                           Short());
            registrar.Connect(server.Url(false));
            EXPECT_EQ(registrar.Connected(), c.through);
            // Called even when unconnected, to show that it returns 0 rather than reaching the
            // server directly.
            EXPECT_EQ(registrar.Register("Ann", "ann", "pw"), c.through ? 1 : 0);
            EXPECT_EQ(server.HttpRequests().size(), before + (c.through ? 1 : 0));
            EXPECT_EQ(proxy.Forwarded(server.Port()), c.through);
            if (!c.through)
            {
                EXPECT_TRUE(errors.Contains("Proxy connect to target failed")) << ::testing::PrintToString(errors.Lines());
            }
        }
    }
}

TEST_F(RegistrarTest, AutomaticRegistrationDeletesThePasswordOnlyAfterSuccess)
{
    tqtest::TempDir dir;
    // The test keeps its own handle on the store, to see whether the password is really there or
    // gone, apart from what the settings report.
    auto secrets = std::make_shared<tqtest::MemorySecretStore>();
    lyr::config::config_impl_ini settings(dir.file("tq.conf"), secrets);
    settings.set_string("User", "RegName", "Bob");
    settings.set_string("User", "RegLogin", "bob");
    settings.set_string("User", "RegPass", "pw\"1");
    ASSERT_TRUE(secrets->Has("User", "RegPass"));

    ConferenceTestServer server;
    // The refusal comes first: code 3 must leave login and password in place, because the second
    // attempt below registers from the same stored values.
    server.SetHttpResponse("POST", kTarget, Reply(200, "duplicated"));
    {
        Registrar::Registrar registrar({}, Short());
        registrar.Connect(server.Url(false));
        EXPECT_EQ(Registrar::RegisterFromSettings(registrar, settings), 3);
    }
    EXPECT_TRUE(secrets->Has("User", "RegPass"));
    EXPECT_EQ(settings.get_string("User", "RegLogin", ""), "bob");
    EXPECT_EQ(server.HttpRequests().back().body, R"({"name":"Bob","login":"bob","password":"pw\"1","captcha":""})");

    server.SetHttpResponse("POST", kTarget, Reply(200, "OK"));
    {
        Registrar::Registrar registrar({}, Short());
        registrar.Connect(server.Url(false));
        EXPECT_EQ(Registrar::RegisterFromSettings(registrar, settings), 1);
    }
    EXPECT_FALSE(secrets->Has("User", "RegPass"));
    EXPECT_EQ(settings.get_string("User", "RegPass", ""), "");
    // Success clears the login as well, which is what leaves the last attempt with nothing to
    // register.
    EXPECT_EQ(settings.get_string("User", "RegLogin", ""), "");

    // Nothing to register: nothing is sent.
    const size_t sent = server.HttpRequests().size();
    Registrar::Registrar registrar({}, Short());
    registrar.Connect(server.Url(false));
    // Code 0 could also mean a failed request, so the unchanged request count is what proves
    // nothing was sent.
    EXPECT_EQ(Registrar::RegisterFromSettings(registrar, settings), 0);
    EXPECT_EQ(server.HttpRequests().size(), sent);
}
