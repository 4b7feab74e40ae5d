// The test conferencing server's keep-alive, recognition, pushed control commands, the
// logons of the media link and the speed test, single sign-on, and HTTP on the same port.

#include "tests/support/ConferenceTestServer.h"
#include "tests/support/TestCA.h"
#include "tests/testserver/RawClient.h"

#include "transport/HTTPClient.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tqtest::ConferenceTestServer;
using tqtest::RawClient;
using Proto::CommandType;

namespace
{

// Checks the test server by talking to it over bare client links and comparing its answers, often
// as whole JSON texts. A test starts the server with its own options, connects, and logs on where
// a session is needed; after that each text it sends is matched with the next one read, so the
// order of the reads is part of each check. The same traffic is then looked up in the server's own
// records by link index, where 0 is the first link made.
const char* const kLogon = R"({"connect_request":{"client_version":594,"system":"Linux","login":"alice","password":"pw"}})";

// The server is not made in a SetUp, because each test chooses its options first. Start must come
// before anything that uses the server pointer.
class LinksTest : public testing::Test
{
protected:
    void Start(ConferenceTestServer::Options o = {})
    {
        tqtest::TestCA::Instance().TrustInProcess();
        server = std::make_unique<ConferenceTestServer>(o);
        tqtest::TestAccount alice("alice", "pw", 101, "Alice");
        // The acceptor in the single sign-on test reports this same name, and the logon that
        // follows carries this account's id, 101.
        alice.ssoPrincipal = "alice@TEST.REALM";
        server->AddAccount(alice);
    }

    // Logs alice on; returns her access token.
    std::string LogonAlice(RawClient& client, bool secure = false)
    {
        EXPECT_TRUE(client.Connect(server->Url(secure)));
        client.Send(kLogon);
        const std::string answer = client.Next();
        const auto at = answer.find(R"("access_token":")");
        EXPECT_NE(at, std::string::npos) << answer;
        // The searched text, from its opening quote to the quote that starts the value, is 16
        // characters long, so the token begins at that offset and its 32 characters are cut out.
        // An answer without a token fails the check above and gives an empty string.
        return at == std::string::npos ? "" : answer.substr(at + 16, 32);
    }

    // Null until Start. As a member of the fixture it outlives the clients, which are locals of
    // the test bodies.
    std::unique_ptr<ConferenceTestServer> server;
};

} // namespace

TEST_F(LinksTest, PingsAreCountedPausedAndAnswered)
{
    ConferenceTestServer::Options o;
    o.pingInterval = 20ms;
    Start(o);
    RawClient client;
    LogonAlice(client);
    ASSERT_TRUE(server->WaitFor([&] { return server->PingsAnswered(0) >= 3; }));
    EXPECT_GE(server->PingsSent(0), server->PingsAnswered(0));
    EXPECT_GE(client.PingsSeen(), 3);
    // Only the first recorded ping is compared; the wait for three answers ensures that there is
    // one.
    EXPECT_EQ(server->Sent(0, CommandType::Ping).front(), R"({"ping":null})");

    server->PausePings(true);
    const uint64_t sent = server->PingsSent(0);
    // At one ping every 20 ms, about seven would fall into this pause, so an unchanged count means
    // that they really stopped.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(server->PingsSent(0), sent);
    server->PausePings(false);
    EXPECT_TRUE(server->WaitFor([&] { return server->PingsSent(0) > sent; }));
}

