// Signing in with the real program against the conferencing test server over TLS, with the
// credentials a remembered sign-in leaves in the settings file: the logon and the lists asked
// for after it, the caption naming the user and the server, the waits before each
// reconnection as the server sees them, and a server change that tries to move the session
// onto a plain link; every refusal of the logon with its caption and log line, groups joined
// from the settings file after the logon, and a proxy's refusal leading to the proxy dialog.
// A server whose name is never looked up, or that takes the connection and never answers,
// holds up neither the window's closing nor the program's end, and neither does a media relay
// whose name is never looked up.

#include "app/SrvUsrCode.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CommandType.h"
#include "tests/support/ProxyProcess.h"
#include "tests/support/AppRig.h"
#include "tests/support/LiveProcesses.h"
#include "tests/support/SilentServer.h"
#include "tests/support/SlowLookup.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_sign_in_app
{

namespace
{

constexpr const char* kSignedInCaption = "Tessellink 2.5 :: [Alice - Test server]";

// Where the first text holding `fragment` stands among `texts`; -1 when none does.
int IndexOf(const std::vector<std::string>& texts, const std::string& fragment)
{
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].find(fragment) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

// A port that takes connections and closes each at once, noting when it came: a server that
// is down as far as signing in goes.
class RefusingPort
{
public:
    RefusingPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_)
            {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0)
                    continue;
                {
                    std::lock_guard lock(mutex_);
                    times_.push_back(std::chrono::steady_clock::now());
                }
                ::close(client);
            }
        });
    }
    ~RefusingPort()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }
    std::vector<std::chrono::steady_clock::time_point> Times()
    {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

class SignInApp : public ::testing::Test
{
protected:
    static tqtest::AppRig::Options Options()
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.keyring = true;
        options.slow_lookup = true;
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        rig_.Server().AddAccount(account_);
    }
    void TearDown() override
    {
        for (const auto& address : addresses_)
        {
            const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                       Common::SrvUsrCode(address, account_.login);
            boost::interprocess::shared_memory_object::remove(marker.c_str());
        }
    }

    // The rig's sign-in without a Secure key (TLS is the default), the window closing the program.
    tqtest::Settings SignIn()
    {
        tqtest::Settings settings = rig_.SignIn(account_);
        settings["Connection"].erase("Secure");
        settings["MainFrame"]["HideToTray"] = "0";
        addresses_.push_back(settings["Connection"]["Address"]);
        return settings;
    }

    // The newest signed-in session of the account, waiting for it.
    std::optional<std::size_t> Session(std::size_t after = 0)
    {
        std::optional<std::size_t> session;
        rig_.Server().WaitFor([&] {
            session = rig_.Server().SessionOf(account_.id);
            return session && *session >= after;
        });
        if (session && *session < after)
            return std::nullopt;
        return session;
    }

    tqtest::AppRig rig_{Options()};
    const tqtest::TestAccount account_{"alice", "s3cret-pw", 101, "Alice"};
    std::vector<std::string> addresses_;
};

TEST_F(SignInApp, SignsInOverTlsAsksForTheListsInOrderAndNamesUserAndServer)
{
    auto& app = rig_.Start("alice", SignIn());
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    const auto session = Session();
    ASSERT_TRUE(session) << app.Log();
    EXPECT_TRUE(rig_.Server().Secure(*session));
    const auto connects = rig_.Server().Received(*session, CommandType::ConnectRequest);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_NE(connects[0].find("\"alice\""), std::string::npos) << connects[0];

    ASSERT_TRUE(rig_.Server().WaitForReceived(*session, CommandType::ConferencesList)) << app.Log();
    const auto texts = rig_.Server().Received(*session);
    const int groups = IndexOf(texts, "\"group_list\"");
    const int contacts = IndexOf(texts, "==UPDATE==");
    const int conferences = IndexOf(texts, "\"conferences_list\"");
    ASSERT_GE(groups, 0);
    EXPECT_LT(groups, contacts);
    EXPECT_LT(contacts, conferences);
    EXPECT_TRUE(app.WaitForLog("Logon success"));

    // The caption names the user and the server (a network test may add its status after).
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Caption(w).rfind(kSignedInCaption, 0) == 0; }, 20s))
        << rig_.Caption(w);
    EXPECT_FALSE(rig_.Screenshot(w, "main-window-signed-in.png").empty());

    // Pings are answered while the session lasts.
    rig_.Server().WaitFor([&] { return rig_.Server().PingsSent(*session) > 0; }, 40s);
    EXPECT_TRUE(rig_.Server().WaitFor(
        [&] { return rig_.Server().PingsAnswered(*session) == rig_.Server().PingsSent(*session); }, 20s));

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
}

