// The member list panel of a conference the real controller joined on the test server, in a
// host window on the test desktop: what each tool button and devices menu entry sends, mute
// all, invitations through the picker, and rows redrawn from the signalling thread.

#include "client/contacts/MemberList.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdSendConnectToConference.h"
#include "tests/support/ClientResources.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/ContactsScene.h"
#include "tests/support/ControlWindow.h"
#include "tests/support/SessionClient.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"
#include "toolkit/list.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Controller::Event;
using Proto::CommandType;
using MemberAction = Proto::MEMBER_ACTION::Action;
using namespace tqtest::scene;

constexpr char kRoom[] = "room";
constexpr int64_t kRita = 99;
constexpr int64_t kSam = 98;
constexpr int kWidth = 900;
constexpr int kHeight = 700;
constexpr int kButtonsY = kHeight - 19; // the middle of the tool buttons

class MemberListPanelTest : public tqtest::ControlWindow
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(tqtest::UseClientResources());
        server_.AddAccount(tqtest::AnnAccount());
        Proto::Conference room(kRoom);
        room.id = 7;
        room.name = "Room";
        room.founder_id = kMe; // Ann moderates
        server_.AddConference(room);
        // Ann is listed first although she joins last: the two remote members carry the
        // orders after hers, so the rows read Ann, Rita, Sam.
        Proto::Member rita(kRita, "Rita Remote");
        rita.order = 2;
        Proto::Member sam(kSam, "Sam Remote");
        sam.order = 3;
        server_.AddRemoteMember(kRoom, rita, {});
        server_.AddRemoteMember(kRoom, sam, {});
        const auto conn = ann_.LogOn(server_, true);
        ASSERT_TRUE(conn);
        conn_ = *conn;
        ASSERT_TRUE(tqtest::FillScene(*ann_.store));
        ann_.controller->ConnectToConference(room, false, true, false);
        ASSERT_TRUE(ann_.events.WaitFor(Event::MembersChanged));

        OpenWindow(kWidth, kHeight);
        OnUi([&] {
            ann_.members->Run(window_);
            ann_.members->UpdateSize(kWidth, kHeight);
            ann_.members->Update();
            // The main window repaints itself after laying its panels out.
            window_->redraw({0, 0, kWidth, kHeight}, true);
        });
    }

    void TearDown() override
    {
        OnUi([&] {
            auto& picker = ann_.members->GetContactDialog();
            if (picker.GetWindow()->context().display != nullptr)
                picker.GetWindow()->destroy();
            ann_.members->End();
        });
        ControlWindow::TearDown();
    }

    std::vector<int64_t> MemberIds()
    {
        std::vector<int64_t> ids;
        for (const auto& m : ann_.members->GetItems())
            ids.push_back(m.id);
        return ids;
    }

    void ClickRow(int row)
    {
        PointTo(200, 45 + 32 * row + 16);
        Click();
    }
    void ClickButton(int x)
    {
        PointTo(x, kButtonsY);
        Click();
    }

    std::vector<Proto::MEMBER_ACTION::Command> Actions()
    {
        std::vector<Proto::MEMBER_ACTION::Command> actions;
        for (const auto& text : server_.Received(conn_, CommandType::MemberAction))
        {
            Proto::MEMBER_ACTION::Command c;
            EXPECT_TRUE(c.Parse(text)) << text;
            actions.push_back(c);
        }
        return actions;
    }

    // A command sent after whatever the last click sent: once it arrives, everything before it has.
    void Marker(size_t count)
    {
        ann_.controller->SendTurnSpeaker();
        ASSERT_TRUE(server_.WaitForReceived(conn_, CommandType::TurnSpeaker, count));
    }

    tqtest::SettingsFile settings_;
    tqtest::ConferenceTestServer server_;
    tqtest::SessionClient ann_{tqtest::AnnAccount()};
    size_t conn_ = 0;
};

