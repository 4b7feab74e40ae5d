// The test conferencing server's media side: the relay of one conference, the UDP
// reachability responder, and the device_connect routes that feed the relay.

#include "proto/CmdDeviceParams.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/TestCA.h"
#include "tests/testserver/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tqtest::ConferenceTestServer;
using tqtest::RawClient;
using tqtest::TestMediaRelay;

namespace
{

// A UDP endpoint on loopback written with plain system calls, so the relay is checked by
// code that shares nothing with the client's media sockets.
class UdpPeer
{
public:
    UdpPeer()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        const int size = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~UdpPeer() { ::close(fd_); }

    void SendTo(uint16_t port, const std::string& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // The next datagram, or empty after `limit`.
    std::string Receive(std::chrono::milliseconds limit = 5s) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
            return {};
        char buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    int fd_ = -1;
};

std::string Rtp(uint32_t ssrc, uint16_t seq, size_t payload)
{
    std::string p = {char(0x80), char(96), char(seq >> 8), char(seq & 0xff), 0, 0, char(seq >> 8), char(seq & 0xff)};
    for (int shift = 24; shift >= 0; shift -= 8)
        p.push_back(char((ssrc >> shift) & 0xff));
    for (size_t i = 0; i < payload; ++i)
        p.push_back(char((seq * 7 + i) & 0xff));
    return p;
}

std::string Ping(uint32_t receiverSsrc)
{
    return Rtp(receiverSsrc, 0, 0);
}

std::string ControlMessage(uint32_t ssrc, uint32_t code)
{
    std::string p = {char(0x80), char(204), 0, 4};
    for (const uint32_t v : {ssrc, code, 0u, 0u})
        for (int shift = 24; shift >= 0; shift -= 8)
            p.push_back(char((v >> shift) & 0xff));
    return p;
}

constexpr uint32_t kAuthor = 0x1000;
constexpr uint32_t kFirst = 0x2001;
constexpr uint32_t kSecond = 0x2002;

struct RelayFixture : testing::Test
{
    RelayFixture()
    {
        relay.Route(kFirst, kAuthor);
        relay.Route(kSecond, kAuthor);
        first.SendTo(relay.Port(), Ping(kFirst));
        second.SendTo(relay.Port(), Ping(kSecond));
        EXPECT_TRUE(relay.WaitFor([&] { return relay.LearnedReceivers(kAuthor) == 2; }));
    }

