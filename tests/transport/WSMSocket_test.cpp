#include "transport/WSMSocket.h"

#include "proto/CmdConnectRequest.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CommandType.h"
#include "tests/support/PacketRecorder.h"
#include "tests/support/LoopbackProxy.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProxyProcess.h"
#include "tests/support/TestCA.h"
#include "tests/support/WsTestServer.h"
#include "tests/support/Wait.h"
#include "transport/RTCPPacket.h"
#include "transport/RTPPacket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Transport::WSMEvent;
using Transport::WSMSocket;
using tqtest::WsFrame;
using tqtest::WsTestServer;

namespace
{

using ByteVector = std::vector<uint8_t>;

ByteVector Wire(const Transport::IPacket& packet)
{
    ByteVector out(4096);
    uint32_t n = 0;
    EXPECT_TRUE(packet.Serialize(out.data(), static_cast<uint32_t>(out.size()), &n));
    out.resize(n);
    return out;
}

ByteVector ToBytes(const std::string& s)
{
    return ByteVector(s.begin(), s.end());
}

std::string ToString(const ByteVector& b)
{
    return std::string(b.begin(), b.end());
}

// The wire form of a packet a stage handed on, and whether it came with an address.
struct WsmWireRecord
{
    ByteVector wire;
    bool addressed = false;

    static std::optional<WsmWireRecord> From(const Transport::IPacket& packet, const Transport::Address* address)
    {
        return WsmWireRecord{Wire(packet), address != nullptr};
    }
};
using WsmRecordingSink = tqtest::PacketRecorder<WsmWireRecord>;

class EventRecorder
{
public:
    WSMSocket::Callback Callback()
    {
        return [this](WSMEvent e) {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(e);
        };
    }
    std::vector<WSMEvent> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t Count(WSMEvent e) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(std::count(events_.begin(), events_.end(), e));
    }

private:
    mutable std::mutex mutex_;
    std::vector<WSMEvent> events_;
};

// The server side of media links: answers every logon with the configured result and
// connection id.
class MediaServer
{
public:
    explicit MediaServer(WsTestServer::Options options = {}) : server(options)
    {
        server.OnMessage([this](size_t c, const tqtest::WsMessage& m) {
            if (!m.text || Proto::GetCommandType(m.data) != Proto::CommandType::ConnectRequest || !answerLogon)
                return;
            Proto::CONNECT_RESPONSE::Command response(static_cast<Proto::CONNECT_RESPONSE::Result>(result.load()));
            response.connection_id = connectionId;
            server.SendText(c, response.Serialize());
        });
    }

    std::string Address() const { return "localhost:" + std::to_string(server.Port()); }

    // Binary messages of one connection.
    std::vector<std::string> Binary(size_t c) const
    {
        std::vector<std::string> out;
        for (const auto& m : server.Messages(c))
            if (!m.text)
                out.push_back(m.data);
        return out;
    }

    std::atomic<bool> answerLogon{true};
    std::atomic<int> result{1};
    std::atomic<int64_t> connectionId{17};
    WsTestServer server;
};

Transport::RTPPacket MakeRtp(uint32_t ssrc, const ByteVector& payload, uint16_t seq = 1)
{
    Transport::RTPPacket p;
    p.header_.ssrc_ = ssrc;
    p.header_.sequence_number_ = seq;
    p.header_.timestamp_ = 90000;
    p.header_.payload_type_ = Transport::VP8;
    p.header_.marker_ = 1;
    p.payload_ = payload.data();
    p.payload_length_ = static_cast<uint32_t>(payload.size());
    return p;
}

Transport::RTCPPacket MakeRtcp(uint32_t ssrc, uint32_t code, uint8_t packetType = 204)
{
    Transport::RTCPPacket p;
    p.packet_type_ = packetType;
    p.count_ = 1;
    p.record_count_ = packetType == 204 ? 1 : 0;
    p.record_.ssrc_ = ssrc;
    p.record_.code_ = code;
    for (uint8_t i = 0; i < Transport::RTCPPacket::DataSize; ++i)
        p.record_.data_[i] = static_cast<uint8_t>(0xA0 + i);
    return p;
}

