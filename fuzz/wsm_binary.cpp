// Binary messages from the media server as the media WebSocket reads them: a 10-byte prefix
// the server routes by, then one RTP or RTCP packet. Each input is one binary message sent
// over a real loopback link by the test WebSocket server, followed by a ping; the client's
// answer to the ping shows the message was handled. Whatever it holds, nothing is read
// outside the message, and packets reach the sinks only whole.
//
// Built where the test suite is (it uses the suite's WebSocket server).
#include "app/Logger.h"
#include "proto/CommandType.h"
#include "proto/CmdConnectResponse.h"
#include "tests/support/WsTestServer.h"
#include "transport/RTCPPacket.h"
#include "transport/RTPPacket.h"
#include "transport/WSMSocket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{

// Keeps the size of the message being handled, so every packet can be held against it.
std::atomic<size_t> g_message_size{0};

struct RtpSink : Transport::ISocket
{
    void Send(const Transport::IPacket& packet, const Transport::Address*) override
    {
        const auto& rtp = static_cast<const Transport::RTPPacket&>(packet);
        if (rtp.payload_length_ + 12u + 10u > g_message_size.load())
            std::abort();
    }
};

struct RtcpSink : Transport::ISocket
{
    void Send(const Transport::IPacket& packet, const Transport::Address*) override
    {
        if (packet.GetType() != Transport::RTCP || g_message_size.load() < 10u + 4u)
            std::abort();
    }
};

// One link for the whole run: the server answers the logon, the socket stays logged on.
struct Link
{
    tqtest::WsTestServer server;
    RtpSink rtp;
    RtcpSink rtcp;
    std::atomic<bool> loggedOn{false};
    std::unique_ptr<Transport::WSMSocket> socket;

    Link()
    {
        Common::CreateLogger("", 6);
        server.OnMessage([this](size_t c, const tqtest::WsMessage& m) {
            if (m.text && Proto::GetCommandType(m.data) == Proto::CommandType::ConnectRequest)
            {
                Proto::CONNECT_RESPONSE::Command response(static_cast<Proto::CONNECT_RESPONSE::Result>(1));
                response.connection_id = 17;
                server.SendText(c, response.Serialize());
            }
        });
        socket = std::make_unique<Transport::WSMSocket>([this](Transport::WSMEvent e) {
            if (e == Transport::WSMLoggedOn)
                loggedOn = true;
        });
        socket->SetReceiver(&rtp, &rtcp);
        socket->Start("localhost:" + std::to_string(server.Port()), "t", "h:1", Transport::ProxyConfig{}, false);
        if (!server.WaitFor([this] { return loggedOn.load(); }, std::chrono::seconds(30)))
            std::abort();
    }

    size_t Pings() const
    {
        size_t pings = 0;
        for (const auto& m : server.Messages(0))
            pings += m.text && m.data == "{\"ping\":null}";
        return pings;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Link link;
    const size_t before = link.Pings();
    g_message_size = size;
    link.server.SendBinary(0, std::string(reinterpret_cast<const char*>(data), size));
    link.server.SendText(0, "{\"ping\":null}");
    if (!link.server.WaitFor([&] { return link.Pings() > before; }, std::chrono::seconds(30)))
        std::abort();
    return 0;
}
