#pragma once

// Shared pieces of the device tests: a sink that records the frames a device hands on,
// the notifications it raises, and a settings store of the test's own.

#include "app/config.h"
#include "devices/Device.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include "proto/CmdConnectRequest.h"
#include "proto/CmdConnectResponse.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PacketRecorder.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestAccounts.h"
#include "tests/support/TestCA.h"
#include "tests/support/TestMediaRelay.h"
#include "tests/support/Wait.h"
#include "transport/WebSocket.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace devtest
{

struct Frame
{
    Transport::RTPPacket::RTPHeader header;
    std::vector<uint8_t> payload; // empty when the sink keeps no payloads
    size_t bytes = 0;             // the payload's length as sent
};

// Records every frame (the payload copied, since it is valid only during Send, unless the
// sink keeps headers and lengths only). `on_frame` runs inside Send with the frame's number,
// as the rest of a send chain would.
class FrameSink : public tqtest::PacketRecorder<Frame>
{
public:
    explicit FrameSink(bool keep_payload = true)
        : PacketRecorder([this](const Transport::IPacket& packet, const Transport::Address*) { return Make(packet); }),
          keep_payload_(keep_payload)
    {
        OnPacket([this](const Frame&, size_t n) {
            if (on_frame)
                on_frame(n);
        });
    }

    std::vector<Frame> Frames() const { return Packets(); }

    // Whether frames from now on keep their payloads: a test that counts many large frames
    // need not hold them all.
    void KeepPayloads(bool keep) { keep_payload_ = keep; }

    std::function<void(size_t)> on_frame;

private:
    std::optional<Frame> Make(const Transport::IPacket& packet) const
    {
        const auto& rtp = static_cast<const Transport::RTPPacket&>(packet);
        Frame f{rtp.header_, {}, rtp.payload_length_};
        if (keep_payload_)
            f.payload = tqtest::PayloadBytes(rtp);
        return f;
    }

    std::atomic<bool> keep_payload_;
};

// Power of one frequency in the left channel of consecutive 48 kHz stereo frames (Goertzel).
inline double Power(const std::vector<Frame>& frames, double hz)
{
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / 48000);
    double s1 = 0, s2 = 0;
    for (const auto& f : frames)
    {
        const auto* s = reinterpret_cast<const int16_t*>(f.payload.data());
        for (size_t i = 0; i < f.payload.size() / 4; ++i)
        {
            const double s0 = s[2 * i] + k * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

struct Notification
{
    std::string name;
    Client::DeviceNotifyType code;
    Proto::DeviceType type;
    unsigned device_id;
    int value = 0;
    std::string message;
};

class NotifyLog
{
public:
    Client::DeviceNotifyCallback Callback()
    {
        return [this](std::string_view name, Client::DeviceNotifyType code, Proto::DeviceType type, unsigned id,
                      int value, std::string_view message) {
            std::lock_guard lock(mutex_);
            list_.push_back({std::string(name), code, type, id, value, std::string(message)});
        };
    }
    std::vector<Notification> All() const
    {
        std::lock_guard lock(mutex_);
        return list_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        list_.clear();
    }
    size_t Count(Client::DeviceNotifyType code) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& x : list_)
            n += x.code == code;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Notification> list_;
};

using tqtest::SettingsFile;

// Signs in on the test server's signalling link, as the controller does, for the access
// token a media link logs on with.
inline std::string SignInForToken(uint16_t port, const tqtest::TestAccount& account)
{
    std::mutex mutex;
    std::string token;
    Transport::WebSocket* link = nullptr;
    Transport::WebSocket ws([&](Transport::WSMethod method, std::string_view text) {
        std::lock_guard lock(mutex);
        if (method == Transport::WSConnected && link)
            link->Send(Proto::CONNECT_REQUEST::Command(Proto::CONNECT_REQUEST::ClientType::Default,
                                                       Proto::CONNECT_REQUEST::ChannelType::Signalling, 1, "test",
                                                       account.login, account.password, "")
                           .Serialize());
        Proto::CONNECT_RESPONSE::Command response;
        if (method == Transport::WSText && response.Parse(text))
            token = response.access_token;
    });
    {
        std::lock_guard lock(mutex);
        link = &ws;
    }
    ws.Connect("wss://localhost:" + std::to_string(port));
    tqtest::WaitUntil([&] {
        std::lock_guard lock(mutex);
        return !token.empty();
    }, std::chrono::seconds(20));
    ws.Disconnect();
    std::lock_guard lock(mutex);
    return token;
}

// A conference test server whose relay routes `receiver` to `author`, and a signed-in
// account: what a session's media link logs on with (SetWSMParams). `token` is empty when
// the sign-in failed.
struct MediaLinkServer
{
    MediaLinkServer(unsigned receiver, unsigned author)
    {
        const tqtest::TestAccount ann = tqtest::AnnAccount();
        server.AddAccount(ann);
        relay.Route(receiver, author);
        token = SignInForToken(server.Port(), ann);
    }

    // Before any TLS context is made: the test authority's root is trusted in this process.
    const bool trusted = [] {
        tqtest::TestCA::Instance().TrustInProcess();
        return true;
    }();
    tqtest::ConferenceTestServer server;
    tqtest::TestMediaRelay& relay = server.Relay("room");
    std::string token;
    const std::string media_server = "localhost:" + std::to_string(server.Port());
    const std::string media_address = "127.0.0.1:" + std::to_string(relay.Port());
};

// Makes the relay lose the next `count` RTP packets of `ssrc` (its RTCP still passes), as a
// chunk lost on the way; the counter tells how many are gone so far.
inline std::shared_ptr<std::atomic<int>> LoseNextPackets(tqtest::TestMediaRelay& relay, uint32_t ssrc, int count)
{
    auto lost = std::make_shared<std::atomic<int>>(0);
    relay.SetRule([lost, ssrc, count](const tqtest::RelayPacket& p) {
        if (!p.rtcp && p.ssrc == ssrc && lost->load() < count)
        {
            ++*lost;
            return tqtest::RelayVerdict{tqtest::RelayVerdict::Drop};
        }
        return tqtest::RelayVerdict{};
    });
    return lost;
}

// Waits until the screen's sender has logged a key frame request naming a frame the
// receiver did get: the request after a loss, not the one every start sends.
inline bool SenderHeardKeyFrameRequestAfterLoss(const tqtest::LogCapture& system)
{
    return tqtest::WaitUntil(
        [&] {
            for (const auto& line : system.Lines())
                if (line.find("Camera[Screen] :: Received force key frame (last_recv_seq: ") != std::string::npos &&
                    line.find("(last_recv_seq: 0)") == std::string::npos)
                    return true;
            return false;
        },
        std::chrono::seconds(5));
}

} // namespace devtest