Transport::WSMSocketOptions FastOptions(std::chrono::milliseconds first = 50ms,
                                        std::chrono::milliseconds max = 1600ms)
{
    Transport::WSMSocketOptions o;
    o.firstReconnectDelay = first;
    o.maxReconnectDelay = max;
    return o;
}

class WSMSocketTest : public ::testing::Test
{
protected:
    void SetUp() override { tqtest::TestCA::Instance().TrustInProcess(); }
};

class WSMSocketBothRoads : public WSMSocketTest, public ::testing::WithParamInterface<bool>
{
};

} // namespace

// Logon on channel 1 with the token; packets go out behind the exact prefix and come back
// to the right sink; Stop sends the disconnect before the close frame.
TEST_P(WSMSocketBothRoads, LogsOnCarriesPacketsAndSaysGoodbye)
{
    WsTestServer::Options o;
    o.tls = GetParam();
    MediaServer media(o);
    EventRecorder events;
    WsmRecordingSink rtpSink, rtcpSink;
    WSMSocket socket(events.Callback(), FastOptions());
    socket.SetReceiver(&rtpSink, &rtcpSink);
    socket.Start(media.Address(), "secret-token", "10.1.2.3:5004", Transport::ProxyConfig{}, GetParam());

    ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 1; })) << events.Events().size();
    EXPECT_EQ(events.Events()[0], Transport::WSMConnected);
    ASSERT_EQ(media.server.ConnectionCount(), 1u);
    EXPECT_EQ(media.server.Request(0).Header("Host"), "localhost");

    // The logon: a text frame, channel type 1, the token, nothing else.
    const auto first = media.server.Messages(0).at(0);
    EXPECT_TRUE(first.text);
    Proto::CONNECT_REQUEST::Command logon;
    ASSERT_TRUE(logon.Parse(first.data)) << first.data;
    EXPECT_EQ(logon.channel_type, Proto::CONNECT_REQUEST::ChannelType::Media);
    EXPECT_EQ(logon.access_token, "secret-token");
    EXPECT_EQ(logon.login, "");
    EXPECT_EQ(logon.password, "");
    EXPECT_EQ(logon.client_version, 0u);
    Proto::CONNECT_REQUEST::Command expected;
    expected.channel_type = Proto::CONNECT_REQUEST::ChannelType::Media;
    expected.access_token = "secret-token";
    EXPECT_EQ(first.data, expected.Serialize());

    // Outgoing: exact prefixes.
    ByteVector payload(1209);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    const auto rtp = MakeRtp(0x11223344, payload);
    const auto rtcp = MakeRtcp(0xAABBCCDD, 2);
    socket.Send(rtp, nullptr);
    socket.Send(rtcp, nullptr);
    ASSERT_TRUE(media.server.WaitFor([&] { return media.Binary(0).size() == 2; }));
    ByteVector expectRtp = {0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x13, 0x8C, 0x00, 0x01};
    const ByteVector rtpWire = Wire(rtp);
    expectRtp.insert(expectRtp.end(), rtpWire.begin(), rtpWire.end());
    ByteVector expectRtcp = {0x01, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x13, 0x8C, 0x00, 0x02};
    const ByteVector rtcpWire = Wire(rtcp);
    expectRtcp.insert(expectRtcp.end(), rtcpWire.begin(), rtcpWire.end());
    EXPECT_EQ(ToBytes(media.Binary(0)[0]), expectRtp);
    EXPECT_EQ(ToBytes(media.Binary(0)[1]), expectRtcp);
    for (const auto& f : media.server.Frames(0))
    {
        if (f.opcode != WsFrame::Text)
        {
            EXPECT_EQ(f.opcode, WsFrame::Binary);
        }
    }

    // Incoming: whatever the prefix says, the packet decides the sink.
    media.server.SendBinary(0, std::string(10, '\xEE') + ToString(rtpWire));
    media.server.SendBinary(0, std::string(10, '\x00') + ToString(rtcpWire));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rtpSink.Count() == 1 && rtcpSink.Count() == 1; }));
    EXPECT_EQ(rtpSink.Packets()[0].wire, rtpWire);
    EXPECT_EQ(rtcpSink.Packets()[0].wire, rtcpWire);
    EXPECT_FALSE(rtpSink.Packets()[0].addressed);
    EXPECT_FALSE(rtcpSink.Packets()[0].addressed);

    socket.Stop();
    ASSERT_TRUE(media.server.WaitFor([&] { return media.server.Closed(0); }));
    const auto frames = media.server.Frames(0);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[frames.size() - 2].opcode, WsFrame::Text);
    EXPECT_EQ(frames[frames.size() - 2].payload, "{\"disconnect\"}");
    EXPECT_EQ(frames.back().opcode, WsFrame::Close);
    EXPECT_EQ(events.Events().back(), Transport::WSMClosed);

    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(media.server.ConnectionCount(), 1u) << "no reconnect after Stop";
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, WSMSocketBothRoads, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// Over a stalled uplink a media link keeps sending at frame rate. Its queue stays within
// its limit by dropping the oldest packets (counted, logged sparingly), the link stays up,
// and once the uplink moves again the newest packets arrive, in order.
TEST_F(WSMSocketTest, StalledUplinkDropsTheOldestMediaWithinTheLimit)
{
    MediaServer media;
    EventRecorder events;
    auto options = FastOptions();
    options.sendQueueBytes = 256 * 1024;
    // The stall lasts as long as the machine takes to hand over the packets, which on a
    // loaded machine outlasts the idle limit (a link that hears nothing for 10 s fails and
    // starts anew, its queue gone): that limit is not what is tested here.
    options.timeouts.idle = std::chrono::hours(1);
    WSMSocket socket(events.Callback(), options);
    socket.Start(media.Address(), "token", "10.1.2.3:5004", Transport::ProxyConfig{}, false);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 1; }));

    media.server.SetReading(false);
    tqtest::LogCapture errors("Error");
    // About 24 MB: far beyond the socket buffers and the limit.
    constexpr int kPackets = 20000;
    const ByteVector payload(1209, 0x5A);
    for (int i = 0; i < kPackets; ++i)
        socket.Send(MakeRtp(0x01020304, payload, static_cast<uint16_t>(i)), nullptr);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return errors.Contains("oldest binary messages"); }));
    size_t drop_lines = 0;
    for (const auto& line : errors.Lines())
        drop_lines += line.find("dropped") != std::string::npos;
    EXPECT_LE(drop_lines, 30u) << "logged sparingly";

    media.server.SetReading(true);
    auto sequence = [](const std::string& message) {
        // 10-byte prefix, then the RTP header with the sequence number at bytes 2 and 3.
        return (static_cast<uint8_t>(message.at(12)) << 8) | static_cast<uint8_t>(message.at(13));
    };
    ASSERT_TRUE(media.server.WaitFor(
        [&] {
            const auto binary = media.Binary(0);
            return !binary.empty() && sequence(binary.back()) == kPackets - 1;
        },
        60s));
    const auto binary = media.Binary(0);
    EXPECT_LT(binary.size(), static_cast<size_t>(kPackets) / 2);
    for (size_t i = 1; i < binary.size(); ++i)
        ASSERT_LT(sequence(binary[i - 1]), sequence(binary[i])) << i;
    EXPECT_EQ(events.Count(Transport::WSMClosed), 0u);
    EXPECT_EQ(media.server.ConnectionCount(), 1u);
    socket.Stop();
}