// Texts are told apart by their first quoted name only: case does not matter, unknown or
// broken texts are recorded and dropped, and the payload-less commands are never parsed.
TEST_F(LinksTest, RecognitionDropsWhatItCannotReadAndCountsUpperCasePings)
{
    // The exact count of answered pings below would not hold if the server sent pings of its own.
    auto o = ConferenceTestServer::PingFree();
    Start(o);
    server->SetGroups({Proto::Group(1, -1, "", "G", -1, "", 0, -1, false)});
    RawClient client(false);
    LogonAlice(client);
    for (const char* text : {R"({"pong":null})", R"({"group_list":[)", "not json", R"({"group_list":{"x":1})",
                             R"({"PING":null})", ""})
        client.Send(text);
    client.Send(R"({"GROUP_LIST":[]})"); // recognised, but the payload's member is "group_list" only
    client.Send(R"({"group_list":[]})");
    // Being the first text to arrive, this also shows that none of the earlier ones was answered.
    // Of the values given to the group, only the id and the name appear.
    EXPECT_EQ(client.Next(), R"({"group_list":[{"id":1,"name":"G"}]})");
    EXPECT_TRUE(client.Quiet());
    // The one counted is the upper-case PING; "pong" is not taken for it.
    EXPECT_EQ(server->PingsAnswered(0), 1u);
    // Recorded by name, whatever the payload: the two broken group_list texts, the upper-case one
    // and the good one make four.
    EXPECT_EQ(server->Received(0, CommandType::GroupList).size(), 4u);

    // This is not valid JSON, yet it closes the link, since the name alone decides.
    client.Send(R"({"disconnect"})");
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(server->WaitFor([&] { return server->Closed(0); }));
}

TEST_F(LinksTest, PushedControlCommandsAndRawTexts)
{
    Start();
    RawClient client(false);
    LogonAlice(client);
    // The top bit is set, so the value must be written as unsigned: 2147483648, not a negative
    // number.
    server->SendUpdateGrants(0, 0x80000000u);
    EXPECT_EQ(client.Next(), R"({"update_grants":{"grants":2147483648}})");
    server->SendChangeServer(0, "https://127.0.0.1:4443");
    EXPECT_EQ(client.Next(), R"({"change_server":{"url":"https:\/\/127.0.0.1:4443"}})");
    // Raw text goes out as given, with its odd case and its unfinished JSON.
    server->SendText(0, R"({"Connect_Response":{)");
    EXPECT_EQ(client.Next(), R"({"Connect_Response":{)");
    server->SendDisconnect(0);
    EXPECT_EQ(client.Next(), R"({"disconnect"})");
    server->Close(0);
    EXPECT_TRUE(client.WaitClosed());
}

