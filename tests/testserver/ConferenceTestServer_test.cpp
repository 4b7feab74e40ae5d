// The test conferencing server against bare WebSocket clients: what it sends is held to
// literal texts (so a fault shared by the protocol writer and reader cannot hide) and also
// parsed with the JSON library.

#include "tests/support/ConferenceTestServer.h"
#include "tests/support/TestCA.h"
#include "tests/testserver/RawClient.h"

#include "proto/CmdConferenceUpdateRequest.h"
#include "proto/CmdDeliveryMessages.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdGroupUpdateRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

using namespace std::chrono_literals;
using tqtest::ConferenceTestServer;
using tqtest::RawClient;
using Proto::CommandType;

namespace
{

// Every text the server sends is one JSON object with one member (the payload-less
// commands aside, which are not JSON).
void ExpectOneCommand(const std::string& text)
{
    const auto json = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << text;
    ASSERT_TRUE(json.is_object()) << text;
    EXPECT_EQ(json.size(), 1u) << text;
}

std::string Golden(RawClient& client, const std::string& expected)
{
    const std::string text = client.Next();
    EXPECT_EQ(text, expected);
    ExpectOneCommand(text);
    return text;
}

class ConferenceServerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        tqtest::TestCA::Instance().TrustInProcess();
        server = std::make_unique<ConferenceTestServer>(ConferenceTestServer::PingFree());
        tqtest::TestAccount alice("alice", "pw-a", 101, "Alice");
        alice.number = "1001";
        alice.grants = 0x20000u;
        alice.maxOutputBitrate = 2048;
        alice.contacts = {102, 103};
        server->AddAccount(alice);
        tqtest::TestAccount bob("bob", "pw-b", 102, "Bob");
        bob.number = "1002";
        server->AddAccount(bob);
        tqtest::TestAccount carol("carol", "pw-c", 103, "Carol");
        carol.number = "1003";
        server->AddAccount(carol);
    }

    // Logs a client on and checks the exact answer; returns the connection number.
    size_t Logon(RawClient& client, const std::string& login, const std::string& password, const std::string& golden,
                 bool secure = false)
    {
        const size_t before = server->ConnectionCount();
        EXPECT_TRUE(client.Connect(server->Url(secure)));
        client.Send(R"({"connect_request":{"client_version":594,"system":"Linux","login":")" + login +
                    R"(","password":")" + password + R"("}})");
        Golden(client, golden);
        return before;
    }

    std::unique_ptr<ConferenceTestServer> server;
};

const std::string kAliceLogon =
    R"({"connect_response":{"result":1,"server_version":400,"id":101,"connection_id":1001,)"
    R"("access_token":"99ff35b7ba3f2e1dbf452a4909ac0b3a","name":"Alice","server_name":"Test server",)"
    R"("options":0,"grants":131072,"max_output_bitrate":2048}})";
// Bob's and Carol's logons on the server's second and third link.
const std::string kBobLogon =
    R"({"connect_response":{"result":1,"server_version":400,"id":102,"connection_id":1002,)"
    R"("access_token":"3836af713989aa325d7ca40288f6874f","name":"Bob",)"
    R"("server_name":"Test server","options":0,"grants":0,"max_output_bitrate":0}})";
const std::string kCarolLogon =
    R"({"connect_response":{"result":1,"server_version":400,"id":103,"connection_id":1003,)"
    R"("access_token":"d66e292ab8d42647fbb41dbc08410364","name":"Carol",)"
    R"("server_name":"Test server","options":0,"grants":0,"max_output_bitrate":0}})";

} // namespace

TEST_F(ConferenceServerTest, LogonAnswersFromTheAccountTableAndScriptedResults)
{
    {
        RawClient alice;
        Logon(alice, "alice", "pw-a", kAliceLogon);
        EXPECT_TRUE(server->LoggedOn(0));
        EXPECT_EQ(server->UserOf(0), 101);
        EXPECT_EQ(server->Channel(0), tqtest::ChannelKind::Signalling);
    }
    const std::string refused = R"({"connect_response":{"result":2,"server_version":0,"id":0,"connection_id":0,)"
                                R"("name":"","options":0,"grants":0,"max_output_bitrate":0}})";
    for (const auto& [login, password] : {std::pair{"alice", "wrong"}, {"nobody", "pw-a"}, {"", ""}})
    {
        RawClient client;
        Logon(client, login, password, refused);
    }

    struct Case
    {
        Proto::CONNECT_RESPONSE::Result result;
        std::string url;
        std::string golden;
    };
    const std::string tail = R"(,"server_version":0,"id":0,"connection_id":0,"name":"",)";
    const std::string numbers = R"("options":0,"grants":0,"max_output_bitrate":0}})";
    const std::vector<Case> cases = {
        {Proto::CONNECT_RESPONSE::Result::UpdateRequired, "", R"({"connect_response":{"result":3)" + tail + numbers},
        {Proto::CONNECT_RESPONSE::Result::Redirect, "https://127.0.0.1:4443",
         R"({"connect_response":{"result":4)" + tail + R"("redirect_url":"https:\/\/127.0.0.1:4443",)" + numbers},
        {Proto::CONNECT_RESPONSE::Result::ServerFull, "", R"({"connect_response":{"result":5)" + tail + numbers},
        {Proto::CONNECT_RESPONSE::Result::InternalError, "", R"({"connect_response":{"result":6)" + tail + numbers},
        {Proto::CONNECT_RESPONSE::Result::Banned, "", R"({"connect_response":{"result":7)" + tail + numbers},
    };
    for (const auto& c : cases)
    {
        server->SetLogonResult(c.result, c.url);
        RawClient client;
        const size_t conn = Logon(client, "alice", "pw-a", c.golden);
        EXPECT_FALSE(server->LoggedOn(conn));
    }
}