    TestMediaRelay relay;
    UdpPeer author, first, second;
};

} // namespace

TEST_F(RelayFixture, ForwardsEveryPacketByteIdenticalAndInOrderToEachLearnedReceiver)
{
    relay.DropPacket(kAuthor, 500);
    std::vector<std::string> sent;
    for (uint16_t seq = 1; seq <= 1000; ++seq)
    {
        sent.push_back(Rtp(kAuthor, seq, 100 + seq % 900));
        author.SendTo(relay.Port(), sent.back());
        if (seq % 100 == 0)
        {
            // Keeps the burst within the socket buffers of a loaded machine.
            ASSERT_TRUE(relay.WaitFor([&] { return relay.Counters(kAuthor).received == seq; }));
        }
    }
    for (const UdpPeer* receiver : {&first, &second})
    {
        for (uint16_t seq = 1; seq <= 1000; ++seq)
        {
            if (seq == 500)
                continue;
            ASSERT_EQ(receiver->Receive(), sent[seq - 1]) << seq;
        }
        EXPECT_EQ(receiver->Receive(100ms), "");
    }
    const auto counters = relay.Counters(kAuthor);
    EXPECT_EQ(counters.received, 1000u);
    EXPECT_EQ(counters.dropped, 1u);
    EXPECT_EQ(counters.forwarded, 2 * 999u);
    EXPECT_EQ(relay.Counters(kFirst).received, 1u); // its ping
}

TEST_F(RelayFixture, DelaysReordersAndCarriesControlBackToTheAuthor)
{
    relay.ReorderPacket(kAuthor, 2);
    relay.DelayPacket(kAuthor, 4, 50ms);
    for (uint16_t seq = 1; seq <= 5; ++seq)
        author.SendTo(relay.Port(), Rtp(kAuthor, seq, 10));
    for (const UdpPeer* receiver : {&first, &second})
    {
        std::vector<uint16_t> order;
        for (int i = 0; i < 5; ++i)
        {
            const std::string p = receiver->Receive();
            ASSERT_GE(p.size(), 4u);
            order.push_back(uint16_t((uint8_t(p[2]) << 8) | uint8_t(p[3])));
        }
        EXPECT_EQ(order, (std::vector<uint16_t>{1, 3, 2, 5, 4}));
    }

    // A key-frame request of a receiver reaches the author unchanged; the server's own
    // packet-loss message too.
    first.SendTo(relay.Port(), ControlMessage(kFirst, 1));
    EXPECT_EQ(author.Receive(), ControlMessage(kFirst, 1));
    ASSERT_TRUE(relay.SendControl(kAuthor, 2, 15));
    const std::string loss = author.Receive();
    ASSERT_EQ(loss.size(), 20u);
    EXPECT_EQ(loss.substr(8, 8), std::string("\0\0\0\x02\0\0\0\x0f", 8));

    // A rule of the test's own sees each packet before it goes.
    relay.SetRule([](const tqtest::RelayPacket& p) {
        return tqtest::RelayVerdict{p.sequence % 2 ? tqtest::RelayVerdict::Drop : tqtest::RelayVerdict::Forward};
    });
    for (uint16_t seq = 10; seq <= 13; ++seq)
        author.SendTo(relay.Port(), Rtp(kAuthor, seq, 10));
    EXPECT_EQ(second.Receive().substr(0, 4), Rtp(kAuthor, 10, 0).substr(0, 4));
    EXPECT_EQ(second.Receive().substr(0, 4), Rtp(kAuthor, 12, 0).substr(0, 4));
    EXPECT_EQ(second.Receive(100ms), "");
}

TEST_F(RelayFixture, AsksAnAuthorForItsFrameRateAndKeepsLoadRequestsWhenTold)
{
    // Asked before the author is known: the request goes with its first packet, once per
    // address it sends from.
    relay.AskFrameRate(kAuthor, 5);
    const std::string asked = std::string("\0\0\0\x04\0\0\0\x05", 8);
    author.SendTo(relay.Port(), Rtp(kAuthor, 1, 10));
    std::string control = author.Receive();
    ASSERT_EQ(control.size(), 20u);
    EXPECT_EQ(control.substr(4, 4), std::string("\0\0\x10\0", 4));
    EXPECT_EQ(control.substr(8, 8), asked);
    author.SendTo(relay.Port(), Rtp(kAuthor, 2, 10));
    EXPECT_EQ(author.Receive(100ms), "");
    UdpPeer moved;
    moved.SendTo(relay.Port(), Rtp(kAuthor, 3, 10));
    EXPECT_EQ(moved.Receive().substr(8, 8), asked);

    // A receiver's request for less work reaches the author, unless the relay keeps it;
    // its other requests go on all the same.
    first.SendTo(relay.Port(), ControlMessage(kFirst, 3));
    EXPECT_EQ(moved.Receive(), ControlMessage(kFirst, 3));
    relay.KeepReduceComplexity(true);
    first.SendTo(relay.Port(), ControlMessage(kFirst, 3));
    second.SendTo(relay.Port(), ControlMessage(kSecond, 1));
    EXPECT_EQ(moved.Receive(), ControlMessage(kSecond, 1));
    EXPECT_EQ(moved.Receive(100ms), "");
    EXPECT_EQ(relay.Counters(kFirst).kept, 1u);
    EXPECT_EQ(relay.Counters(kFirst).unrouted, 0u);
}

TEST(ConferenceServerMedia, ReachabilityListMixesAddressesAndOnlyTheFirstAnswers)
{
    auto o = ConferenceTestServer::PingFree();
    ConferenceTestServer server(o);
    server.AddAccount(tqtest::TestAccount("alice", "pw", 101, "Alice"));
    RawClient client;
    ASSERT_TRUE(client.Connect(server.Url(false)));
    client.Send(R"({"connect_request":{"login":"alice","password":"pw"}})");
    client.Next();
    client.Send(R"({"request_media_addresses"})");
    const std::string p1 = std::to_string(server.ProbePort());
    const std::string p2 = std::to_string(server.SilentPort());
    EXPECT_EQ(client.Next(), R"({"media_addresses_list":["rtp:\/\/0.0.0.0:)" + p1 + R"(","rtp:\/\/127.0.0.1:)" + p2 +
                                 R"(","tcp:\/\/127.0.0.1:)" + p1 + R"("]})");

    UdpPeer probe;
    probe.SendTo(server.ProbePort(), ControlMessage(0, 5));
    const std::string answer = probe.Receive();
    ASSERT_GE(answer.size(), 8u);
    EXPECT_EQ(uint8_t(answer[1]), 204);
    probe.SendTo(server.SilentPort(), ControlMessage(0, 5));
    EXPECT_EQ(probe.Receive(200ms), "");
    EXPECT_EQ(server.ProbesAnswered(), 1u);
}