// Only application RTCP goes out; the debug line names the connection id, -1 before any
// connect_response.
TEST_F(WSMSocketTest, UnsupportedRtcpIsNotSent)
{
    MediaServer media;
    media.answerLogon = false;
    EventRecorder events;
    WSMSocket socket(events.Callback(), FastOptions());
    socket.Start(media.Address(), "t", "h:5004", Transport::ProxyConfig{}, false);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMConnected) == 1; }));

    tqtest::LogCapture errors("Error");
    const auto report = MakeRtcp(0x01020304, 0, 201);
    socket.Send(report, nullptr);
    EXPECT_TRUE(errors.Contains("WSMSocket[-1] :: Send :: Unsupported RTCP"));

    Proto::CONNECT_RESPONSE::Command response(Proto::CONNECT_RESPONSE::Result::Ok);
    response.connection_id = 17;
    media.server.SendText(0, response.Serialize());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 1; }));
    socket.Send(report, nullptr);
    EXPECT_TRUE(errors.Contains("WSMSocket[17] :: Send :: Unsupported RTCP"));

    socket.Send(MakeRtp(5, ByteVector(3, 1)), nullptr); // a marker for "everything before was handled"
    ASSERT_TRUE(media.server.WaitFor([&] { return media.Binary(0).size() == 1; }));
    EXPECT_EQ(static_cast<uint8_t>(media.Binary(0)[0][9]), 0x01);
}