// The media link and the speed test log on with the session's token; the speed test gets
// one 102400-byte blob per load_blobs and an empty delivery_blobs per upload, each after
// the scripted delay.
TEST_F(LinksTest, SpeedTestAndMediaLinkLogOnWithTheToken)
{
    auto o = ConferenceTestServer::PingFree();
    Start(o);
    RawClient session;
    const std::string token = LogonAlice(session);
    // The later logons are built from this token, so the test stops here without it.
    ASSERT_EQ(token.size(), 32u);

    RawClient stranger;
    ASSERT_TRUE(stranger.Connect(server->Url(false)));
    // A token that no session holds is refused with result 2, and the other fields are zero or
    // empty.
    stranger.Send(R"({"connect_request":{"channel_type":2,"access_token":"0123"}})");
    EXPECT_EQ(stranger.Next(), R"({"connect_response":{"result":2,"server_version":0,"id":0,"connection_id":0,)"
                               R"("name":"","options":0,"grants":0,"max_output_bitrate":0}})");

    server->SetSpeedTestDelay(30ms);
    RawClient speed;
    ASSERT_TRUE(speed.Connect(server->Url(false)));
    speed.Send(R"({"connect_request":{"channel_type":2,"access_token":")" + token + R"("}})");
    // Connection ids follow the order of logons: 1002 here and 1003 for the media link below. A
    // logon added earlier in this test would shift both.
    EXPECT_EQ(speed.Next(), R"({"connect_response":{"result":1,"server_version":400,"id":101,"connection_id":1002,)"
                            R"("name":"","options":0,"grants":0,"max_output_bitrate":0}})");
    // The newest link has the last index, so the refused one need not be reckoned with.
    const size_t conn = server->ConnectionCount() - 1;
    EXPECT_EQ(server->Channel(conn), tqtest::ChannelKind::SpeedTest);
    for (int i = 0; i < 2; ++i)
    {
        // Taken before the request is sent, so that the measured time covers the whole delay. Only
        // a lower bound is checked, which a slow machine cannot break.
        const auto asked = std::chrono::steady_clock::now();
        speed.Send(R"({"load_blobs":["00000000-0000-0000-0000-000000000001"]})");
        const std::string blob = speed.NextBinary();
        EXPECT_EQ(blob.size(), 102400u);
        EXPECT_GE(std::chrono::steady_clock::now() - asked, 30ms);
    }
    std::string upload(102400, 'u');
    // The upload that gets an answer has the full 102400 bytes and starts with 0x02; the short one
    // sent after it has neither.
    upload[0] = 0x02;
    speed.Send(upload);
    EXPECT_EQ(speed.Next(), R"({"delivery_blobs":[]})");
    speed.Send(std::string(100, 'x')); // not a test blob: no answer
    EXPECT_TRUE(speed.Quiet(100ms));

    RawClient media;
    ASSERT_TRUE(media.Connect(server->Url(false)));
    // The same token serves a second time: the speed test's logon did not use it up.
    media.Send(R"({"connect_request":{"channel_type":1,"access_token":")" + token + R"("}})");
    EXPECT_EQ(media.Next(), R"({"connect_response":{"result":1,"server_version":400,"id":101,"connection_id":1003,)"
                            R"("name":"","options":0,"grants":0,"max_output_bitrate":0}})");
    EXPECT_EQ(server->Channel(server->ConnectionCount() - 1), tqtest::ChannelKind::Media);
}