// The conference's device_connect answers name the relay and route each receiver SSRC to
// its author, so a stream sent by one client's capturer reaches the other's renderer.
TEST(ConferenceServerMedia, DeviceConnectRoutesTheRelay)
{
    auto o = ConferenceTestServer::PingFree();
    o.mediaHost = "127.0.0.1";
    ConferenceTestServer server(o);
    for (const auto& [login, id] : {std::pair{"alice", 101}, {"bob", 102}})
        server.AddAccount(tqtest::TestAccount(login, "pw", id, login));
    Proto::Conference conference("room");
    conference.id = 5;
    conference.founder_id = 101;
    server.AddConference(conference);
    tqtest::TestRemoteDevice remote;
    remote.deviceId = 77;
    remote.authorSsrc = 0xabc;
    remote.name = "Remote cam";
    server.AddRemoteMember("room", Proto::Member(500, "Robot"), {remote});

    RawClient alice, bob;
    for (auto* client : {&alice, &bob})
    {
        ASSERT_TRUE(client->Connect(server.Url(false)));
        client->Send(std::string(R"({"connect_request":{"login":")") + (client == &alice ? "alice" : "bob") +
                     R"(","password":"pw"}})");
        client->Next();
        client->Send(R"({"connect_to_conference_request":{"tag":"room"}})");
        client->Next(); // response
        client->Next(); // member states
    }
    const std::string port = std::to_string(server.Relay("room").Port());
    // Each joiner hears of the simulated member's camera with a receiver SSRC of its own.
    const std::string aliceRemote = alice.Next();
    EXPECT_NE(aliceRemote.find(R"("connect_type":2,"device_type":1,"device_id":77,"client_id":500)"), std::string::npos)
        << aliceRemote;
    EXPECT_NE(aliceRemote.find(R"("author_ssrc":2748,"address":"127.0.0.1","port":)" + port), std::string::npos);
    alice.Next(); // Bob joined
    bob.Next();   // the remote camera, for Bob

    alice.Send(R"({"device_params":{"id":0,"device_type":4,"ord":0,"name":"Mic"}})");
    EXPECT_EQ(alice.Next(), R"({"device_params":{"id":1,"ssrc":65538,"device_type":4,"ord":0,"name":"Mic",)"
                            R"("metadata":"","resolution":0,"color_space":1}})");
    alice.Send(R"({"device_connect":{"connect_type":1,"device_type":4,"device_id":1,"author_ssrc":65538}})");
    alice.Next();
    const std::string offer = bob.Next();
    EXPECT_NE(offer.find(R"("receiver_ssrc":65539,"author_ssrc":65538)"), std::string::npos) << offer;
    // Alice's record now says she has a microphone, for both.
    for (auto* client : {&alice, &bob})
        EXPECT_NE(client->Next().find(R"("has_microphone":1)"), std::string::npos);

    UdpPeer aliceMedia, bobMedia;
    bobMedia.SendTo(server.Relay("room").Port(), Ping(65539));
    ASSERT_TRUE(server.Relay("room").WaitFor([&] { return server.Relay("room").Learned(65539); }));
    aliceMedia.SendTo(server.Relay("room").Port(), Rtp(65538, 1, 40));
    EXPECT_EQ(bobMedia.Receive(), Rtp(65538, 1, 40));

    // Bob's renderer_disconnect takes the stream off the relay for him, and renderer_connect
    // puts it back (his next ping is learned again). A receiver SSRC that was not offered to
    // the sender moves nothing.
    TestMediaRelay& relay = server.Relay("room");
    alice.Send(R"({"renderer_disconnect":{"device_id":1,"ssrc":65539}})");
    ASSERT_TRUE(server.WaitForReceived(0, Proto::CommandType::RendererDisconnect));
    EXPECT_TRUE(relay.Learned(65539));
    bob.Send(R"({"renderer_disconnect":{"device_id":1,"ssrc":65539}})");
    ASSERT_TRUE(server.WaitForReceived(1, Proto::CommandType::RendererDisconnect));
    EXPECT_FALSE(relay.Learned(65539));
    aliceMedia.SendTo(relay.Port(), Rtp(65538, 2, 40));
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Counters(65538).unrouted == 1; }));
    EXPECT_EQ(bobMedia.Receive(100ms), "");
    bob.Send(R"({"renderer_connect":{"device_id":1,"ssrc":65539}})");
    ASSERT_TRUE(server.WaitForReceived(1, Proto::CommandType::RendererConnect));
    bobMedia.SendTo(relay.Port(), Ping(65539));
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Learned(65539); }));
    aliceMedia.SendTo(relay.Port(), Rtp(65538, 3, 40));
    EXPECT_EQ(bobMedia.Receive(), Rtp(65538, 3, 40));

    // Alice withdraws the microphone: Bob is told, and the route is gone.
    alice.Send(R"({"device_disconnect":{"type":4,"device_id":1,"client_id":101}})");
    EXPECT_EQ(bob.Next(), R"({"device_disconnect":{"type":4,"device_id":1,"client_id":101}})");
    EXPECT_FALSE(server.Relay("room").Learned(65539));
    for (auto* client : {&alice, &bob})
    {
        const std::string record = client->Next();
        EXPECT_EQ(record.rfind(R"({"change_member_state":[{"id":101,)", 0), 0u) << record;
        EXPECT_EQ(record.find("has_microphone"), std::string::npos) << record;
    }

    // A simulated member arriving during the conference is announced to both at once, and
    // its leaving takes its devices along.
    tqtest::TestRemoteDevice screen;
    screen.deviceId = 88;
    screen.deviceType = Proto::DeviceType::Demonstration;
    screen.authorSsrc = 0xdef;
    server.AddRemoteMember("room", Proto::Member(501, "Late"), {screen});
    for (auto* client : {&alice, &bob})
    {
        // Listed after the three members already there, taking any bitrate (it stated none).
        EXPECT_EQ(client->Next(), R"({"change_member_state":[{"id":501,"type":1,"state":3,"name":"Late",)"
                                  R"("max_input_bitrate":102400,"order":4}]})");
        const std::string offer88 = client->Next();
        EXPECT_NE(offer88.find(R"("connect_type":2,"device_type":2,"device_id":88,"client_id":501)"), std::string::npos)
            << offer88;
    }
    server.RemoveRemoteMember("room", 501);
    for (auto* client : {&alice, &bob})
    {
        EXPECT_EQ(client->Next(), R"({"device_disconnect":{"type":2,"device_id":88,"client_id":501}})");
        EXPECT_EQ(client->Next(), R"({"change_member_state":[{"id":501,"type":1,"state":2}]})");
    }
}