TEST_F(ConferenceServerTest, TlsLinkGetsTheSecureKeyOnTheSamePort)
{
    RawClient plain;
    const size_t p = Logon(plain, "bob", "pw-b",
                           R"({"connect_response":{"result":1,"server_version":400,"id":102,"connection_id":1001,)"
                           R"("access_token":"99ff35b7ba3f2e1dbf452a4909ac0b3a","name":"Bob",)"
                           R"("server_name":"Test server","options":0,"grants":0,"max_output_bitrate":0}})");
    EXPECT_FALSE(server->Secure(p));

    RawClient tls;
    const size_t t = Logon(tls, "bob", "pw-b",
                           R"({"connect_response":{"result":1,"server_version":400,"id":102,"connection_id":1002,)"
                           R"("access_token":"3836af713989aa325d7ca40288f6874f","name":"Bob",)"
                           R"("secure_key":"0a1a7fe8b7ad705e2f60747a071a4d7b54a6690b56872a9879ec5d9ca5f407b5",)"
                           R"("server_name":"Test server","options":0,"grants":0,"max_output_bitrate":0}})",
                           true);
    EXPECT_TRUE(server->Secure(t));
}

// Two clients through the lists, a message (live and stored for a later logon), a call
// and a conference with its devices; every text the server sends is held to a literal.
TEST_F(ConferenceServerTest, TwoClientsThroughListsMessagesCallAndConference)
{
    server->SetGroups({Proto::Group(7, -1, "devs", "Developers", 101, "", 2, 0, false)});
    server->AddConference(Proto::Conference(9001, "weekly", "Weekly", "", "Alice", 101,
                                            Proto::ConferenceType::Symmetric, 0, 0,
                                            {Proto::Member(101), Proto::Member(102)}, false, false, false, true));

    RawClient alice, bob;
    Logon(alice, "alice", "pw-a", kAliceLogon);
    Logon(bob, "bob", "pw-b", kBobLogon);

    // Lists.
    alice.Send(R"({"group_list":[]})");
    Golden(alice, R"({"group_list":[{"id":7,"tag":"devs","name":"Developers","owner_id":101,"grants":2,"level":0}]})");
    alice.Send(R"({"conferences_list":[]})");
    Golden(alice, R"({"conferences_list":[{"id":9001,"tag":"weekly","name":"Weekly","founder":"Alice",)"
                  R"("founder_id":101,"type":1,"members":[{"id":101,"type":1},{"id":102,"type":1}]}]})");
    // Her own contacts are filed in her own contact group; a search finds people in none.
    alice.Send(R"({"search_contact":{"query":"==UPDATE=="}})");
    Golden(alice, R"({"contact_list":{"members":[)"
                  R"({"id":102,"type":1,"state":2,"login":"bob","name":"Bob","number":"1002","groups":[{"id":7}]},)"
                  R"({"id":103,"type":1,"state":1,"login":"carol","name":"Carol","number":"1003","groups":[{"id":7}]}]}})");
    alice.Send(R"({"search_contact":{"query":"CAR"}})");
    Golden(alice, R"({"contact_list":{"members":[)"
                  R"({"id":103,"type":1,"state":1,"login":"carol","name":"Carol","number":"1003"}]}})");
    server->SendChangeContactState(0, 103, Proto::MemberState::Online);
    Golden(alice, R"({"change_contact_state":{"id":103,"state":2}})");

    // A private message: echoed with status 2 and delivered to the online addressee.
    alice.Send(R"({"delivery_messages":[{"guid":"g-1","dt":1700000000,"type":1,"author_id":101,)"
               R"("author_name":"Alice","subscriber_id":102,"subscriber_name":"Bob","status":1,"text":"hi \"you\""}]})");
    const std::string delivered = R"({"delivery_messages":[{"guid":"g-1","dt":1700000000,"type":1,"author_id":101,)"
                                  R"("author_name":"Alice","subscriber_id":102,"subscriber_name":"Bob","status":2,)"
                                  R"("text":"hi \"you\""}]})";
    Golden(alice, delivered);
    Golden(bob, delivered);

    // A call to an offline user is refused by the server; one to Bob is relayed both ways.
    alice.Send(R"({"call_request":{"name":"carol","id":0,"connection_id":0,"type":1,"time_limit":0}})");
    Golden(alice, R"({"call_response":{"id":103,"connection_id":0,"name":"Carol","type":2,"time_limit":0}})");
    alice.Send(R"({"call_request":{"name":"bob","id":0,"connection_id":0,"type":1,"time_limit":30}})");
    Golden(bob, R"({"call_request":{"name":"Alice","id":101,"connection_id":1001,"type":1,"time_limit":30}})");
    bob.Send(R"({"call_response":{"id":101,"connection_id":1001,"name":"","type":3,"time_limit":30}})");
    Golden(alice, R"({"call_response":{"id":102,"connection_id":1002,"name":"Bob","type":3,"time_limit":30}})");

    // A message to Carol while she is away reaches her through load_messages.
    alice.Send(R"({"delivery_messages":[{"guid":"g-2","dt":1700000100,"type":1,"author_id":101,)"
               R"("subscriber_id":103,"status":1,"text":"later"}]})");
    Golden(alice, R"({"delivery_messages":[{"guid":"g-2","dt":1700000100,"type":1,"author_id":101,)"
                  R"("subscriber_id":103,"status":2,"text":"later"}]})");
    {
        RawClient carol;
        const size_t c = Logon(carol, "carol", "pw-c", kCarolLogon);
        carol.Send(R"({"load_messages":{"from_dt":1600000000}})");
        Golden(carol, R"({"delivery_messages":[{"guid":"g-2","dt":1700000100,"type":1,"author_id":101,)"
                      R"("subscriber_id":103,"status":2,"text":"later"}]})");
        carol.Send(R"({"load_messages":{"from_dt":1700000100}})");
        Golden(carol, R"({"delivery_messages":[]})");
        carol.Send(R"({"disconnect"})");
        EXPECT_TRUE(carol.WaitClosed());
        EXPECT_TRUE(server->WaitFor([&] { return server->Closed(c); }));
    }

    // The conference: Alice (founder, moderator) joins with camera and microphone, then Bob.
    alice.Send(R"({"connect_to_conference_request":{"tag":"weekly","has_camera":1,"has_microphone":1}})");
    Golden(alice, R"({"connect_to_conference_response":{"result":1,"id":9001,"founder_id":101,"tag":"weekly",)"
                  R"("name":"Weekly"}})");
    const std::string aliceMember = R"({"id":101,"type":1,"state":3,"login":"alice","name":"Alice","number":"1001",)"
                                    R"("max_input_bitrate":102400,"order":1,"has_camera":1,"has_microphone":1,)"
                                    R"("grants":4096})";
    Golden(alice, R"({"change_member_state":[)" + aliceMember + "]}");

    bob.Send(R"({"connect_to_conference_request":{"tag":"weekly"}})");
    Golden(bob, R"({"connect_to_conference_response":{"result":1,"id":9001,"founder_id":101,"tag":"weekly",)"
                R"("name":"Weekly"}})");
    const std::string bobMember =
        R"({"id":102,"type":1,"state":3,"login":"bob","name":"Bob","number":"1002","max_input_bitrate":102400,)"
        R"("order":2})";
    Golden(bob, R"({"change_member_state":[)" + aliceMember + "," + bobMember + "]}");
    Golden(alice, R"({"change_member_state":[)" + bobMember + "]}");

    // Alice's camera: announced, connected to the relay, and offered to Bob.
    alice.Send(R"({"device_params":{"id":0,"ssrc":0,"device_type":1,"ord":1,"name":"Cam","metadata":"m",)"
               R"("resolution":47187200,"color_space":1}})");
    Golden(alice, R"({"device_params":{"id":1,"ssrc":65536,"device_type":1,"ord":1,"name":"Cam","metadata":"m",)"
                  R"("resolution":47187200,"color_space":1}})");
    alice.Send(R"({"device_connect":{"connect_type":1,"device_type":1,"device_id":1,"client_id":101,"metadata":"m",)"
               R"("receiver_ssrc":0,"author_ssrc":65536,"address":"","port":0,"name":"Cam","resolution":47187200,)"
               R"("color_space":1,"video_codec":1,"audio_codec":1,"my":0,"secure_key":""}})");
    const std::string port = std::to_string(server->Relay("weekly").Port());
    Golden(alice, R"({"device_connect":{"connect_type":1,"device_type":1,"device_id":1,"client_id":101,"metadata":"m",)"
                  R"("receiver_ssrc":65536,"author_ssrc":65536,"address":"0.0.0.0","port":)" + port +
                      R"(,"name":"Cam","resolution":47187200,"color_space":1,"video_codec":1,"audio_codec":1,"my":1,)"
                      R"("secure_key":"6be3062f3862f4499128fac087cfd166b66eef51d73cae83dbb4e3e326a98ba0"}})");
    // The camera comes back to Alice as her own stream, which she shows from her capture.
    Golden(alice, R"({"device_connect":{"connect_type":2,"device_type":1,"device_id":1,"client_id":101,)"
                  R"("metadata":"m","receiver_ssrc":65537,"author_ssrc":65536,"address":"0.0.0.0","port":)" +
                      port +
                      R"(,"name":"Cam","resolution":47187200,"color_space":1,"video_codec":1,"audio_codec":1,"my":1,)"
                      R"("secure_key":""}})");
    Golden(bob, R"({"device_connect":{"connect_type":2,"device_type":1,"device_id":1,"client_id":101,"metadata":"m",)"
                R"("receiver_ssrc":65538,"author_ssrc":65536,"address":"0.0.0.0","port":)" + port +
                    R"(,"name":"Cam","resolution":47187200,"color_space":1,"video_codec":1,"audio_codec":1,"my":0,)"
                    R"("secure_key":""}})");

    // Renderer commands are recorded as sent (and route the relay).
    bob.Send(R"({"renderer_connect":{"device_id":1,"ssrc":65538}})");
    EXPECT_TRUE(server->WaitForReceived(1, CommandType::RendererConnect));

    // Bob asks for the floor: the moderator hears of it; Alice's request reaches Bob.
    bob.Send(R"({"want_speak":{"user_id":0,"user_name":"","is_speak":1}})");
    Golden(alice, R"({"want_speak":{"user_id":102,"user_name":"Bob","is_speak":1}})");
    alice.Send(R"({"member_action":{"id":[102],"action":2}})");
    Golden(bob, R"({"member_action":{"id":[102],"action":2,"actor_id":101,"actor_name":"Alice"}})");
    bob.Send(R"({"member_action":{"id":[101],"action":9}})");
    Golden(bob, R"({"member_action":{"id":[102],"result":2}})");

    // Bob leaves: both hear it, and Bob's renderer goes from the relay.
    bob.Send(R"({"disconnect_from_conference"})");
    const std::string left = R"({"change_member_state":[{"id":102,"type":1,"state":2}]})";
    Golden(bob, left);
    Golden(alice, left);
    EXPECT_EQ(server->Participants("weekly"), std::vector<int64_t>{101});

    // Nothing else was sent, and the server recorded every text with its time.
    EXPECT_TRUE(alice.Quiet());
    EXPECT_TRUE(bob.Quiet());
    const auto traffic = server->Traffic(0);
    ASSERT_FALSE(traffic.empty());
    EXPECT_TRUE(traffic.front().fromClient);
    for (size_t i = 1; i < traffic.size(); ++i)
        EXPECT_LE(traffic[i - 1].at, traffic[i].at);
}