// Short, unparsable or unrouted messages are dropped without harm; pings are answered one
// for one.
TEST_F(WSMSocketTest, ReceivedMessagesAndPings)
{
    MediaServer media;
    EventRecorder events;
    WsmRecordingSink rtpSink, rtcpSink;
    WSMSocket socket(events.Callback(), FastOptions());
    socket.SetReceiver(&rtpSink, &rtcpSink);
    socket.Start(media.Address(), "t", "h:1", Transport::ProxyConfig{}, false);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 1; }));

    const ByteVector rtcpWire = Wire(MakeRtcp(9, 5));
    const std::string prefix(10, '\x01');
    media.server.SendBinary(0, prefix.substr(0, 10) + "\x80");              // 11 bytes
    media.server.SendBinary(0, prefix + "\x80\xCC");                         // RTCP kind, too short to parse
    media.server.SendBinary(0, prefix + "\x00\x00\x00\x00\x00\x00\x00");    // neither parses
    media.server.SendBinary(0, prefix + ToString(rtcpWire));
    for (int i = 0; i < 3; ++i)
        media.server.SendText(0, "{\"ping\":null}");
    media.server.SendText(0, "{\"unknown_command\":{}}");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rtcpSink.Count() == 1; }));
    EXPECT_EQ(rtcpSink.Packets()[0].wire, rtcpWire);
    EXPECT_TRUE(rtpSink.Packets().empty());

    ASSERT_TRUE(media.server.WaitFor([&] {
        int pings = 0;
        for (const auto& m : media.server.Messages(0))
            pings += m.text && m.data == "{\"ping\":null}";
        return pings == 3;
    }));

    // Without sinks the packets go nowhere.
    socket.SetReceiver(nullptr, nullptr);
    media.server.SendBinary(0, prefix + ToString(rtcpWire));
    media.server.SendText(0, "{\"ping\":null}");
    ASSERT_TRUE(media.server.WaitFor([&] {
        int pings = 0;
        for (const auto& m : media.server.Messages(0))
            pings += m.text && m.data == "{\"ping\":null}";
        return pings == 4;
    }));
    EXPECT_EQ(rtcpSink.Packets().size(), 1u);
}