// A camera comes back to its owner as a stream marked as the owner's own (the microphone does
// not), and its withdrawal reaches the owner too.
TEST(ConferenceServerMedia, ACameraComesBackToItsOwnerMarkedAsItsOwn)
{
    auto o = ConferenceTestServer::PingFree();
    o.mediaHost = "127.0.0.1";
    ConferenceTestServer server(o);
    server.AddAccount(tqtest::TestAccount("alice", "pw", 101, "alice"));
    Proto::Conference conference("room");
    conference.founder_id = 101;
    server.AddConference(conference);
    RawClient alice;
    ASSERT_TRUE(alice.Connect(server.Url(false)));
    alice.Send(R"({"connect_request":{"login":"alice","password":"pw"}})");
    alice.Next();
    alice.Send(R"({"connect_to_conference_request":{"tag":"room"}})");
    alice.Next(); // response
    alice.Next(); // member states

    alice.Send(R"({"device_params":{"id":0,"device_type":4,"ord":0,"name":"Mic"}})");
    alice.Next();
    alice.Send(R"({"device_connect":{"connect_type":1,"device_type":4,"device_id":1,"author_ssrc":65538}})");
    EXPECT_NE(alice.Next().find(R"("connect_type":1,"device_type":4)"), std::string::npos);
    EXPECT_NE(alice.Next().find(R"("has_microphone":1)"), std::string::npos); // her record
    // The camera's id and stream as the server gives them out: nothing came back for the
    // microphone before them.
    alice.Send(R"({"device_params":{"id":0,"device_type":1,"ord":0,"name":"Cam"}})");
    Proto::DEVICE_PARAMS::Command params;
    ASSERT_TRUE(params.Parse(alice.Next()));
    const std::string id = std::to_string(params.id), ssrc = std::to_string(params.ssrc);
    alice.Send(R"({"device_connect":{"connect_type":1,"device_type":1,"device_id":)" + id + R"(,"author_ssrc":)" +
               ssrc + R"(,"name":"Cam","resolution":31457920}})");
    const std::string answer = alice.Next();
    EXPECT_NE(answer.find(R"("connect_type":1,"device_type":1,"device_id":)" + id + R"(,"client_id":101)"),
              std::string::npos)
        << answer;
    const std::string own = alice.Next();
    EXPECT_NE(own.find(R"("connect_type":2,"device_type":1,"device_id":)" + id + R"(,"client_id":101)"),
              std::string::npos)
        << own;
    EXPECT_NE(own.find(R"("author_ssrc":)" + ssrc + R"(,"address":"127.0.0.1")"), std::string::npos) << own;
    EXPECT_NE(own.find(R"("name":"Cam","resolution":31457920)"), std::string::npos) << own;
    EXPECT_NE(own.find(R"("my":1)"), std::string::npos) << own;
    EXPECT_NE(alice.Next().find(R"("has_camera":1)"), std::string::npos); // her record

    alice.Send(R"({"device_disconnect":{"type":1,"device_id":)" + id + R"(,"client_id":101}})");
    EXPECT_EQ(alice.Next(), R"({"device_disconnect":{"type":1,"device_id":)" + id + R"(,"client_id":101}})");
}