TEST_F(LinksTest, SecureKeyOnAPlainLinkWhenScripted)
{
    auto o = ConferenceTestServer::PingFree();
    // Must be set before Start, which hands the options to the server's constructor.
    o.secureKeyOnPlain = true;
    Start(o);
    RawClient client;
    ASSERT_TRUE(client.Connect(server->Url(false)));
    client.Send(kLogon);
    EXPECT_NE(client.Next().find(R"("secure_key":")"), std::string::npos);
    // The link is still a plain one, so the key came from the option and not from TLS.
    EXPECT_FALSE(server->Secure(0));
}

TEST_F(LinksTest, SingleSignOnRunsTheAcceptorUntilEstablished)
{
    auto o = ConferenceTestServer::PingFree();
    Start(o);
    server->SetSsoMode(true);
    std::vector<std::string> seen;
    // Step 0 asks for another round; any later step leaves the status at its default, which goes
    // out as 1, and names the user. The lambda writes to a local by reference, and the second
    // acceptor set below takes its place.
    server->SetSsoAcceptor([&](size_t, uint32_t step, const std::string& spn, const std::string& token) {
        seen.push_back(std::to_string(step) + "|" + spn + "|" + token);
        tqtest::SsoStepResult r;
        if (step == 0)
        {
            r.status = Proto::SSO_NEGOTIATE_RESPONSE::SSOStatus::Continue;
            r.outTokenB64 = "c2VydmVy";
        }
        else
        {
            r.user = "alice@TEST.REALM";
        }
        return r;
    });
    RawClient client;
    ASSERT_TRUE(client.Connect(server->Url(false)));
    // With no login or password in the request, the server opens the negotiation instead of
    // answering the logon.
    client.Send(R"({"connect_request":{"client_version":594,"system":"Linux"}})");
    EXPECT_EQ(client.Next(), R"({"sso_negotiate_response":{"status":2}})");
    client.Send(R"({"sso_negotiate_request":{"spn":"HTTP\/tq.test","in_token_b64":"YQ=="}})");
    EXPECT_EQ(client.Next(), R"({"sso_negotiate_response":{"status":2,"out_token_b64":"c2VydmVy"}})");
    client.Send(R"({"sso_negotiate_request":{"step":1,"in_token_b64":"Yg=="}})");
    EXPECT_EQ(client.Next(), R"({"sso_negotiate_response":{"status":1,"user":"alice@TEST.REALM"}})");
    // The logon answer follows without a new request. Only its beginning is compared, as the rest
    // holds values such as the token.
    EXPECT_EQ(client.Next().rfind(R"({"connect_response":{"result":1,"server_version":400,"id":101,)", 0), 0u);
    // The first request gave no step, which reads as 0, and its escaped slash arrives as a plain
    // one. The second gave no spn, hence the empty middle part.
    EXPECT_EQ(seen, (std::vector<std::string>{"0|HTTP/tq.test|YQ==", "1||Yg=="}));

    // A failed step ends the negotiation with the error; no logon follows.
    server->SetSsoAcceptor([](size_t, uint32_t, const std::string&, const std::string&) {
        tqtest::SsoStepResult r;
        r.status = Proto::SSO_NEGOTIATE_RESPONSE::SSOStatus::Error;
        r.error = "gss_accept_sec_context";
        // Written in decimal in the answer: 0x90000 is 9 * 65536 = 589824.
        r.errCode = 0x90000;
        return r;
    });
    RawClient refused;
    ASSERT_TRUE(refused.Connect(server->Url(false)));
    refused.Send(R"({"connect_request":{"client_version":594,"system":"Linux"}})");
    EXPECT_EQ(refused.Next(), R"({"sso_negotiate_response":{"status":2}})");
    refused.Send(R"({"sso_negotiate_request":{"in_token_b64":"YQ=="}})");
    EXPECT_EQ(refused.Next(),
              R"({"sso_negotiate_response":{"status":3,"error":"gss_accept_sec_context","err_code":589824}})");
    EXPECT_TRUE(refused.Quiet());
}

// Registration and the update download share the signalling port, plain and TLS.
TEST_F(LinksTest, HttpOnTheSignallingPort)
{
    Start();
    tqtest::HttpTestResponse registered;
    registered.body = R"({"result":"OK"})";
    server->SetHttpResponse("POST", "/api/v1.0/register_user", registered);
    // One call sets three downloads: the program under its name, then the texts served with
    // .manifest and .manifest.sig added to it.
    server->SetUpdateFile("TessellinkClient", std::string(300000, 'p'), "version=595\n", "signature-bytes");

    for (const bool secure : {false, true})
    {
        Transport::HTTPClient http(Transport::ProxyConfig{});
        http.Connect(server->Url(secure));
        ASSERT_TRUE(http.IsConnected());
        const std::string body = R"({"name":"N","login":"l","password":"p","captcha":""})";
        EXPECT_EQ(http.Request("/api/v1.0/register_user", "POST", body), R"({"result":"OK"})");
        EXPECT_EQ(http.Request("/update/x64/TessellinkClient", "GET", ""), std::string(300000, 'p'));
        EXPECT_EQ(http.Request("/update/x64/TessellinkClient.manifest", "GET", ""), "version=595\n");
        EXPECT_EQ(http.Request("/update/x64/TessellinkClient.manifest.sig", "GET", ""), "signature-bytes");
        EXPECT_EQ(http.Request("/update/x64/Other", "GET", ""), "");
        // The status belongs to the latest request, so this must directly follow the one for the
        // unknown file.
        EXPECT_EQ(http.LastStatus(), 404);
    }
    const auto requests = server->HttpRequests();
    // Five requests on each of the two links, the one answered with 404 included. The entries
    // checked below are from the plain link, which came first.
    ASSERT_EQ(requests.size(), 10u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1.0/register_user");
    EXPECT_EQ(requests[0].body, R"({"name":"N","login":"l","password":"p","captcha":""})");
    EXPECT_EQ(requests[1].target, "/update/x64/TessellinkClient");
}
