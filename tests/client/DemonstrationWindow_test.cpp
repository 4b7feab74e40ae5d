// The screen-share viewer on the shared test desktop with a full-HD screen shared through the
// test conferencing server's relay and a signed-in session controller: the window's size and
// the picture scaled or at real size with scroll bars, read back from the X server; remote
// control asked for through the server and input reaching the sharer as control messages only
// with the grant; input after the grant was taken back counted and dropped by the sharer; and
// the session the viewer holds until it closes.

#include "client/DemonstrationWindow.h"

#include "proto/CmdMemberAction.h"
#include "proto/CommandType.h"
#include "tests/client/ClientTestUtil.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/SessionClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCA.h"
#include "transport/RTCPPacket.h"
#include "app/timer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace client_demonstration_window
{

namespace
{

using namespace std::chrono_literals;
using Proto::MEMBER_ACTION::Action;
using RendererSession::RendererVideoSession;

constexpr unsigned kAuthor = 901;
constexpr unsigned kReceiver = 902;
constexpr std::int64_t kSharer = 12; // Bob shares, Ann views
constexpr const char* kName = "Bob's screen - Screen";
constexpr std::uint32_t kSlider = 0x4A4E57;

// One remote input as it crossed the relay towards the sharer.
struct Input
{
    std::uint16_t action;
    int x, y;
    std::uint8_t key;
};

class ViewerTest : public tqtest::DesktopWindowTest
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        DesktopWindowTest::SetUp();
        clienttest::UseTestTheme(images_.path());
        clienttest::UseTestLocale();
        anchor_ = Open({origin, origin, origin + 200, origin + 100});
        ASSERT_TRUE(anchor_);

        server_.AddAccount(tqtest::AnnAccount());
        server_.AddAccount(tqtest::BobAccount());
        const auto conn = ann_.LogOn(server_, true);
        ASSERT_TRUE(conn.has_value());
        conn_ = *conn;

        relay_.Route(kReceiver, kAuthor);
        relay_.SetRule([this](const tqtest::RelayPacket& p) {
            Transport::RTCPPacket rtcp;
            if (p.rtcp && p.ssrc == kReceiver &&
                rtcp.Parse(reinterpret_cast<const uint8_t*>(p.bytes.data()), static_cast<uint32_t>(p.bytes.size())) &&
                rtcp.record_.code_ == 6)
            {
                const uint8_t* d = rtcp.record_.data_;
                std::lock_guard lock(mutex_);
                inputs_.push_back({static_cast<std::uint16_t>(d[0] << 8 | d[1]),
                                   static_cast<int16_t>(d[2] << 8 | d[3]), static_cast<int16_t>(d[4] << 8 | d[5]),
                                   d[7]});
            }
            return tqtest::RelayVerdict{};
        });
        ASSERT_TRUE(source_.ok());
        source_.Paint(clienttest::kQuadrants);
        source_.Start(relay_.Port(), kAuthor, 40, "");

        session_ = clienttest::Remote(clock_, relay_, kSharer, "Bob's screen", Proto::DeviceType::Demonstration,
                                      Video::rHD1080p);
        OnUi([&] {
            session_->Start(kReceiver, kAuthor, 40, "");
            std::lock_guard lock(viewer_mutex_);
            viewer_ = std::make_unique<Client::DemonstrationWindow>(session_, *ann_.controller,
                                                                    lyr::rect{0, 0, 1728, 972});
        });
        repaints_.start(40);
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] {
                const auto found = peer_->FindByName(kName);
                id_ = found.size() == 1 ? found[0] : 0;
                return id_ != 0 && peer_->Viewable(id_);
            },
            10s));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return peer_->Geometry(id_, x_, y_, w_, h_) && x_ == 96 && y_ == 54; }, 10s))
            << x_ << "," << y_;
    }
    void TearDown() override
    {
        repaints_.stop();
        if (anchor_)
            CloseViewer();
        DesktopWindowTest::TearDown();
    }
    void CloseViewer()
    {
        OnUi([&] {
            std::lock_guard lock(viewer_mutex_);
            viewer_.reset();
        });
    }

    void OnUi(std::function<void()> call) { ASSERT_TRUE(RunOnEventThread(anchor_, std::move(call))); }

    std::uint32_t At(int x, int y) { return reader_->Pixel(id_, x, y); }
    bool Near(int x, int y, std::uint32_t colour)
    {
        return tqtest::WaitUntil([&] { return tqtest::ColorNear(At(x, y), colour, 48); }, 20s);
    }
    // Clicks the left button at the viewer's (x, y).
    void ClickAt(int x, int y)
    {
        PointAtScreen(anchor_, x_ + x, y_ + y);
        Click(anchor_);
    }
    // Whether both scroll bars show their slider, along the bottom and the right edge.
    bool Bars()
    {
        const auto count = [&](int x, int y, int w, int h) {
            int n = 0;
            for (const std::uint32_t p : reader_->Pixels(id_, x, y, w, h))
                n += p == kSlider;
            return n;
        };
        return count(0, 960, 1700, 12) > 0 && count(1716, 40, 12, 900) > 0;
    }
    std::vector<Input> Inputs()
    {
        std::lock_guard lock(mutex_);
        return inputs_;
    }
    std::vector<Proto::MEMBER_ACTION::Command> Requests()
    {
        std::vector<Proto::MEMBER_ACTION::Command> out;
        for (const auto& text : server_.Received(conn_, Proto::CommandType::MemberAction))
        {
            Proto::MEMBER_ACTION::Command c;
            EXPECT_TRUE(c.Parse(text)) << text;
            out.push_back(c);
        }
        return out;
    }

    tqtest::TempDir images_;
    tqtest::ConferenceTestServer server_;
    tqtest::SessionClient ann_{tqtest::AnnAccount()};
    size_t conn_ = 0;
    tqtest::TestMediaRelay& relay_ = server_.Relay("room");
    clienttest::ScreenSource source_{"1920x1080", Video::rHD1080p};
    Common::TimeMeter clock_;
    std::shared_ptr<lyr::window> anchor_;
    std::shared_ptr<RendererVideoSession> session_;
    std::mutex viewer_mutex_;
    std::unique_ptr<Client::DemonstrationWindow> viewer_; // guarded by viewer_mutex_ against the repaints
    // The renderer grid's 40 ms repaints, which keep a viewer's picture moving.
    mt::timer repaints_{[this] {
        std::lock_guard lock(viewer_mutex_);
        if (viewer_)
            viewer_->Redraw();
    }};
    xcb_window_t id_ = 0;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    std::mutex mutex_;
    std::vector<Input> inputs_;
};