// A dropped link comes back after a delay that doubles up to the ceiling and restarts from
// the first value after a successful logon; each new link logs on again.
TEST_F(WSMSocketTest, ReconnectsWithGrowingDelay)
{
    MediaServer media;
    EventRecorder events;
    tqtest::LogCapture errors("Error");
    WSMSocket socket(events.Callback(), FastOptions(50ms, 1600ms));
    socket.Start(media.Address(), "t", "h:1", Transport::ProxyConfig{}, false);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 1; }));

    // The server drops the link: a new one, logged on again.
    media.server.DropTcp(0);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 2; }));
    ASSERT_EQ(media.server.ConnectionCount(), 2u);
    EXPECT_TRUE(errors.Contains("WSMSocket :: WebSocket error (message: \"on_read "));
    Proto::CONNECT_REQUEST::Command again;
    ASSERT_TRUE(again.Parse(media.server.Messages(1).at(0).data));
    EXPECT_EQ(again.access_token, "t");

    // Now every upgrade is refused: attempts come after 50, 100, 200, 400, 800, 1600 ms.
    media.server.SetHandshake(WsTestServer::Handshake::Reject);
    std::vector<std::chrono::steady_clock::time_point> accepted;
    media.server.DropTcp(1);
    size_t seen = 2;
    while (accepted.size() < 6)
    {
        ASSERT_TRUE(media.server.WaitFor([&] { return media.server.ConnectionCount() > seen; }, 20s));
        accepted.push_back(std::chrono::steady_clock::now());
        seen = media.server.ConnectionCount();
        ASSERT_EQ(seen, 2 + accepted.size()) << "two attempts at once";
    }
    // Lower bounds only (a delay can be late, never early), with room for observation lag.
    const std::chrono::milliseconds expectedGap[] = {100ms, 200ms, 400ms, 800ms, 1600ms};
    for (size_t i = 1; i < accepted.size(); ++i)
        EXPECT_GE(accepted[i] - accepted[i - 1], expectedGap[i - 1] / 2) << "gap " << i;

    // Back to normal: the next attempt logs on, and the delay starts over.
    media.server.SetHandshake(WsTestServer::Handshake::Accept);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 3; }));
    const size_t loggedOnAt = media.server.ConnectionCount() - 1;
    const auto dropped = std::chrono::steady_clock::now();
    media.server.DropTcp(loggedOnAt);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 4; }));
    // Without the reset the wait would be the 1600 ms ceiling again: the link comes back
    // sooner than after the last grown delay of this same run (no fixed wall-clock bound,
    // so a loaded machine slows both alike).
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, accepted.back() - accepted[accepted.size() - 2]);
    socket.Stop();
}

// Stop while a reconnect waits: nothing reconnects, and the socket can go away at once.
TEST_F(WSMSocketTest, StopCancelsAPendingReconnect)
{
    MediaServer media;
    EventRecorder events;
    tqtest::LogCapture system("System");
    {
        WSMSocket socket(events.Callback(), FastOptions(300ms, 300ms));
        socket.Start(media.Address(), "t", "h:1", Transport::ProxyConfig{}, false);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 1; }));
        media.server.DropTcp(0);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return system.Contains("WSMSocket :: WebSocket try to reconnect"); }));
        socket.Stop();
        const size_t after = events.Events().size();
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(media.server.ConnectionCount(), 1u);
        EXPECT_EQ(events.Events().size(), after);

        // Started again, then destroyed while its reconnect waits.
        socket.Start(media.Address(), "t", "h:1", Transport::ProxyConfig{}, false);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 2; }));
        media.server.DropTcp(1);
        ASSERT_TRUE(tqtest::WaitUntil([&] {
            size_t attempts = 0;
            for (const auto& line : system.Lines())
                attempts += line == "WSMSocket :: WebSocket try to reconnect";
            return attempts == 2;
        }));
    }
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(media.server.ConnectionCount(), 2u);
}

