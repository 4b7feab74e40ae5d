// The controller's pieces that need no server: names, error codes, the address helper,
// Connect without an address, Logout without a session and the handler slot.

#include "controller/Controller.h"

#include "tests/support/EventQueue.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using Controller::Event;
using Controller::State;
using Ctl = Controller::Controller;

TEST(ControllerNames, StatesAndReasons)
{
    const std::vector<std::pair<int, std::string>> states = {
        {0, "Undefined"}, {1, "NetworkError"}, {2, "UpdateRequired"}, {3, "CredentialsError"}, {4, "ServerError"},
        {5, "Initial"},   {6, "Ready"},        {7, "Conferencing"},   {8, "Ended"},            {9, ""},
        {-1, ""},
    };
    for (const auto& [value, name] : states)
        EXPECT_EQ(Ctl::toString(static_cast<State>(value)), name) << value;

    const std::vector<std::pair<int, std::string>> reasons = {
        {0, "NetworkError"},   {1, "Redirected"},     {2, "AuthNeeded"}, {3, "InvalidCredentionals"},
        {4, "Banned"},         {5, "UpdateRequired"}, {6, "ServerOutdated"}, {7, "ServerFull"},
        {8, "InternalServerError"}, {9, ""},          {-1, ""},
    };
    for (const auto& [value, name] : reasons)
        EXPECT_EQ(Ctl::toString(static_cast<Ctl::DisconnectReason>(value)), name) << value;
}

// The code before the first bar picks the error event: 1 proxy connect, 2 proxy
// authentication, 0 anything else.
TEST(ControllerNames, ErrorTextsByCode)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"407 | Proxy connection failed: Authentication failed", 2},
        {"408 | Handshake timeout", 1},
        {"  408\t| Failed to connect to proxy after timeout", 1},
        {"400 | Bad proxy settings", 1},
        {"400", 1},
        {" 407 ", 2},
        {"500 | Internal", 0},
        {"407 Proxy", 0}, // no bar: the whole text is not a code
        {"|407", 0},      // the first piece is empty
        {"4070 | x", 0},
        {"on_connect Connection refused", 0},
        {"", 0},
    };
    for (const auto& [text, type] : cases)
        EXPECT_EQ(Controller::GetWSErrorType(text), type) << '"' << text << '"';
}

TEST(ControllerNames, DefaultAddressIsTheHost)
{
    EXPECT_EQ(Controller::GetDefaultAddress("192.0.2.10:8778"), "192.0.2.10");
    EXPECT_EQ(Controller::GetDefaultAddress("srv.example"), "srv.example");
    EXPECT_EQ(Controller::GetDefaultAddress("[::1]:443"), "[::1]");
    EXPECT_EQ(Controller::GetDefaultAddress(""), "");
}

TEST(ControllerSession, FreshControllerValues)
{
    Ctl controller;
    EXPECT_EQ(controller.GetState(), State::Initial);
    EXPECT_FALSE(controller.IsSecureConnection());
    EXPECT_FALSE(controller.Connected());
    EXPECT_EQ(controller.GetServerAddress(), "");
    EXPECT_EQ(controller.GetMyClientId(), 0);
    EXPECT_EQ(controller.GetGrants(), 0u);
    EXPECT_EQ(controller.GetMaxOutputBitrate(), 0u);
    EXPECT_FALSE(controller.GetSSOMode());
    EXPECT_EQ(controller.GetProxyConfig().type, 0);
    EXPECT_FALSE(controller.GetProxyConfig().enabled);
    EXPECT_EQ(controller.GetCurrentConference().id, 0);
}

// No address: AuthNeeded with value 0 at once, on the caller's thread; no connection is
// tried and the proxy settings stay as they were.
TEST(ControllerSession, ConnectWithoutAddressAsksForIt)
{
    tqtest::EventQueue events;
    Ctl controller;
    controller.SetEventHandler(events.Handler());
    controller.Logout(); // state Ended, so that Connect visibly sets Initial

    const Transport::ProxyConfig proxy = tqtest::LoopbackProxy(2, 1080);
    const auto caller = std::this_thread::get_id();
    std::thread::id raisedOn;
    controller.SetEventHandler([&](const Event& e) {
        raisedOn = std::this_thread::get_id();
        events.Push(e);
    });
    controller.Connect("", true, Proto::CONNECT_REQUEST::ClientType::Default, proxy);

    ASSERT_EQ(events.Types(), std::vector<uint32_t>{Event::AuthNeeded});
    EXPECT_EQ(events.Entries()[0].event.value, 0);
    EXPECT_EQ(raisedOn, caller);
    EXPECT_EQ(controller.GetState(), State::Initial);
    EXPECT_FALSE(controller.GetProxyConfig().enabled);
    EXPECT_FALSE(controller.Connected());
}

// A second Logout, with no session at all, does nothing and logs nothing.
TEST(ControllerSession, SecondLogoutIsSilent)
{
    Ctl controller;
    controller.Logout();
    EXPECT_EQ(controller.GetState(), State::Ended);
    tqtest::LogCapture system("System");
    controller.Logout();
    controller.Disconnect();
    EXPECT_EQ(system.Count(), 0u);
    EXPECT_EQ(controller.GetState(), State::Ended);
}

// Once SetEventHandler returns, the handler it replaced is never called again, while
// another thread keeps raising events.
TEST(ControllerSession, ReplacedHandlerIsNeverCalledAgain)
{
    Ctl controller;
    std::atomic<int> oldCalls{0};
    std::atomic<int> newCalls{0};
    std::atomic<bool> stop{false};
    controller.SetEventHandler([&](const Event&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++oldCalls;
    });
    std::thread raiser([&] {
        while (!stop)
            controller.Connect("", false, Proto::CONNECT_REQUEST::ClientType::Default, {});
    });
    while (oldCalls < 5)
        std::this_thread::yield();
    controller.SetEventHandler([&](const Event&) { ++newCalls; });
    const int frozen = oldCalls.load();
    while (newCalls < 5)
        std::this_thread::yield();
    stop = true;
    raiser.join();
    EXPECT_EQ(oldCalls.load(), frozen);
}

} // namespace