TEST_F(ViewerTest, AFullHdShareOpensWithinItsBoundsScaledAndShowsItsRealSizeWithScrollBars)
{
    EXPECT_EQ(w_, 1728);
    EXPECT_EQ(h_, 972);
    // Scaled by 0.9: the quadrants meet at (864, 486) and fill the window.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return clienttest::QuadrantsAt(*reader_, id_, {0, 0, 1728, 972}); }, 20s));
    EXPECT_TRUE(Near(850, 300, clienttest::kQuadrants[0]));
    EXPECT_TRUE(Near(880, 300, clienttest::kQuadrants[1]));
    EXPECT_TRUE(Near(300, 470, clienttest::kQuadrants[0]));
    EXPECT_TRUE(Near(300, 500, clienttest::kQuadrants[2]));
    EXPECT_TRUE(Near(1720, 965, clienttest::kQuadrants[3])) << "to the window's corner";
    EXPECT_FALSE(Bars()) << "no scroll bars while the picture fits";

    // Real size: the quadrants meet at (960, 540), the rest is reached by the scroll bars.
    ClickAt(880, 16);
    EXPECT_TRUE(Near(940, 300, clienttest::kQuadrants[0]));
    EXPECT_TRUE(Near(980, 300, clienttest::kQuadrants[1]));
    EXPECT_TRUE(Near(300, 520, clienttest::kQuadrants[0]));
    EXPECT_TRUE(Near(300, 560, clienttest::kQuadrants[2]));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Bars(); }, 10s)) << "both bars show";
    // A bar moved by one pixel moves the picture by one.
    OnUi([&] {
        viewer_->OnHorScroll(lyr::scroll_state::moved, 1);
        EXPECT_EQ(session_->GetControl()->position(), (lyr::rect{-1, 0, 1919, 1080}));
        EXPECT_EQ(viewer_->NormMouseX(10), 11);
        viewer_->OnVertScroll(lyr::scroll_state::at_end, 108);
        EXPECT_EQ(session_->GetControl()->position(), (lyr::rect{-1, -108, 1919, 972}));
    });

    // And back to the window's size.
    ClickAt(880, 16);
    EXPECT_TRUE(Near(850, 300, clienttest::kQuadrants[0]));
    EXPECT_TRUE(Near(880, 300, clienttest::kQuadrants[1]));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !Bars(); }, 10s)) << "the bars are gone";
}