// A call turned into a temporary conference: created, the callee invited, both in; the
// speaker role and the server's end of the conference reach both.
TEST_F(ConferenceServerTest, TemporaryConferenceInvitationSpeakerAndEnd)
{
    RawClient alice, bob;
    Logon(alice, "alice", "pw-a", kAliceLogon);
    Logon(bob, "bob", "pw-b", kBobLogon);

    alice.Send(R"({"create_temp_conference":{"tag":"qwertyuiop"}})");
    Golden(alice, R"({"create_temp_conference":{"tag":"qwertyuiop"}})");
    alice.Send(R"({"send_connect_to_conference":{"tag":"qwertyuiop","connecter_id":102,)"
               R"("connecter_connection_id":1002}})");
    Golden(bob, R"({"send_connect_to_conference":{"tag":"qwertyuiop","connecter_id":101,)"
                R"("connecter_connection_id":1001}})");

    alice.Send(R"({"connect_to_conference_request":{"tag":"qwertyuiop"}})");
    Golden(alice, R"({"connect_to_conference_response":{"result":1,"id":9001,"founder_id":101,"tag":"qwertyuiop",)"
                  R"("temp":1}})");
    const std::string aliceMember =
        R"({"id":101,"type":1,"state":3,"login":"alice","name":"Alice","number":"1001",)"
        R"("max_input_bitrate":102400,"order":1,"grants":4096})";
    Golden(alice, R"({"change_member_state":[)" + aliceMember + "]}");
    bob.Send(R"({"connect_to_conference_request":{"tag":"qwertyuiop"}})");
    Golden(bob, R"({"connect_to_conference_response":{"result":1,"id":9001,"founder_id":101,"tag":"qwertyuiop",)"
                R"("temp":1}})");
    const std::string bobMember =
        R"({"id":102,"type":1,"state":3,"login":"bob","name":"Bob","number":"1002","max_input_bitrate":102400,)"
        R"("order":2})";
    Golden(bob, R"({"change_member_state":[)" + aliceMember + "," + bobMember + "]}");
    Golden(alice, R"({"change_member_state":[)" + bobMember + "]}");

    bob.Send(R"({"turn_speaker"})");
    const std::string speaking = R"({"change_member_state":[{"id":102,"type":1,"state":3,"login":"bob",)"
                                 R"("name":"Bob","number":"1002","max_input_bitrate":102400,"order":2,)"
                                 R"("grants":2048}]})";
    Golden(alice, speaking);
    Golden(bob, speaking);

    // Temporary conferences stay out of the list; unknown tags and refused users get 2 and 3.
    alice.Send(R"({"conferences_list":[]})");
    Golden(alice, R"({"conferences_list":[]})");
    server->DenyJoin("closed", 102);
    server->AddConference(Proto::Conference(9100, "closed", "Closed", "", "", 101, Proto::ConferenceType::Symmetric,
                                            0, 0, {}, false, false, false, true));
    bob.Send(R"({"connect_to_conference_request":{"tag":"closed"}})");
    Golden(bob, R"({"connect_to_conference_response":{"result":3}})");
    bob.Send(R"({"connect_to_conference_request":{"tag":"nowhere"}})");
    Golden(bob, R"({"connect_to_conference_response":{"result":2}})");

    server->EndConference("qwertyuiop");
    EXPECT_EQ(alice.Next(), R"({"disconnect_from_conference"})");
    EXPECT_EQ(bob.Next(), R"({"disconnect_from_conference"})");
}