TEST_F(SignInApp, ADroppedLinkIsSignedInAgainAndTheListsAskedForAgain)
{
    auto& app = rig_.Start("alice", SignIn());
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    const auto first = Session();
    ASSERT_TRUE(first) << app.Log();
    ASSERT_TRUE(rig_.Server().WaitForReceived(*first, CommandType::ConferencesList)) << app.Log();

    const auto dropped = std::chrono::steady_clock::now();
    rig_.Server().DropTcp(*first);
    const auto second = Session(*first + 1);
    ASSERT_TRUE(second) << app.Log();
    // The first wait after a loss is a second.
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, 900ms);
    EXPECT_TRUE(rig_.Server().Secure(*second));
    EXPECT_TRUE(rig_.Server().WaitForReceived(*second, CommandType::GroupList)) << app.Log();
    EXPECT_TRUE(rig_.Server().WaitForReceived(*second, CommandType::ConferencesList)) << app.Log();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Caption(w).rfind(kSignedInCaption, 0) == 0; }, 20s))
        << rig_.Caption(w);

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
}

TEST_F(SignInApp, AnUnreachableServerIsTriedAgainAfterWaitsThatDouble)
{
    RefusingPort port;
    ASSERT_NE(port.Port(), 0);
    tqtest::Settings settings = SignIn();
    settings["Connection"]["Address"] = "127.0.0.1:" + std::to_string(port.Port());
    addresses_.push_back(settings["Connection"]["Address"]);
    auto& app = rig_.Start("alice", settings);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();

    // The first try and three more after 1, 2 and 4 s, as the listening side saw them.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return port.Times().size() >= 4; }, 30s)) << app.Log();
    const auto times = port.Times();
    const std::chrono::milliseconds least[] = {900ms, 1900ms, 3900ms};
    for (std::size_t i = 0; i < 3; ++i)
    {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i + 1] - times[i]);
        EXPECT_GE(gap, least[i]) << "wait " << i;
        // Each wait is at least about twice the one before it, never the same short one again.
        if (i > 0)
        {
            EXPECT_GE(gap, 2 * least[i - 1]) << "wait " << i;
        }
    }
    EXPECT_TRUE(app.WaitForLog("Reconnect in 8000 ms")) << app.Log();

    // Closing the window during a long wait ends the program at once, and nothing more
    // reaches the port.
    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    const std::size_t tries = port.Times().size();
    EXPECT_EQ(app.Log().find("MainFrame :: Reconnect\n", app.Log().find("Reconnect in 8000 ms")), std::string::npos);
    EXPECT_EQ(port.Times().size(), tries);
}

