#pragma once

// What the proxy tunnel tests share: settings for a proxy on loopback (tests/support), short read limits,
// the outcome of one ConnectToTarget, and a scripted proxy that
// reads the client's opening message and then stalls.

#include "transport/ProxyClient.h"
#include "transport/ProxyConfig.h"

#include "tests/support/LoopbackProxy.h"
#include "tests/support/ScriptedPeer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace tqtest::proxy
{

using tqtest::LoopbackProxy;

// Short reply limits keep the silent-proxy cases fast; `connect_reply` is the longer
// limit of the CONNECT answer. Connecting on loopback gets a generous limit.
inline Transport::ProxyTimeouts ShortTimeouts(std::chrono::milliseconds connect_reply)
{
    Transport::ProxyTimeouts t;
    t.connect = std::chrono::seconds(5);
    t.reply = std::chrono::milliseconds(300);
    t.connectReply = connect_reply;
    return t;
}

// Limits for exchanges the scripted proxy does answer: far beyond any scheduling delay of a
// loaded machine, so only the answer decides the outcome.
inline Transport::ProxyTimeouts GenerousTimeouts()
{
    Transport::ProxyTimeouts t;
    t.connect = std::chrono::seconds(20);
    t.reply = std::chrono::seconds(20);
    t.connectReply = std::chrono::seconds(20);
    return t;
}

// What the callback of one ConnectToTarget said, and how often it was called.
struct Outcome
{
    int calls = 0;
    int code = -1;
    std::string text;
};

inline Outcome RunTarget(Transport::IProxyClient& client, std::string_view host, uint16_t port)
{
    Outcome out;
    client.ConnectToTarget(host, port, [&](int code, std::string_view text) {
        ++out.calls;
        out.code = code;
        out.text = text;
    });
    return out;
}

// A proxy that reads the client's opening message with `read_opening`, then says nothing
// until the client hangs up. Lets a test act on another thread once that message is in.
class StallingProxy
{
public:
    explicit StallingProxy(std::function<void(PeerConnection&)> read_opening)
        : peer_([this, read_opening = std::move(read_opening)](PeerConnection& c) {
              read_opening(c);
              opened_.set_value();
              c.WaitForClose(std::chrono::seconds(20));
          })
    {
    }

    uint16_t port() const { return peer_.port(); }

    // Runs `act` on a thread of its own once the opening message has arrived, `delay` later.
    std::thread AfterOpening(std::function<void()> act, std::chrono::milliseconds delay = {})
    {
        return std::thread([this, act = std::move(act), delay] {
            opened_future_.wait();
            if (delay.count() > 0)
                std::this_thread::sleep_for(delay);
            act();
        });
    }

private:
    std::promise<void> opened_;
    std::shared_future<void> opened_future_ = opened_.get_future().share();
    ScriptedPeer peer_; // last: its scripts use the promise, and it joins them when destroyed
};

} // namespace tqtest::proxy