// A call's temporary conference carries no name, and ends for the member left alone in it:
// however the other one goes (leaving, removed by the founder, the link lost), the one left
// is told disconnect_from_conference and the conference is gone (a join of its tag finds
// nothing); the leave the member then sends is answered by nothing. Two members left in it of
// three go on; an ordinary conference keeps a member alone (the test above).
TEST_F(ConferenceServerTest, ATemporaryConferenceEndsForTheMemberLeftAloneInIt)
{
    RawClient alice, bob, carol;
    Logon(alice, "alice", "pw-a", kAliceLogon);
    Logon(bob, "bob", "pw-b", kBobLogon);
    Logon(carol, "carol", "pw-c", kCarolLogon);
    const std::string aliceMember =
        R"({"id":101,"type":1,"state":3,"login":"alice","name":"Alice","number":"1001",)"
        R"("max_input_bitrate":102400,"order":1,"grants":4096})";
    const std::string bobMember =
        R"({"id":102,"type":1,"state":3,"login":"bob","name":"Bob","number":"1002","max_input_bitrate":102400,)"
        R"("order":2})";
    const std::string bobGone = R"({"change_member_state":[{"id":102,"type":1,"state":2}]})";
    // Alice makes the call's conference and she and Bob join it.
    const auto call = [&](const std::string& tag, std::int64_t id) {
        alice.Send(R"({"create_temp_conference":{"tag":")" + tag + R"("}})");
        Golden(alice, R"({"create_temp_conference":{"tag":")" + tag + R"("}})");
        const std::string connected = R"({"connect_to_conference_response":{"result":1,"id":)" + std::to_string(id) +
                                      R"(,"founder_id":101,"tag":")" + tag + R"(","temp":1}})";
        alice.Send(R"({"connect_to_conference_request":{"tag":")" + tag + R"("}})");
        Golden(alice, connected);
        Golden(alice, R"({"change_member_state":[)" + aliceMember + "]}");
        bob.Send(R"({"connect_to_conference_request":{"tag":")" + tag + R"("}})");
        Golden(bob, connected);
        Golden(bob, R"({"change_member_state":[)" + aliceMember + "," + bobMember + "]}");
        Golden(alice, R"({"change_member_state":[)" + bobMember + "]}");
    };
    struct Case
    {
        const char* how;
        std::function<void()> bobGoes; // Bob leaves the conference; what he is told is read
    };
    const Case cases[] = {
        {"Bob leaves",
         [&] {
             bob.Send(R"({"disconnect_from_conference"})");
             Golden(bob, bobGone);
         }},
        {"Alice removes Bob",
         [&] {
             alice.Send(R"({"member_action":{"id":[102],"action":9}})");
             Golden(bob, R"({"member_action":{"id":[102],"action":9,"actor_id":101,"actor_name":"Alice"}})");
             Golden(bob, bobGone);
         }},
        {"Bob's link is lost",
         [&] {
             bob.Disconnect();
             EXPECT_TRUE(bob.WaitClosed());
         }},
    };
    std::int64_t id = 9001;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        const std::string tag = "temp" + std::to_string(id);
        call(tag, id++);
        c.bobGoes();
        Golden(alice, bobGone);
        EXPECT_EQ(alice.Next(), R"({"disconnect_from_conference"})");
        EXPECT_TRUE(server->Participants(tag).empty());
        // Alice's own leave finds no conference; a join of the tag finds none either.
        alice.Send(R"({"disconnect_from_conference"})");
        EXPECT_TRUE(alice.Quiet());
        alice.Send(R"({"connect_to_conference_request":{"tag":")" + tag + R"("}})");
        Golden(alice, R"({"connect_to_conference_response":{"result":2}})");
        EXPECT_TRUE(bob.Quiet());
    }

    // Three in a call's conference: one leaving leaves two, who go on.
    RawClient bobAgain;
    ASSERT_TRUE(bobAgain.Connect(server->Url(false)));
    bobAgain.Send(R"({"connect_request":{"client_version":594,"system":"Linux","login":"bob","password":"pw-b"}})");
    EXPECT_NE(bobAgain.Next().find(R"("result":1)"), std::string::npos);
    const std::string tag = "temp" + std::to_string(id);
    alice.Send(R"({"create_temp_conference":{"tag":")" + tag + R"("}})");
    Golden(alice, R"({"create_temp_conference":{"tag":")" + tag + R"("}})");
    for (RawClient* member : {&alice, &bobAgain, &carol})
    {
        member->Send(R"({"connect_to_conference_request":{"tag":")" + tag + R"("}})");
        EXPECT_NE(member->Next().find(R"("result":1)"), std::string::npos);
    }
    EXPECT_EQ(server->Participants(tag), (std::vector<int64_t>{101, 102, 103}));
    carol.Send(R"({"disconnect_from_conference"})");
    EXPECT_TRUE(server->WaitFor([&] { return server->Participants(tag).size() == 2; }));
    for (RawClient* member : {&alice, &bobAgain})
        while (true)
        {
            const std::string text = member->Next(200ms);
            if (text.empty())
                break;
            EXPECT_EQ(text.find("disconnect_from_conference"), std::string::npos) << text;
        }
    EXPECT_EQ(server->Participants(tag), (std::vector<int64_t>{101, 102}));
}