TEST_F(MemberListPanelTest, ButtonsAndDevicesMenuActOnTheSelectedMember)
{
    ASSERT_EQ(MemberIds(), (std::vector<int64_t>{kMe, kRita, kSam}));
    ClickRow(1);
    struct Step
    {
        const char* what;
        int buttonX;
        std::vector<std::string> keys; // for the devices menu
        MemberAction action;
    };
    const std::vector<Step> steps = {
        {"to top", 108, {}, MemberAction::MoveToTop},
        {"turn speaker", 184, {}, MemberAction::TurnSpeaker},
        {"camera", 222, {"Home", "Return"}, MemberAction::TurnCamera},
        {"microphone", 222, {"Home", "Down", "Return"}, MemberAction::TurnMicrophone},
        {"screen", 222, {"Home", "Down", "Down", "Return"}, MemberAction::TurnDemonstration},
        // Last: the server takes a removed member out, and the selection moves on with the rows.
        {"kick", 70, {}, MemberAction::Remove},
    };
    size_t sent = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        ClickButton(step.buttonX);
        if (!step.keys.empty())
        {
            std::vector<std::string> args = {"key", "--delay", "60"};
            args.insert(args.end(), step.keys.begin(), step.keys.end());
            Do(args);
        }
        ASSERT_TRUE(server_.WaitForReceived(conn_, CommandType::MemberAction, ++sent));
        const auto last = Actions().back();
        EXPECT_EQ(last.ids, (std::vector<int64_t>{kRita}));
        EXPECT_EQ(last.action, step.action);
        EXPECT_EQ(last.grants, 0u);
    }
    // The rows follow the server's member updates only: the kick's, which takes Rita out.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return MemberIds() == std::vector<int64_t>{kMe, kSam}; }));
}

// The moderator selects Sam; members above and below him come and go on the signalling thread
// and the main window lowers the row count after each: the selection moves with Sam and the
// actions still reach him; once Sam is gone nothing is selected and nothing is sent.
TEST_F(MemberListPanelTest, ActionsFollowTheSelectedMemberAsRowsMove)
{
    constexpr int64_t kTom = 97;
    Proto::Member tom(kTom, "Tom Remote");
    tom.order = 4;
    server_.AddRemoteMember(kRoom, tom, {});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return MemberIds() == std::vector<int64_t>{kMe, kRita, kSam, kTom}; }));
    OnUi([&] { ann_.members->Update(); });
    ClickRow(2); // Sam

    const auto selected = [&] {
        int row = 0;
        OnUi([&] { row = ann_.members->GetList()->selected_item(); });
        return row;
    };
    const auto leave = [&](int64_t id, const std::vector<int64_t>& rest) {
        const auto before = ann_.events.Count(Event::MemberLeft);
        server_.RemoveRemoteMember(kRoom, id);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return ann_.events.Count(Event::MemberLeft) > before; }));
        ASSERT_EQ(MemberIds(), rest);
        OnUi([&] { ann_.members->Update(); }); // as the main window does on MembersChanged
    };

    // Rita, above Sam, leaves: Sam moves up to row 1, Tom takes row 2.
    leave(kRita, {kMe, kSam, kTom});
    EXPECT_EQ(selected(), 1);
    ClickButton(108); // to top
    ClickButton(70);  // kick
    ASSERT_TRUE(server_.WaitForReceived(conn_, CommandType::MemberAction, 2));
    auto actions = Actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].ids, (std::vector<int64_t>{kSam}));
    EXPECT_EQ(actions[0].action, MemberAction::MoveToTop);
    EXPECT_EQ(actions[1].ids, (std::vector<int64_t>{kSam}));
    EXPECT_EQ(actions[1].action, MemberAction::Remove);

    // The kick takes Sam out: Tom takes his row but not his selection.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return MemberIds() == std::vector<int64_t>{kMe, kTom}; }));
    OnUi([&] { ann_.members->Update(); });
    EXPECT_EQ(selected(), -1);
    ClickButton(70);
    ClickButton(108);
    Marker(1);
    EXPECT_EQ(Actions().size(), 2u);
}

TEST_F(MemberListPanelTest, MuteAllSendsOneActionAndNoSelectionSendsNothing)
{
    OnUi([&] { ann_.members->GetList()->select_item(-1); });
    ClickButton(70);  // kick
    ClickButton(108); // to top
    ClickButton(184); // turn speaker
    ClickButton(146); // mute all: the only one that needs no selection
    ASSERT_TRUE(server_.WaitForReceived(conn_, CommandType::MemberAction));
    Marker(1);
    auto actions = Actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].ids, (std::vector<int64_t>{kMe, kRita, kSam}));
    EXPECT_EQ(actions[0].action, MemberAction::MuteMicrophone);
    EXPECT_EQ(actions[0].grants, 0u);

    // A selection past the members (a row count not yet lowered) sends nothing either.
    OnUi([&] { ann_.members->GetList()->select_item(5); });
    ClickButton(70);
    OnUi([&] { ann_.members->ClearItems(); });
    ClickButton(146);
    Marker(2);
    EXPECT_EQ(Actions().size(), 1u);
}