// A refused logon is logged; the link stays open and nothing retries.
TEST_F(WSMSocketTest, RefusedLogonKeepsTheLink)
{
    MediaServer media;
    media.result = 2;
    EventRecorder events;
    tqtest::LogCapture errors("Error");
    WSMSocket socket(events.Callback(), FastOptions());
    socket.Start(media.Address(), "t", "h:1", Transport::ProxyConfig{}, false);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return errors.Contains("WSMSocket :: can't make the ws media session, [MEDIA FAIL]"); }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.Count(Transport::WSMLoggedOn), 0u);
    EXPECT_FALSE(media.server.Closed(0));
    EXPECT_EQ(media.server.ConnectionCount(), 1u);
    socket.Send(MakeRtp(1, ByteVector(4, 2)), nullptr); // packets still flow
    ASSERT_TRUE(media.server.WaitFor([&] { return media.Binary(0).size() == 1; }));
}

// The link URL: port 443 unless the address names one; https with a TLS signalling link.
TEST_F(WSMSocketTest, LinkUrlFromTheServerAddress)
{
    struct Case
    {
        std::string address;
        bool secure;
        std::string logged;
    };
    // A named port is one of ours that refuses connections, so no other program is reached.
    tqtest::ReservedPort reserved;
    const std::string port = std::to_string(reserved.port());
    const Case cases[] = {
        {"127.0.0.1", false, "url: http 127.0.0.1 443, secure: N"},
        {"127.0.0.1:" + port, false, "url: http 127.0.0.1 " + port + ", secure: N"},
        {"127.0.0.1", true, "url: https 127.0.0.1 443, secure: Y"},
        {"::1", false, "url: http [::1] 443, secure: N"},
    };
    for (const auto& c : cases)
    {
        tqtest::LogCapture system("System");
        WSMSocket socket({}, FastOptions(5s, 5s));
        socket.Start(c.address, "secret", "h:1", Transport::ProxyConfig{}, c.secure);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return system.Contains("WebSocketImpl :: started"); })) << c.address;
        EXPECT_TRUE(system.Contains(c.logged)) << c.address;
        EXPECT_FALSE(system.Contains("secret")) << "the token is never logged";
    }
}

// Sending without a link drops the packet with one error line, not one per packet.
TEST_F(WSMSocketTest, SendWithoutLinkIsDroppedAndLoggedSparingly)
{
    tqtest::LogCapture errors("Error");
    WSMSocket socket;
    const ByteVector payload(10, 3);
    for (int i = 0; i < 100; ++i)
        socket.Send(MakeRtp(1, payload), nullptr);
    size_t lines = 0;
    for (const auto& line : errors.Lines())
        lines += line == "WSMSocket::Send error, webSocket isn't connected";
    EXPECT_EQ(lines, 1u);
}

// The proxy settings given to Start carry the media link through the tunnel.
TEST_F(WSMSocketTest, LinkThroughASocksProxy)
{
    if (!tqtest::ProxyProcess::Available(tqtest::ProxyProcess::Kind::Microsocks))
        GTEST_FAIL() << "microsocks missing; scripts/install-deps installs it";
    tqtest::ProxyProcess proxy(tqtest::ProxyProcess::Kind::Microsocks, "bob", "pw");
    WsTestServer::Options o;
    o.tls = true;
    MediaServer media(o);
    EventRecorder events;
    WSMSocket socket(events.Callback(), FastOptions());
    const Transport::ProxyConfig config = tqtest::LoopbackProxy(proxy.type(), proxy.port(), "bob", "pw");
    socket.Start(media.Address(), "t", "h:5004", config, true);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return events.Count(Transport::WSMLoggedOn) == 1; }));
    socket.Send(MakeRtp(0x01020304, ByteVector(20, 9)), nullptr);
    ASSERT_TRUE(media.server.WaitFor([&] { return media.Binary(0).size() == 1; }));
    EXPECT_EQ(ToBytes(media.Binary(0)[0].substr(0, 10)),
              (ByteVector{0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x13, 0x8C, 0x00, 0x01}));
    socket.Stop();
}