// Conferences made, renamed, joined, left and deleted through the update commands, and a
// group joined by its tag and password.
TEST_F(ConferenceServerTest, ConferenceAndGroupUpdates)
{
    using Proto::CONFERENCE_UPDATE_REQUEST::Action;
    using Proto::CONFERENCE_UPDATE_REQUEST::Command;
    RawClient alice, bob;
    Logon(alice, "alice", "pw-a", kAliceLogon);
    Logon(bob, "bob", "pw-b", kBobLogon);

    Proto::Conference plan(0, "plan", "Plan", "", "", 0, Proto::ConferenceType::Symmetric, 0, 0, {}, false, false,
                           false, true);
    // Each change is answered, then the users it concerns get the list as it now stands.
    const std::string planList = R"({"conferences_list":[{"id":9001,"tag":"plan","name":"Plan","founder":"Alice",)"
                                 R"("founder_id":101,"type":1,"members":[]}]})";
    alice.Send(Command(Action::Create, plan).Serialize());
    Golden(alice, R"({"conference_update_response":{"id":9001,"result":1}})");
    Golden(alice, planList);
    alice.Send(Command(Action::Create, plan).Serialize());
    Golden(alice, R"({"conference_update_response":{"result":3}})");

    plan.id = 9001;
    plan.tag = "plan2";
    plan.name = "Plan two";
    alice.Send(Command(Action::Edit, plan).Serialize());
    Golden(alice, R"({"conference_update_response":{"id":9001,"result":1}})");
    const std::string plan2List = R"({"conferences_list":[{"id":9001,"tag":"plan2","name":"Plan two","founder":"Alice",)"
                                  R"("founder_id":101,"type":1,"members":[]}]})";
    Golden(alice, plan2List);
    alice.Send(R"({"conferences_list":[]})");
    Golden(alice, plan2List);

    // Bob joins the member list: both he and the founder get the new list; leaving it, too.
    bob.Send(Command(Action::AddMe, Proto::Conference(std::string_view("plan2"))).Serialize());
    Golden(bob, R"({"conference_update_response":{"id":9001,"result":1}})");
    const std::string withBob = R"({"conferences_list":[{"id":9001,"tag":"plan2","name":"Plan two","founder":"Alice",)"
                                R"("founder_id":101,"type":1,"members":[)"
                                R"({"id":102,"type":1,"state":2,"login":"bob","name":"Bob","number":"1002"}]}]})";
    Golden(alice, withBob);
    Golden(bob, withBob);
    bob.Send(Command(Action::AddMe, Proto::Conference(std::string_view("none"))).Serialize());
    Golden(bob, R"({"conference_update_response":{"result":2}})");
    bob.Send(Command(Action::DeleteMe, Proto::Conference(int64_t{9001})).Serialize());
    Golden(bob, R"({"conference_update_response":{"id":9001,"result":1}})");
    Golden(alice, plan2List);
    Golden(bob, plan2List);
    alice.Send(Command(Action::Delete, Proto::Conference(int64_t{9001})).Serialize());
    Golden(alice, R"({"conference_update_response":{"id":9001,"result":1}})");
    Golden(alice, R"({"conferences_list":[]})");
    EXPECT_TRUE(alice.Quiet());
    EXPECT_TRUE(bob.Quiet()) << "the deleted conference no longer named Bob";

    // Adding and removing a contact brings the user's own contact list back.
    alice.Send(R"({"contacts_update":{"action":2,"client_id":103}})");
    Golden(alice, R"({"contact_list":{"members":[)"
                  R"({"id":102,"type":1,"state":2,"login":"bob","name":"Bob","number":"1002"}]}})");
    alice.Send(R"({"contacts_update":{"action":1,"client_id":103}})");
    Golden(alice, R"({"contact_list":{"members":[)"
                  R"({"id":102,"type":1,"state":2,"login":"bob","name":"Bob","number":"1002"},)"
                  R"({"id":103,"type":1,"state":1,"login":"carol","name":"Carol","number":"1003"}]}})");
    EXPECT_TRUE(bob.Quiet());

    // Paired contacts: Bob adding Alice files him in her list too, and she gets it fresh; her
    // removing him leaves his list alone.
    server->SetMutualContacts(true);
    alice.Send(R"({"contacts_update":{"action":2,"client_id":102}})");
    Golden(alice, R"({"contact_list":{"members":[)"
                  R"({"id":103,"type":1,"state":1,"login":"carol","name":"Carol","number":"1003"}]}})");
    EXPECT_TRUE(bob.Quiet());
    bob.Send(R"({"contacts_update":{"action":1,"client_id":101}})");
    Golden(bob, R"({"contact_list":{"members":[)"
                R"({"id":101,"type":1,"state":2,"login":"alice","name":"Alice","number":"1001"}]}})");
    Golden(alice, R"({"contact_list":{"members":[)"
                  R"({"id":103,"type":1,"state":1,"login":"carol","name":"Carol","number":"1003"},)"
                  R"({"id":102,"type":1,"state":2,"login":"bob","name":"Bob","number":"1002"}]}})");
    server->SetMutualContacts(false);

    server->SetGroups({Proto::Group(7, -1, "devs", "Developers", 101, "secret", 0, 0, false)});
    using Proto::GROUP_UPDATE_REQUEST::Action::AddMe;
    bob.Send(Proto::GROUP_UPDATE_REQUEST::Command(AddMe, Proto::Group("devs", "secret")).Serialize());
    Golden(bob, R"({"group_update_response":{"id":7,"result":1}})");
    bob.Send(Proto::GROUP_UPDATE_REQUEST::Command(AddMe, Proto::Group("devs", "guess")).Serialize());
    Golden(bob, R"({"group_update_response":{"result":2}})");
}