TEST_F(ViewerTest, InputReachesTheSharerOnlyWhileThisUserHoldsTheGrant)
{
    source_.Capture().SetRCActions(true); // the sharer would let this viewer's input in
    ASSERT_TRUE(Near(432, 243, clienttest::kQuadrants[0]));

    // Not granted: a click in the picture goes nowhere; the button asks the sharer.
    ClickAt(432, 243);
    ClickAt(848, 16);
    ASSERT_TRUE(server_.WaitForReceived(conn_, Proto::CommandType::MemberAction, 1));
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].ids, std::vector<int64_t>{kSharer});
    EXPECT_EQ(requests[0].action, Action::RemoteControlRequest);
    EXPECT_EQ(requests[0].grants, 0u);
    ClickAt(432, 243);

    // Granted: window coordinates reach the sharer in the screen's (divided by 0.9).
    OnUi([&] { viewer_->EnableRC(true); });
    EXPECT_TRUE(Inputs().empty()) << "nothing went out before the grant";
    ClickAt(432, 243);
    desktop_->XDoTool({"windowactivate", "--sync", std::to_string(id_)});
    desktop_->XDoTool({"windowfocus", "--sync", std::to_string(id_)});
    Do(anchor_, {"key", "Left"});
    // The arrow key's X keycode reaches the sharer, pressed and released.
    const auto key_down = [](const Input& i) { return i.action == Transport::RTCPPacket::KeyDown && i.key == 113; };
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            const auto now = Inputs();
            return std::any_of(now.begin(), now.end(), key_down);
        },
        10s))
        << "the Left key";
    const auto inputs = Inputs();
    const auto has = [&](Transport::RTCPPacket::RemoteControlAction action, int x, int y) {
        return std::any_of(inputs.begin(), inputs.end(),
                           [&](const Input& i) { return i.action == action && i.x == x && i.y == y; });
    };
    EXPECT_TRUE(has(Transport::RTCPPacket::MouseLeftDown, 480, 270));
    EXPECT_TRUE(has(Transport::RTCPPacket::MouseLeftUp, 480, 270));
    EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [](const Input& i) {
        return i.action == Transport::RTCPPacket::KeyUp && i.key == 113;
    }));
    // The sharer took in what reached it.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return source_.Capture().GetControlCounters().remote_input >= 3; }, 10s));
    EXPECT_EQ(source_.Capture().GetControlCounters().refused_input, 0u);

    // The sharer took the grant back (its grantee left): what still comes is counted and dropped.
    source_.Capture().SetRCActions(false);
    const auto accepted = source_.Capture().GetControlCounters().remote_input;
    ClickAt(600, 600);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return source_.Capture().GetControlCounters().refused_input >= 2; }, 10s));
    EXPECT_EQ(source_.Capture().GetControlCounters().remote_input, accepted);

    // The button ends control and tells the sharer; clicks go nowhere again.
    ClickAt(848, 16);
    ASSERT_TRUE(server_.WaitForReceived(conn_, Proto::CommandType::MemberAction, 2));
    requests = Requests();
    EXPECT_EQ(requests[1].ids, std::vector<int64_t>{kSharer});
    EXPECT_EQ(requests[1].action, Action::RemoteControlEnd);
    // The click that ended control still went out (the viewer hears it before the button does).
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            const auto now = Inputs();
            return !now.empty() && now.back().action == Transport::RTCPPacket::MouseLeftUp && now.back().x == 942 &&
                   now.back().y == 17;
        },
        10s));
    const std::size_t sent = Inputs().size();
    ClickAt(432, 243);
    ClickAt(848, 16); // asks again: a marker that the click before it was handled
    ASSERT_TRUE(server_.WaitForReceived(conn_, Proto::CommandType::MemberAction, 3));
    EXPECT_EQ(Inputs().size(), sent);
}

TEST_F(ViewerTest, AGrantCountsOnlyAsTheAnswerToThisViewersOwnRequest)
{
    source_.Capture().SetRCActions(true);
    ASSERT_TRUE(Near(432, 243, clienttest::kQuadrants[0]));
    const auto marker = [&](std::size_t requests) {
        // The control button asks again: every click before it has been handled.
        ClickAt(848, 16);
        ASSERT_TRUE(server_.WaitForReceived(conn_, Proto::CommandType::MemberAction, requests));
    };

    // A grant nobody asked for turns nothing on.
    OnUi([&] { viewer_->EnableRC(true); });
    ClickAt(432, 243);
    marker(1);
    // Refused: still nothing; a grant arriving after the refusal answers no request.
    OnUi([&] {
        viewer_->EnableRC(false);
        viewer_->EnableRC(true);
    });
    ClickAt(432, 243);
    marker(2);
    EXPECT_TRUE(Inputs().empty());
    EXPECT_EQ(source_.Capture().GetControlCounters().remote_input, 0u);

    // The answer to the pending request does turn it on.
    OnUi([&] { viewer_->EnableRC(true); });
    ClickAt(432, 243);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return source_.Capture().GetControlCounters().remote_input >= 2; }, 10s));
}

TEST_F(ViewerTest, TheViewerHoldsItsSessionUntilItCloses)
{
    std::weak_ptr<RendererVideoSession> held = session_;
    session_.reset(); // the main window let go of the stream
    EXPECT_FALSE(held.expired());
    EXPECT_TRUE(tqtest::WaitUntil([&] { return clienttest::QuadrantsAt(*reader_, id_, {0, 0, 1728, 972}); }, 20s));
    OnUi([&] {
        viewer_->OnRemoteControl();
        viewer_->EnableRC(true);
    });
    ClickAt(432, 243);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !Inputs().empty(); }, 10s));

    CloseViewer();
    EXPECT_TRUE(held.expired());
    EXPECT_TRUE(tqtest::WaitUntil([&] { return peer_->FindByName(kName).empty(); }, 10s));
}

} // namespace

} // namespace client_demonstration_window