// Media over WebSocket takes part in the relay like a UDP address: a renderer on a media
// link is learned from its ping and gets the author's packets behind the link's prefix; an
// author on a media link reaches a UDP receiver.
TEST(ConferenceServerMedia, MediaLinksTakePartInTheRelay)
{
    auto o = ConferenceTestServer::PingFree();
    ConferenceTestServer server(o);
    server.AddAccount(tqtest::TestAccount("alice", "pw", 101, "Alice"));
    TestMediaRelay& relay = server.Relay("room");
    const uint16_t port = relay.Port();
    auto prefix = [&](uint32_t ssrc, int kind) {
        return std::string{0x01, 0x00, char(ssrc >> 24), char(ssrc >> 16), char(ssrc >> 8), char(ssrc),
                           char(port >> 8), char(port & 0xff), 0, char(kind)};
    };

    RawClient session;
    ASSERT_TRUE(session.Connect(server.Url(false)));
    session.Send(R"({"connect_request":{"login":"alice","password":"pw"}})");
    const std::string logon = session.Next();
    const std::string token = logon.substr(logon.find(R"("access_token":")") + 16, 32);
    RawClient media;
    ASSERT_TRUE(media.Connect(server.Url(false)));
    media.Send(R"({"connect_request":{"channel_type":1,"access_token":")" + token + R"("}})");
    ASSERT_EQ(media.Next().rfind(R"({"connect_response":{"result":1,)", 0), 0u);

    relay.Route(kFirst, kAuthor);
    media.Send(prefix(kFirst, 1) + Ping(kFirst));
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Learned(kFirst); }));
    UdpPeer author;
    author.SendTo(port, Rtp(kAuthor, 1, 50));
    EXPECT_EQ(media.NextBinary(), prefix(kAuthor, 1) + Rtp(kAuthor, 1, 50));

    // The renderer's key-frame request goes back to the UDP author.
    media.Send(prefix(kFirst, 2) + ControlMessage(kFirst, 1));
    EXPECT_EQ(author.Receive(), ControlMessage(kFirst, 1));

    constexpr uint32_t kLinkAuthor = 0x3000;
    relay.Route(kSecond, kLinkAuthor);
    UdpPeer receiver;
    receiver.SendTo(port, Ping(kSecond));
    ASSERT_TRUE(relay.WaitFor([&] { return relay.Learned(kSecond); }));
    media.Send(prefix(kLinkAuthor, 1) + Rtp(kLinkAuthor, 7, 30));
    EXPECT_EQ(receiver.Receive(), Rtp(kLinkAuthor, 7, 30));

    // The link goes: what was learned through it is forgotten.
    media.Disconnect();
    EXPECT_TRUE(relay.WaitFor([&] { return !relay.Learned(kFirst); }));
}