namespace
{


// Joins "weekly" and takes the answer and the member list the joiner gets.
void Join(RawClient& client)
{
    client.Send(R"({"connect_to_conference_request":{"tag":"weekly"}})");
    EXPECT_EQ(client.Next().rfind(R"({"connect_to_conference_response":{"result":1,)", 0), 0u);
    EXPECT_EQ(client.Next().rfind(R"({"change_member_state":)", 0), 0u);
}

} // namespace

// Members carry the bitrate they asked for with set_max_bitrate and the order they joined
// in; one that has asked for none yet takes any bitrate (it limits nobody until it measured
// its line); a new bitrate during the conference reaches every member.
TEST_F(ConferenceServerTest, MembersCarryTheirBitrateAndTheirOrder)
{
    server->AddConference(Proto::Conference(9001, "weekly", "Weekly", "", "Alice", 101,
                                            Proto::ConferenceType::Symmetric, 0, 0, {}, false, false, false, true));
    RawClient alice, bob;
    Logon(alice, "alice", "pw-a", kAliceLogon);
    Logon(bob, "bob", "pw-b", kBobLogon);
    alice.Send(R"({"set_max_bitrate":{"bitrate":1500}})");
    alice.Send(R"({"connect_to_conference_request":{"tag":"weekly"}})");
    alice.Next();
    const std::string aliceMember = R"({"id":101,"type":1,"state":3,"login":"alice","name":"Alice","number":"1001",)"
                                    R"("max_input_bitrate":1500,"order":1,"grants":4096})";
    Golden(alice, R"({"change_member_state":[)" + aliceMember + "]}");
    bob.Send(R"({"connect_to_conference_request":{"tag":"weekly"}})");
    bob.Next();
    const std::string bobMember =
        R"({"id":102,"type":1,"state":3,"login":"bob","name":"Bob","number":"1002","max_input_bitrate":102400,)"
        R"("order":2})";
    Golden(bob, R"({"change_member_state":[)" + aliceMember + "," + bobMember + "]}");
    Golden(alice, R"({"change_member_state":[)" + bobMember + "]}");

    bob.Send(R"({"set_max_bitrate":{"bitrate":800}})");
    const std::string slower = R"({"change_member_state":[{"id":102,"type":1,"state":3,"login":"bob","name":"Bob",)"
                               R"("number":"1002","max_input_bitrate":800,"order":2}]})";
    Golden(alice, slower);
    Golden(bob, slower);
    EXPECT_TRUE(alice.Quiet());
}