// The signalling link waits for the server's name to be looked up (a DNS server that does not
// answer) or for the TLS handshake of a server that took the connection and says nothing:
// closing the window then returns within a fraction of a second, and the program ends without
// waiting for either, cleanly, the sanitizers silent. The lookup is left to end on its own (the
// program has ended before it gives up); the connection is closed while the program runs.
TEST_F(SignInApp, TheProgramEndsWithoutWaitingForAServerThatDoesNotAnswer)
{
    struct Case
    {
        const char* name;
        bool lookup; // the server's name is looked up and the lookup hangs; otherwise the server is silent
    };
    const Case cases[] = {
        {"looking up: the server's name never resolves", true},
        {"connecting: no TLS handshake answered", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::atomic<pid_t> pid{0};
        tqtest::SilentServer silent([&] { return tqtest::ProcessLives(pid.load()); });
        ASSERT_TRUE(silent.ok());
        const std::string host = c.lookup ? tqtest::kHangingHost : "127.0.0.1";
        tqtest::Settings settings = SignIn();
        settings["Connection"]["Address"] = host + ":" + std::to_string(silent.port());
        addresses_.push_back(settings["Connection"]["Address"]);
        auto& app = rig_.Start(c.lookup ? "alice-lookup" : "alice-silent", settings);
        pid = app.Pid();
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        if (c.lookup)
            ASSERT_TRUE(app.WaitForLog(tqtest::LookupHangs(host))) << app.Log();
        else
            ASSERT_TRUE(silent.WaitForAccepted(1)) << app.Log();

        rig_.Peer().SendDeleteRequest(w);
        EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
        const auto closing = app.LogGap("MainFrame :: the window closes", "The application perform ending");
        ASSERT_TRUE(closing) << app.Log();
        EXPECT_LT(*closing, 1s) << "the closing waited for the network\n" << app.Log();
        const std::string log = app.Log();
        if (c.lookup)
        {
            EXPECT_EQ(log.find(tqtest::LookupGaveUp(host)), std::string::npos)
                << "the program waited for the lookup to end\n" << log;
        }
        else
        {
            ASSERT_TRUE(silent.WaitForCloses(1));
            EXPECT_EQ(silent.Closes(), std::vector<bool>{true}) << "the connection was left to the program's end";
        }
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
        EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
    }
}

// The server goes silent after the sign-in, its speed test still under way: it takes the
// goodbyes and the close frames and answers none. Closing the window ends the speed test's link
// and the program's end the signalling link, neither waiting for the server's answer: each
// takes a fraction of a second by the program's own log, the goodbye and the close frame reach
// the server on both links, and the program ends cleanly.
TEST_F(SignInApp, ClosingDoesNotWaitForAServerThatLeavesTheCloseUnanswered)
{
    // The speed test's link stays open, waiting for its first measurement.
    rig_.Server().SetSpeedTestDelay(120s);
    auto& app = rig_.Start("alice", SignIn());
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    const auto session = Session();
    ASSERT_TRUE(session) << app.Log();
    ASSERT_TRUE(rig_.Server().WaitForReceived(*session, CommandType::ConferencesList)) << app.Log();
    std::optional<std::size_t> speed;
    ASSERT_TRUE(rig_.Server().WaitFor([&] {
        for (std::size_t c = 0; c < rig_.Server().ConnectionCount(); ++c)
            if (rig_.Server().Channel(c) == tqtest::ChannelKind::SpeedTest && rig_.Server().LoggedOn(c))
                speed = c;
        return speed.has_value();
    })) << app.Log();

    rig_.Server().SetAnswerClose(false);
    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    const auto closing = app.LogGap("MainFrame :: the window closes", "The application perform ending");
    ASSERT_TRUE(closing) << app.Log();
    EXPECT_LT(*closing, 1s) << "the window's closing waited for the speed test's server\n" << app.Log();
    const auto logout = app.LogGap("Controller :: Logout", "Controller :: Logout finisned");
    ASSERT_TRUE(logout) << app.Log();
    EXPECT_LT(*logout, 1s) << "the program's end waited for the signalling server\n" << app.Log();

    for (const std::size_t link : {*session, *speed})
    {
        SCOPED_TRACE(link);
        EXPECT_TRUE(rig_.Server().WaitForReceived(link, CommandType::Disconnect)) << app.Log();
        EXPECT_TRUE(rig_.Server().Ws().WaitFor([&] {
            const auto frames = rig_.Server().Ws().Frames(link);
            return !frames.empty() && frames.back().opcode == tqtest::WsFrame::Close;
        })) << app.Log();
    }
    const std::string log = app.Log();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

// The media relays the server names are checked for UDP after the logon: a relay named by a
// host whose lookup hangs holds up neither the window nor the check, which goes on with the
// others and names that host as silent, nor the program's end.
TEST_F(SignInApp, AMediaRelayWhoseNameIsNeverLookedUpHoldsNothingUp)
{
    const std::string hanging = std::string("rtp://") + tqtest::kHangingHost + ":5004";
    rig_.Server().SetMediaAddresses({hanging, "rtp://127.0.0.1:" + std::to_string(rig_.Server().ProbePort())});
    auto& app = rig_.Start("alice", SignIn());
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    ASSERT_TRUE(app.WaitForLog(tqtest::LookupHangs(tqtest::kHangingHost))) << app.Log();
    EXPECT_TRUE(app.WaitForLog(std::string("MainFrame :: Connectivity checked, UDP passed, silent: ") +
                               tqtest::kHangingHost + ":5004"))
        << app.Log();

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    const std::string log = app.Log();
    EXPECT_EQ(log.find(tqtest::LookupGaveUp(tqtest::kHangingHost)), std::string::npos)
        << "the program waited for the lookup to end\n" << log;
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

TEST_F(SignInApp, AServerChangeToAPlainLinkKeepsTheSessionOnTlsAndTheSettingsAsTheyWere)
{
    const tqtest::Settings settings = SignIn();
    auto& app = rig_.Start("alice", settings);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    const auto first = Session();
    ASSERT_TRUE(first) << app.Log();
    ASSERT_TRUE(rig_.Server().WaitForReceived(*first, CommandType::ConferencesList)) << app.Log();

    rig_.Server().SendChangeServer(*first, rig_.Server().Url(false));
    const auto second = Session(*first + 1);
    ASSERT_TRUE(second) << app.Log();
    EXPECT_TRUE(rig_.Server().Secure(*second));

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(app.Setting("Connection", "Address"), settings.at("Connection").at("Address"));
    EXPECT_NE(app.Setting("Connection", "Secure"), "0");
}

TEST_F(SignInApp, EachRefusalLeavesItsCaptionAndLogLine)
{
    using Result = Proto::CONNECT_RESPONSE::Result;
    struct Case
    {
        Result result;    // Undefined: the logon succeeds on an outdated server
        const char* caption; // after "Tessellink 2.5 :: "
        const char* log;
    };
    const Case cases[] = {
        {Result::WrongCredentials, "Wrong login or password.", "Auth needed"},
        {Result::UpdateRequired, "an update is required", "Update required"},
        {Result::ServerFull, "Internal server error", "Server full"},
        {Result::InternalError, "Internal server error", "Server internal error"},
        {Result::Banned, "Internal server error", "Server banned your IP"},
        {Result::Undefined, "Internal server error", "Server outdated"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.log);
        rig_.Server().SetLogonResult(c.result);
        rig_.Server().SetServerVersion(c.result == Result::Undefined ? 300 : 1000);
        auto& app = rig_.Start(std::string("refused-") + c.log, SignIn());
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        const std::string caption = std::string("Tessellink 2.5 :: ") + c.caption;
        EXPECT_TRUE(tqtest::WaitUntil([&] { return rig_.Caption(w) == caption; }, 20s)) << rig_.Caption(w);
        EXPECT_TRUE(app.WaitForLog(c.log)) << app.Log();
        EXPECT_EQ(app.Log().find("Logon success"), std::string::npos);
        if (c.result == Result::WrongCredentials)
        {
            // The box says why; once it is answered the sign-in form is asked for.
            std::this_thread::sleep_for(500ms); // the box is drawn by the event thread after the log line
            EXPECT_FALSE(rig_.Screenshot(w, "sign-in-refused.png").empty());
            ASSERT_TRUE(rig_.Key(w, "Return"));
            EXPECT_TRUE(app.WaitForLog("MainFrame :: Sign-in form")) << app.Log();
        }
        ::kill(app.Pid(), SIGTERM);
        app.ExitCode(60s);
    }
}

TEST_F(SignInApp, GroupsNamedInTheSettingsAreJoinedOnceWithoutEmptyTagsOrLoggedPasswords)
{
    tqtest::Settings settings = SignIn();
    settings["User"]["RegGroup"] = " a ,b,,c";
    settings["User"]["RegGroupPassword"] = "pw-a-secret,pw-b-secret";
    auto& app = rig_.Start("alice", settings);
    const xcb_window_t w = app.Window();
    ASSERT_NE(w, 0u) << app.Log();
    const auto session = Session();
    ASSERT_TRUE(session) << app.Log();
    ASSERT_TRUE(rig_.Server().WaitForReceived(*session, CommandType::ConferencesList)) << app.Log();
    const auto requests = rig_.Server().Received(*session, CommandType::GroupUpdateRequest);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].find("\"a\""), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("pw-a-secret"), std::string::npos) << requests[0];
    EXPECT_NE(requests[1].find("\"b\""), std::string::npos) << requests[1];
    EXPECT_NE(requests[2].find("\"c\""), std::string::npos) << requests[2];
    EXPECT_TRUE(app.WaitForLog("adding to group: c, pw: ****"));
    EXPECT_EQ(app.Log().find("secret"), std::string::npos);

    // The keys were used up: a link dropped and signed in again joins nothing more.
    rig_.Server().DropTcp(*session);
    const auto second = Session(*session + 1);
    ASSERT_TRUE(second) << app.Log();
    ASSERT_TRUE(rig_.Server().WaitForReceived(*second, CommandType::ConferencesList)) << app.Log();
    EXPECT_TRUE(rig_.Server().Received(*second, CommandType::GroupUpdateRequest).empty());

    rig_.Peer().SendDeleteRequest(w);
    EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(app.Setting("User", "RegGroup"), "");
    EXPECT_EQ(tqtest::ReadFile(app.SettingsPath()).find("secret"), std::string::npos);
}

// A proxy that refuses the sign-in (it wants credentials the settings do not give it: 407)
// shows its error, and the error box's OK opens the proxy dialog. There Cancel ends the
// program; OK with the proxy switched off signs in again, directly, and keeps that choice.
TEST_F(SignInApp, AProxyRefusalLeadsToTheProxyDialogWhoseOkSignsInAgainAndWhoseCancelQuits)
{
    using tqtest::ProxyProcess;
    ASSERT_TRUE(ProxyProcess::Available(ProxyProcess::Kind::Tinyproxy)) << "tinyproxy missing";
    ProxyProcess proxy(ProxyProcess::Kind::Tinyproxy, "proxy-user", "proxy-pw");
    // The proxy dialog (500 x 320) docked in the middle of the main window.
    constexpr int kWidth = 500, kHeight = 320;
    for (const bool ok : {false, true})
    {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        tqtest::Settings settings = SignIn();
        settings["Connection"]["ProxyType"] = std::to_string(proxy.type());
        settings["Connection"]["ProxyAddress"] = "127.0.0.1";
        settings["Connection"]["ProxyPort"] = std::to_string(proxy.port());
        auto& app = rig_.Start(ok ? "alice-ok" : "alice-cancel", settings);
        const xcb_window_t w = app.Window();
        ASSERT_NE(w, 0u) << app.Log();
        ASSERT_TRUE(app.WaitForLog("WebSocket error (message: \"407")) << app.Log();
        std::this_thread::sleep_for(1s); // the error box is drawn by the event thread
        EXPECT_FALSE(rig_.Server().SessionOf(account_.id)) << "signed in past the proxy";
        ASSERT_TRUE(rig_.Key(w, "Return")); // the error box's OK
        ASSERT_TRUE(app.WaitForLog("MainFrame :: Proxy dialog")) << app.Log();
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(rig_.Screenshot(w, ok ? "proxy-dialog.png" : "proxy-dialog-cancel.png").empty());
        if (!ok)
        {
            ASSERT_TRUE(rig_.ClickDocked(w, kWidth, kHeight, 440, 297)); // Cancel
            EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
            EXPECT_FALSE(rig_.Server().SessionOf(account_.id));
            continue;
        }
        ASSERT_TRUE(rig_.ClickDocked(w, kWidth, kHeight, 85, 50));  // no proxy
        ASSERT_TRUE(rig_.ClickDocked(w, kWidth, kHeight, 330, 297)); // OK
        const auto session = Session();
        ASSERT_TRUE(session) << app.Log();
        EXPECT_TRUE(app.WaitForLog("Logon success")) << app.Log();
        rig_.Peer().SendDeleteRequest(w);
        EXPECT_EQ(app.ExitCode(60s), 0) << app.Log();
        EXPECT_EQ(app.Setting("Connection", "ProxyType"), "0");
    }
}

} // namespace

} // namespace client_sign_in_app