TEST_F(MemberListPanelTest, InvitingPickedContactsSendsOneInvitationEach)
{
    ClickButton(28); // add: the picker over the host window, with the store's contacts
    auto& picker = ann_.members->GetContactDialog();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return picker.GetItems().size() == 9; }));
    // The picker (401 x 551) is docked in the middle of the 900 x 700 host.
    const int left = (kWidth - 401) / 2;
    const int top = (kHeight - 551) / 2;
    const auto tick = [&](int row) {
        PointTo(left + 375, top + 95 + 32 * row + 16);
        Click();
    };
    tick(1); // Bob
    tick(3); // Carl
    tick(7); // ANN Smith
    PointTo(left + 220, top + 525);
    Click();
    ASSERT_TRUE(server_.WaitForReceived(conn_, CommandType::SendConnectToConference, 3));
    const std::vector<std::string> expected = {
        Proto::SEND_CONNECT_TO_CONFERENCE::Command(kRoom, kBob, 0xFFFFFFFFu, 1).Serialize(),
        Proto::SEND_CONNECT_TO_CONFERENCE::Command(kRoom, kCarl, 0xFFFFFFFFu, 1).Serialize(),
        Proto::SEND_CONNECT_TO_CONFERENCE::Command(kRoom, kAnnSmith, 0xFFFFFFFFu, 1).Serialize(),
    };
    EXPECT_EQ(server_.Received(conn_, CommandType::SendConnectToConference), expected);

    // Closed without OK: no invitation.
    ClickButton(28);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return picker.GetWindow()->context().display != nullptr; }));
    tick(1);
    PointTo(left + 340, top + 525);
    Click();
    Marker(1);
    EXPECT_EQ(server_.Received(conn_, CommandType::SendConnectToConference).size(), 3u);
}

// The picker was opened in the room; the user leaves it and joins another conference before
// pressing Add: the invitation still names the room it was chosen for.
TEST_F(MemberListPanelTest, ThePickersInvitationsGoToTheConferenceItWasOpenedIn)
{
    Proto::Conference other("other");
    other.id = 8;
    other.name = "Other";
    other.founder_id = kMe;
    server_.AddConference(other);
    ClickButton(28);
    auto& picker = ann_.members->GetContactDialog();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return picker.GetItems().size() == 9; }));
    const int left = (kWidth - 401) / 2;
    const int top = (kHeight - 551) / 2;
    PointTo(left + 375, top + 95 + 32 * 1 + 16); // tick Bob
    Click();

    ann_.controller->DisconnectFromConference({}, {});
    ASSERT_TRUE(ann_.events.WaitFor(Event::ConferenceLeft));
    ann_.controller->ConnectToConference(other, false, true, false);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ann_.controller->GetCurrentConference().tag == "other"; }));

    PointTo(left + 220, top + 525); // Add
    Click();
    ASSERT_TRUE(server_.WaitForReceived(conn_, CommandType::SendConnectToConference));
    EXPECT_EQ(server_.Received(conn_, CommandType::SendConnectToConference),
              (std::vector<std::string>{
                  Proto::SEND_CONNECT_TO_CONFERENCE::Command(kRoom, kBob, 0xFFFFFFFFu, 1).Serialize()}));
}

// The signalling thread only changes the members and queues a repaint of the list's area: a
// member who left disappears from the screen before the UI thread lowers the row count, and
// the row past the members draws nothing.
TEST_F(MemberListPanelTest, DeparturesRedrawFromTheSignallingThread)
{
    const auto text = static_cast<std::uint32_t>(lyr::theme_color("input", "text") & 0xFFFFFF);
    const auto rowText = [&](int row) {
        return CountColour(window_, {10 + 38, 45 + 32 * row + 4, 10 + 300, 45 + 32 * row + 28}, text);
    };
    OnUi([&] { ann_.members->GetList()->select_item(-1); });
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rowText(2) > 5; }));
    SaveScreenshot(window_, tqtest::BinaryDir() + "/member_list.png");
    const int before = ann_.events.Count(Event::MemberLeft);
    server_.RemoveRemoteMember(kRoom, kSam);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return static_cast<int>(ann_.events.Count(Event::MemberLeft)) > before; }));
    EXPECT_EQ(MemberIds(), (std::vector<int64_t>{kMe, kRita}));
    int rows = 0;
    OnUi([&] { rows = ann_.members->GetList()->get_item_count(); });
    EXPECT_EQ(rows, 3); // the main window has not called Update yet
    EXPECT_TRUE(tqtest::WaitUntil([&] { return rowText(2) == 0; }));
    EXPECT_GT(rowText(1), 5);
    OnUi([&] {
        ann_.members->Update();
        rows = ann_.members->GetList()->get_item_count();
    });
    EXPECT_EQ(rows, 2);
}

} // namespace