// A member's voice activity and a changed resolution of one of its devices reach the other
// members (named by the sender's id, whatever it wrote), never the sender; a resolution
// change for a device that is not the sender's goes nowhere.
TEST_F(ConferenceServerTest, VoiceActivityAndResolutionReachTheOtherMembers)
{
    server->AddConference(Proto::Conference(9001, "weekly", "Weekly", "", "Alice", 101,
                                            Proto::ConferenceType::Symmetric, 0, 0, {}, false, false, false, true));
    RawClient alice, bob, carol;
    Logon(alice, "alice", "pw-a", kAliceLogon);
    Logon(bob, "bob", "pw-b", kBobLogon);
    Logon(carol, "carol", "pw-c", kCarolLogon);
    Join(alice);
    Join(bob);
    alice.Next(); // Bob joined
    Join(carol);
    alice.Next();
    bob.Next();
    alice.Send(R"({"device_params":{"id":0,"device_type":1,"ord":0,"name":"Cam","resolution":47187200}})");
    alice.Next();

    alice.Send(R"({"microphone_active":{"active_type":2,"device_id":5,"client_id":0}})");
    Golden(bob, R"({"microphone_active":{"active_type":2,"device_id":5,"client_id":101}})");
    Golden(carol, R"({"microphone_active":{"active_type":2,"device_id":5,"client_id":101}})");
    alice.Send(R"({"resolution_change":{"id":1,"resolution":31457920}})");
    Golden(bob, R"({"resolution_change":{"id":1,"resolution":31457920}})");
    Golden(carol, R"({"resolution_change":{"id":1,"resolution":31457920}})");
    bob.Send(R"({"resolution_change":{"id":1,"resolution":1}})");
    EXPECT_TRUE(alice.Quiet());
    EXPECT_TRUE(bob.Quiet());
    EXPECT_TRUE(carol.Quiet());
}

// A member's record follows its devices as the service keeps it: a microphone or camera
// connected sets its flag, disconnected clears it, and every member (the owner too) gets the
// changed record right after the stream's own connect or disconnect.
TEST_F(ConferenceServerTest, AMembersDevicesComingAndGoingChangeItsRecordForEveryone)
{
    server->AddConference(Proto::Conference(9001, "weekly", "Weekly", "", "Alice", 101,
                                            Proto::ConferenceType::Symmetric, 0, 0, {}, false, false, false, true));
    RawClient alice, bob;
    Logon(alice, "alice", "pw-a", kAliceLogon);
    Logon(bob, "bob", "pw-b", kBobLogon);
    Join(alice);
    Join(bob);
    alice.Next(); // Bob joined
    const std::string changed = R"({"change_member_state":[{"id":101,)";
    struct Case
    {
        const char* name;
        int type;
        const char* flag;
    };
    const Case cases[] = {{"microphone", 4, R"("has_microphone":1)"}, {"camera", 1, R"("has_camera":1)"}};
    int id = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ++id;
        alice.Send(R"({"device_params":{"id":0,"device_type":)" + std::to_string(c.type) + R"(,"ord":0,"name":"D"}})");
        alice.Next();
        alice.Send(R"({"device_connect":{"connect_type":1,"device_type":)" + std::to_string(c.type) +
                   R"(,"device_id":)" + std::to_string(id) + "}}");
        EXPECT_EQ(bob.Next().rfind(R"({"device_connect":)", 0), 0u);
        const std::string on = bob.Next();
        EXPECT_EQ(on.rfind(changed, 0), 0u) << on;
        EXPECT_NE(on.find(c.flag), std::string::npos) << on;
        // The owner: its answer (and a camera's own stream), then the same record.
        std::string own;
        while ((own = alice.Next()).rfind(R"({"device_connect":)", 0) == 0)
            ;
        EXPECT_EQ(own, on);

        alice.Send(Proto::DEVICE_DISCONNECT::Command(static_cast<Proto::DeviceType>(c.type), id, 101).Serialize());
        EXPECT_EQ(bob.Next().rfind(R"({"device_disconnect":)", 0), 0u);
        const std::string off = bob.Next();
        EXPECT_EQ(off.rfind(changed, 0), 0u) << off;
        EXPECT_EQ(off.find(c.flag), std::string::npos) << off;
        while ((own = alice.Next()).rfind(R"({"device_disconnect":)", 0) == 0)
            ;
        EXPECT_EQ(own, off);
    }
    EXPECT_TRUE(alice.Quiet());
    EXPECT_TRUE(bob.Quiet());
}

// A moderator's member_action "remove" takes the member out: the member hears the request
// and its own leaving, the others hear it leave, and its streams go; a simulated member is
// removed the same way. A member who is no moderator is refused.
TEST_F(ConferenceServerTest, RemoveTakesTheMemberOut)
{
    server->AddConference(Proto::Conference(9001, "weekly", "Weekly", "", "Alice", 101,
                                            Proto::ConferenceType::Symmetric, 0, 0, {}, false, false, false, true));
    RawClient alice, bob;
    Logon(alice, "alice", "pw-a", kAliceLogon);
    Logon(bob, "bob", "pw-b", kBobLogon);
    Join(alice);
    Join(bob);
    alice.Next(); // Bob joined
    bob.Send(R"({"device_params":{"id":0,"device_type":4,"ord":0,"name":"Mic"}})");
    bob.Next();
    bob.Send(R"({"device_connect":{"connect_type":1,"device_type":4,"device_id":1}})");
    bob.Next();
    alice.Next(); // Bob's microphone offered to Alice
    bob.Next();   // Bob's record with his microphone, for both
    alice.Next();

    bob.Send(R"({"member_action":{"id":[101],"action":9}})");
    Golden(bob, R"({"member_action":{"id":[102],"result":2}})");

    alice.Send(R"({"member_action":{"id":[102],"action":9}})");
    Golden(bob, R"({"member_action":{"id":[102],"action":9,"actor_id":101,"actor_name":"Alice"}})");
    Golden(alice, R"({"device_disconnect":{"type":4,"device_id":1,"client_id":102}})");
    const std::string left = R"({"change_member_state":[{"id":102,"type":1,"state":2}]})";
    Golden(bob, left);
    Golden(alice, left);
    EXPECT_EQ(server->Participants("weekly"), std::vector<int64_t>{101});
    // The member's own leave afterwards changes nothing more.
    bob.Send(R"({"disconnect_from_conference"})");
    EXPECT_TRUE(alice.Quiet());
    EXPECT_TRUE(bob.Quiet());

    tqtest::TestRemoteDevice cam;
    cam.deviceId = 77;
    cam.authorSsrc = 0xabc;
    server->AddRemoteMember("weekly", Proto::Member(500, "Robot"), {cam});
    alice.Next(); // the member
    alice.Next(); // its camera
    alice.Send(R"({"member_action":{"id":[500],"action":9}})");
    Golden(alice, R"({"device_disconnect":{"type":1,"device_id":77,"client_id":500}})");
    Golden(alice, R"({"change_member_state":[{"id":500,"type":1,"state":2}]})");
    EXPECT_TRUE(alice.Quiet());
}

// A scheduled conference starting: schedule_connect with its tag, name and time limit to the
// signed-in users it names who are not in it yet; with no member list, to everyone.
TEST_F(ConferenceServerTest, ScheduleConnectReachesTheUsersOfTheConference)
{
    server->AddConference(Proto::Conference(9001, "weekly", "Weekly", "", "Alice", 101,
                                            Proto::ConferenceType::Symmetric, 0, 0,
                                            {Proto::Member(101), Proto::Member(102)}, false, false, false, true));
    server->AddConference(Proto::Conference(9002, "open", "Open house", "", "Alice", 101,
                                            Proto::ConferenceType::Symmetric, 0, 0, {}, false, false, false, true));
    RawClient alice, bob, carol;
    Logon(alice, "alice", "pw-a", kAliceLogon);
    Logon(bob, "bob", "pw-b", kBobLogon);
    Logon(carol, "carol", "pw-c", kCarolLogon);

    server->ScheduleConnect("weekly", 3600);
    const std::string weekly = R"({"schedule_connect":{"tag":"weekly","name":"Weekly","time_limit":3600}})";
    Golden(alice, weekly);
    Golden(bob, weekly);
    EXPECT_TRUE(carol.Quiet());

    Join(alice);
    server->ScheduleConnect("open", 0);
    const std::string open = R"({"schedule_connect":{"tag":"open","name":"Open house","time_limit":0}})";
    Golden(alice, open); // in another conference: still asked
    Golden(bob, open);
    Golden(carol, open);
    server->ScheduleConnect("weekly", 60);
    Golden(bob, R"({"schedule_connect":{"tag":"weekly","name":"Weekly","time_limit":60}})");
    EXPECT_TRUE(alice.Quiet()) << "already in it";
    EXPECT_TRUE(carol.Quiet());
}
