// The conference dialog docked in a host window on the test desktop, signed in to the test
// conferencing server: links, the save checks, the option switches' bits, the server's answers
// (and the answers that are not for the dialog), start, the members sheet, and every sheet's
// captions whole in each language.

#include "client/contacts/ConferenceDialog.h"
#include "client/contacts/ConferenceLink.h"
#include "proto/CmdConferenceUpdateRequest.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "tests/support/ClientResources.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/ContactsScene.h"
#include "tests/support/ControlWindow.h"
#include "tests/support/DockedWindows.h"
#include "tests/support/LayoutWalk.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SessionClient.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"
#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/list.h"
#include "toolkit/locale_selector.h"
#include "toolkit/select.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{

using Client::ConferenceDialog;
using namespace tqtest::scene;
using Action = Proto::CONFERENCE_UPDATE_REQUEST::Action;
using Result = Proto::CONFERENCE_UPDATE_RESPONSE::Result;

// The host is 900 x 700; the dialog (530 x 600, one more each way as the toolkit counts its
// rectangle) is docked in its middle.
constexpr int kConfHostWidth = 900;
constexpr int kConfHostHeight = 700;
constexpr int kConfLeft = (kConfHostWidth - 531) / 2;
constexpr int kConfTop = (kConfHostHeight - 601) / 2;

constexpr uint32_t kOwner = 0x400, kModerator = 0x1000, kReadOnly = 0x4000;

TEST(ConferenceLinkTest, DefaultPortsAreLeftOutAndEverythingElseStays)
{
    struct Case
    {
        std::string address;
        bool secure;
        std::string dialog;      // the dialog's link
        std::string contactList; // the contact list's
    };
    const std::vector<Case> cases = {
        {"h:80", false, "http://h/conferences/t", "http://h/conferences/t"},
        {"h:443", true, "https://h/conferences/t", "https://h/conferences/t"},
        {"h:8080", false, "http://h:8080/conferences/t", "http://h:8080/conferences/t"},
        {"h:5060", true, "https://h:5060/conferences/t", "https://h/conferences/t"},
        {"h", false, "http://h/conferences/t", "http://h/conferences/t"},
        {"::1:443", false, "http://::1:443/conferences/t", "http://::1:443/conferences/t"},
        {"h:", false, "http://h:/conferences/t", "http://h:/conferences/t"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(Client::ConferenceLink(c.address, c.secure, "t", Client::kDialogLinkPorts), c.dialog);
        EXPECT_EQ(Client::ConferenceLink(c.address, c.secure, "t", Client::kContactListLinkPorts), c.contactList);
    }
}

class ConferenceDialogTest : public tqtest::ControlWindow
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(tqtest::UseClientResources());
        server_.AddAccount(tqtest::AnnAccount());
        for (const auto& c : tqtest::SceneConferences())
            server_.AddConference(c);
        const auto conn = ann_.LogOn(server_, true);
        ASSERT_TRUE(conn);
        conn_ = *conn;
        ASSERT_TRUE(tqtest::FillScene(*ann_.store));
        OpenWindow(kConfHostWidth, kConfHostHeight);
        dialog_ = std::make_unique<ConferenceDialog>(window_, *ann_.controller, *ann_.store);
    }

    void TearDown() override
    {
        OnUi([&] { dialog_.reset(); });
        ControlWindow::TearDown();
    }

    void Open(const Proto::Conference& conference)
    {
        OnUi([&] {
            dialog_->Run(conference, [this](std::string_view tag) {
                std::lock_guard lock(mutex_);
                started_.emplace_back(tag);
            });
        });
        OnUi([] {});
    }
    Proto::Conference Alpha() { return tqtest::SceneConferences()[0]; }

    // A point of the dialog, in its own coordinates. The pointer moves onto it first, so that a
    // control under a pointer left there by an earlier step sees it arrive.
    void ClickAt(int x, int y)
    {
        PointTo(kConfLeft + x, kConfTop + y + 1);
        PointTo(kConfLeft + x, kConfTop + y);
        Click();
    }
    void Save() { ClickAt(70, 577); }
    void StartButton() { ClickAt(200, 577); }
    void BaseTab() { ClickAt(85, 42); }
    void MembersTab() { ClickAt(260, 42); }
    void OptionsTab() { ClickAt(430, 42); }

    void SetText(std::shared_ptr<lyr::input> ConferenceDialog::Controls::*field, std::string text)
    {
        OnUi([&] { (dialog_->GetControls().*field)->set_text(text); });
    }
    std::string Text(std::shared_ptr<lyr::input> ConferenceDialog::Controls::*field)
    {
        std::string text;
        OnUi([&] {
            if (const auto f = dialog_->GetControls().*field)
                text = f->text();
        });
        return text;
    }
    Proto::Conference Record()
    {
        Proto::Conference c;
        OnUi([&] { c = dialog_->GetConference(); });
        return c;
    }
    bool IsOpen()
    {
        bool open = false;
        OnUi([&] { open = dialog_->IsOpen(); });
        return open;
    }

    // The message box docked in the dialog, if one is open.
    std::optional<tqtest::DockedBox> Box()
    {
        std::optional<tqtest::DockedBox> box;
        OnUi([&] { box = tqtest::FindDockedBox(dialog_->GetWindow()); });
        return box;
    }
    ::testing::AssertionResult WaitBox(std::string_view key)
    {
        const std::string want = lyr::locale("message", key);
        if (tqtest::WaitUntil([&] {
                const auto box = Box();
                return box && box->text == want;
            }))
            return ::testing::AssertionSuccess();
        const auto box = Box();
        return ::testing::AssertionFailure() << "no box \"" << want << "\"; open: " << (box ? box->text : "none");
    }
    // Presses the box's (only) button with the pointer.
    void CloseBox()
    {
        lyr::rect at{};
        OnUi([&] {
            const auto box = tqtest::FindDockedBox(dialog_->GetWindow());
            ASSERT_TRUE(box && !box->buttons.empty());
            at = box->buttons.front()->position();
        });
        PointTo(at.left + at.width() / 2, at.top + at.height() / 2 + 1);
        PointTo(at.left + at.width() / 2, at.top + at.height() / 2);
        Click();
        if (!tqtest::WaitUntil([&] { return !Box(); }))
        {
            SaveScreenshot(window_, "/tmp/h41-box.png");
            ADD_FAILURE() << "box stays; button at " << at.left << "," << at.top << "-" << at.right << "," << at.bottom;
        }
    }

    // The conference_update_requests the server has read, parsed.
    std::vector<Proto::CONFERENCE_UPDATE_REQUEST::Command> Requests()
    {
        std::vector<Proto::CONFERENCE_UPDATE_REQUEST::Command> out;
        for (const auto& text : server_.Received(conn_, Proto::CommandType::ConferenceUpdateRequest))
        {
            Proto::CONFERENCE_UPDATE_REQUEST::Command c;
            EXPECT_TRUE(c.Parse(text)) << text;
            out.push_back(c);
        }
        return out;
    }
    std::vector<std::string> Started()
    {
        std::lock_guard lock(mutex_);
        return started_;
    }

    static std::string Done(int64_t id)
    {
        return Proto::CONFERENCE_UPDATE_RESPONSE::Command(id, Result::Done).Serialize();
    }
    // Puts `text` on the wire and, with the UI thread still held, saves: the text reaches the
    // dialog before the server's own answer to that save, and while the save waits.
    void TextThenSave(const std::string& text)
    {
        OnUi([&] {
            const size_t sent = server_.Sent(conn_, Proto::CommandType::ConferenceUpdateResponse).size();
            server_.SendText(conn_, text);
            ASSERT_TRUE(server_.WaitForSent(conn_, Proto::CommandType::ConferenceUpdateResponse, sent + 1));
            dialog_->Update();
        });
    }
    // Returns once the dialog has handled every answer sent so far: it takes them in the order
    // they came, and this one, naming no conference of the test, it logs as ignored. Only while
    // no create waits (a create would take an unknown id).
    void HandledSoFar()
    {
        static int64_t marker = 900000;
        const int64_t id = ++marker;
        tqtest::LogCapture errors("Error");
        server_.SendText(conn_, Done(id));
        ASSERT_TRUE(tqtest::WaitUntil([&] {
            return errors.Contains("ignored a conference_update_response (id: " + std::to_string(id) + ",");
        })) << "the dialog did not handle the marker answer " << id;
    }

    tqtest::SettingsFile settings_;
    tqtest::ConferenceTestServer server_;
    tqtest::SessionClient ann_{tqtest::AnnAccount()};
    size_t conn_ = 0;
    std::unique_ptr<ConferenceDialog> dialog_;
    std::mutex mutex_;
    std::vector<std::string> started_; // guarded by mutex_
};

TEST_F(ConferenceDialogTest, ANewConferenceStartsWithARandomTagItsLinkAndMeAsOwner)
{
    Open(Proto::Conference());
    const Proto::Conference record = Record();
    ASSERT_EQ(record.tag.size(), 6u);
    EXPECT_EQ(record.tag.find_first_not_of("aceimnorstuvwxz"), std::string::npos) << record.tag;
    EXPECT_EQ(Text(&ConferenceDialog::Controls::tag), record.tag);
    EXPECT_EQ(Text(&ConferenceDialog::Controls::link), "https://" + server_.Address() + "/conferences/" + record.tag);
    EXPECT_EQ(record.founder_id, kMe);
    ASSERT_EQ(record.members.size(), 1u);
    EXPECT_EQ(record.members[0].id, kMe);
    EXPECT_EQ(record.members[0].grants, kOwner);
    std::string caption, save;
    int64_t type = 0;
    OnUi([&] {
        caption = dialog_->GetWindow()->caption();
        save = dialog_->GetControls().save->caption();
        type = dialog_->GetControls().type->selected_item().id;
    });
    EXPECT_EQ(caption, lyr::locale("conference_dialog", "title_new"));
    EXPECT_EQ(save, lyr::locale("button", "create"));
    EXPECT_EQ(type, 1);
    SaveScreenshot(window_, tqtest::BinaryDir() + "/conference_base.png");

    // Every keystroke in the tag reaches the link; no tag, no link.
    ClickAt(200, 162);
    Do({"key", "ctrl+a", "BackSpace"});
    EXPECT_EQ(Text(&ConferenceDialog::Controls::link), "");
    Do({"type", "--delay", "40", "Q7"});
    EXPECT_EQ(Text(&ConferenceDialog::Controls::link), "https://" + server_.Address() + "/conferences/Q7");
}

TEST_F(ConferenceDialogTest, SaveChecksRefuseAndNothingReachesTheServer)
{
    struct Case
    {
        std::string name, tag, key;
        std::shared_ptr<lyr::input> ConferenceDialog::Controls::*focus;
    };
    const std::vector<Case> cases = {
        {"Plan", "ab-c", "conference_tag_incorrect", &ConferenceDialog::Controls::tag},
        {"Plan", "ab c", "conference_tag_incorrect", &ConferenceDialog::Controls::tag},
        {"Plan", "abé", "conference_tag_incorrect", &ConferenceDialog::Controls::tag},
        {"Plan", "", "conference_tag_empty", &ConferenceDialog::Controls::tag},
        {"", "abc", "conference_name_empty", &ConferenceDialog::Controls::name},
    };
    Open(Proto::Conference());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key + " for \"" + c.tag + "\"");
        SetText(&ConferenceDialog::Controls::name, c.name);
        SetText(&ConferenceDialog::Controls::tag, c.tag);
        OptionsTab();
        Save();
        ASSERT_TRUE(WaitBox(c.key));
        CloseBox();
        // Back on the base sheet with the faulty field focused.
        bool baseShown = false, focused = false;
        OnUi([&] {
            const auto controls = dialog_->GetControls();
            baseShown = controls.baseTab->turned() && controls.name->showed();
            focused = dialog_->GetWindow()->get_focused() == controls.*c.focus;
        });
        EXPECT_TRUE(baseShown);
        EXPECT_TRUE(focused);
        EXPECT_EQ(Record().id, 0);
    }
    // A name of blanks is a name: this save is the first request the server sees.
    SetText(&ConferenceDialog::Controls::name, "   ");
    SetText(&ConferenceDialog::Controls::tag, "Good1");
    Save();
    ASSERT_TRUE(WaitBox("conference_created"));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].conference.tag, "Good1");
    EXPECT_EQ(requests[0].conference.name, "   ");
}

TEST_F(ConferenceDialogTest, EachSwitchOwnsOneBitAndTheServersBitsSurvive)
{
    struct Switch
    {
        int option; // index in the options sheet, -1 for the deactivation switch
        int y;      // where it is clicked, in the dialog
        uint32_t bit;
    };
    const std::vector<Switch> switches = {
        {0, 87, 0x2},     {1, 112, 0x4},    {2, 147, 0x800},  {3, 172, 0x1000}, {4, 207, 0x1},
        {5, 232, 0x80},   {6, 257, 0x100},  {7, 292, 0x8},    {8, 317, 0x20},   {9, 342, 0x200},
        {10, 377, 0x10},  {11, 402, 0x400}, {-1, 392, 0x100000},
    };
    constexpr uint32_t kServers = 0x40 | 0x200000;
    Proto::Conference alpha = Alpha();
    alpha.grants = kServers;
    Open(alpha);
    uint32_t expected = kServers;
    for (const Switch& s : switches)
    {
        SCOPED_TRACE(s.bit);
        if (s.option < 0)
            BaseTab();
        else if (s.option == 0)
            OptionsTab();
        ClickAt(30, s.y);
        expected |= s.bit;
        EXPECT_EQ(Record().grants, expected);
    }
    OptionsTab();
    SaveScreenshot(window_, tqtest::BinaryDir() + "/conference_options.png");
    Save();
    ASSERT_TRUE(WaitBox("conference_updated"));
    CloseBox();
    // Off again one by one: each click clears its bit alone.
    for (const Switch& s : switches)
    {
        SCOPED_TRACE(s.bit);
        if (s.option < 0)
            BaseTab();
        else if (s.option == 0)
            OptionsTab();
        ClickAt(30, s.y);
        expected &= ~s.bit;
        EXPECT_EQ(Record().grants, expected);
    }
    Save();
    ASSERT_TRUE(WaitBox("conference_updated"));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].action, Action::Edit);
    EXPECT_EQ(requests[0].conference.id, kAlpha);
    EXPECT_EQ(requests[0].conference.grants, kServers | 0x1FBF | 0x100000);
    EXPECT_EQ(requests[1].conference.grants, kServers);

    // A new opening shows every switch as the record has it.
    CloseBox();
    OnUi([&] { dialog_->Close(); });
    alpha.grants = kServers | 0x1 | 0x800 | 0x100000;
    Open(alpha);
    std::vector<bool> on;
    OnUi([&] {
        const auto controls = dialog_->GetControls();
        for (const auto& b : controls.options)
            on.push_back(b->turned());
        on.push_back(controls.deactivate->turned());
    });
    ASSERT_EQ(on.size(), switches.size());
    for (std::size_t i = 0; i < switches.size(); ++i)
        EXPECT_EQ(on[i], (alpha.grants & switches[i].bit) != 0) << switches[i].bit;
}

TEST_F(ConferenceDialogTest, AcceptedCreateMakesTheNextSaveAnEditOfTheServersRecord)
{
    Open(Proto::Conference());
    SetText(&ConferenceDialog::Controls::name, "Plan");
    SetText(&ConferenceDialog::Controls::tag, "plan1");
    Save();
    ASSERT_TRUE(WaitBox("conference_created"));
    CloseBox();
    const int64_t id = Record().id;
    EXPECT_GT(id, 0);
    std::string save;
    OnUi([&] { save = dialog_->GetControls().save->caption(); });
    EXPECT_EQ(save, lyr::locale("button", "change"));

    SetText(&ConferenceDialog::Controls::description, "second");
    Save();
    ASSERT_TRUE(WaitBox("conference_updated"));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].action, Action::Create);
    EXPECT_EQ(requests[0].conference.id, 0);
    EXPECT_EQ(requests[1].action, Action::Edit);
    EXPECT_EQ(requests[1].conference.id, id);
    EXPECT_EQ(requests[1].conference.descr, "second");
    EXPECT_TRUE(IsOpen());
    EXPECT_TRUE(Started().empty());
}

TEST_F(ConferenceDialogTest, ATakenTagReturnsToTheBaseSheetWithTheFocusOnTheTag)
{
    Open(Proto::Conference());
    SetText(&ConferenceDialog::Controls::name, "Copy");
    SetText(&ConferenceDialog::Controls::tag, "beta");
    OptionsTab();
    Save();
    ASSERT_TRUE(WaitBox("conference_tag_duplicate"));
    SaveScreenshot(window_, tqtest::BinaryDir() + "/conference_error.png");
    CloseBox();
    bool tagFocused = false, baseShown = false;
    OnUi([&] {
        const auto controls = dialog_->GetControls();
        tagFocused = dialog_->GetWindow()->get_focused() == controls.tag;
        baseShown = controls.baseTab->turned() && controls.tag->showed();
    });
    EXPECT_TRUE(tagFocused);
    EXPECT_TRUE(baseShown);
    EXPECT_EQ(Record().id, 0);

    // The user mends the tag and saves again: now a create the server accepts.
    SetText(&ConferenceDialog::Controls::tag, "beta2");
    Save();
    ASSERT_TRUE(WaitBox("conference_created"));
    EXPECT_GT(Record().id, 0);
}

TEST_F(ConferenceDialogTest, OnlyTheAnswerToTheWaitingSaveIsTaken)
{
    // Nothing waits: answers to someone else's delete, to an old save, an unreadable one (the
    // controller hands it on as a default reply).
    Open(Alpha());
    server_.SendText(conn_, Done(kBeta));
    server_.SendText(conn_, Proto::CONFERENCE_UPDATE_RESPONSE::Command(Result::DuplicateTag).Serialize());
    OnUi([&] { dialog_->ConferenceUpdateCallback(Proto::CONFERENCE_UPDATE_RESPONSE::Command()); });
    HandledSoFar();
    EXPECT_FALSE(Box().has_value());
    EXPECT_EQ(Record().id, kAlpha);

    // An edit waits: an answer naming another conference is not its answer.
    TextThenSave(Done(kBeta));
    ASSERT_TRUE(WaitBox("conference_updated"));
    CloseBox();
    EXPECT_EQ(Record().id, kAlpha);

    OnUi([&] { dialog_->Close(); });

    // A create waits: an answer with the id of a conference that already existed (a delete's
    // or another edit's) does not make the new record that conference.
    Open(Proto::Conference());
    SetText(&ConferenceDialog::Controls::name, "Fresh");
    SetText(&ConferenceDialog::Controls::tag, "fresh");
    TextThenSave(Done(kAlpha));
    ASSERT_TRUE(WaitBox("conference_created"));
    EXPECT_NE(Record().id, kAlpha);
    EXPECT_GT(Record().id, 0);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].action, Action::Create);
}

TEST_F(ConferenceDialogTest, AnUnreadableOrFailedAnswerToTheWaitingSaveIsAnUnspecifiedError)
{
    // What the controller cannot read reaches the dialog as a default reply, whatever id came
    // before the fault; a result the dialog does not know is a failure too.
    const std::vector<std::string> answers = {
        R"({"conference_update_response":{"result":"created"}})",
        R"({"conference_update_response":{"id":71,"result":"created"}})",
        R"({"conference_update_response":{"id":71}})",
        R"({"conference_update_response":[70,1]})",
        Proto::CONFERENCE_UPDATE_RESPONSE::Command(kAlpha, static_cast<Result>(2)).Serialize(),
    };
    Open(Alpha());
    for (const std::string& answer : answers)
    {
        SCOPED_TRACE(answer);
        TextThenSave(answer);
        ASSERT_TRUE(WaitBox("unspecified_error_or_not_response"));
        CloseBox();
        EXPECT_EQ(Record().id, kAlpha);
        // The server's own answer to the save comes after and finds nothing waiting.
        HandledSoFar();
        EXPECT_FALSE(Box().has_value());
    }
    OnUi([&] { dialog_->Close(); });

    // A create keeps no id from a failed answer: the next save is a create again (under
    // another tag: the server did make the first one, its own answer came too late).
    Open(Proto::Conference());
    SetText(&ConferenceDialog::Controls::name, "Fresh");
    SetText(&ConferenceDialog::Controls::tag, "fresh");
    TextThenSave(answers[1]);
    ASSERT_TRUE(WaitBox("unspecified_error_or_not_response"));
    CloseBox();
    EXPECT_EQ(Record().id, 0);
    HandledSoFar();
    SetText(&ConferenceDialog::Controls::tag, "fresh2");
    Save();
    ASSERT_TRUE(WaitBox("conference_created"));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), answers.size() + 2);
    EXPECT_EQ(requests.back().action, Action::Create);
}

TEST_F(ConferenceDialogTest, StartSavesClosesAndCallsBackOnce)
{
    Open(Proto::Conference());
    SetText(&ConferenceDialog::Controls::tag, "Start1");
    // Start with no name fails its check; the start stays asked for, and the save button's
    // accepted save then closes and calls back.
    StartButton();
    ASSERT_TRUE(WaitBox("conference_name_empty"));
    CloseBox();
    EXPECT_TRUE(Started().empty());
    SetText(&ConferenceDialog::Controls::name, "Go");
    Save();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Started().empty(); }));
    EXPECT_FALSE(IsOpen());
    EXPECT_EQ(Started(), (std::vector<std::string>{"Start1"}));

    // A reply after the close reaches nothing.
    server_.SendText(conn_, Proto::CONFERENCE_UPDATE_RESPONSE::Command(Record().id, Result::Done).Serialize());
    ASSERT_TRUE(server_.WaitForSent(conn_, Proto::CommandType::ConferenceUpdateResponse, 2));
    OnUi([] {});
    EXPECT_EQ(Started().size(), 1u);

    // Enter presses start.
    Open(Alpha());
    ClickAt(200, 112);
    Do({"key", "Return"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Started().size() == 2; }));
    EXPECT_EQ(Started()[1], "alpha");
    EXPECT_FALSE(IsOpen());
}

class ConferenceMembersTest : public ConferenceDialogTest
{
protected:
    void SetUp() override
    {
        ConferenceDialogTest::SetUp();
        Proto::Conference c = Alpha();
        c.members = {Proto::Member(kMe, Proto::MemberState::Online, "ann", "Ann Lee", "", {}, kOwner),
                     Proto::Member(kBob, Proto::MemberState::Online, "bob", "Bob Ray", "42", {}, 0x4400 | 0x2),
                     Proto::Member(kCarl, Proto::MemberState::Offline, "carl", "Carl Oz", "4200", {}, 0)};
        Open(c);
        MembersTab();
    }
    std::vector<std::pair<int64_t, uint32_t>> Rows()
    {
        std::vector<std::pair<int64_t, uint32_t>> rows;
        for (const auto& m : Record().members)
            rows.emplace_back(m.id, m.grants);
        return rows;
    }
    std::vector<int64_t> Order()
    {
        std::vector<int64_t> ids;
        for (const auto& m : Record().members)
            ids.push_back(m.id);
        return ids;
    }
    void Select(int row)
    {
        OnUi([&] { dialog_->GetControls().members->select_item(row); });
    }
    int Selected()
    {
        int row = -2;
        OnUi([&] { row = dialog_->GetControls().members->selected_item(); });
        return row;
    }
    int ItemCount()
    {
        int count = -1;
        OnUi([&] { count = dialog_->GetControls().members->get_item_count(); });
        return count;
    }
    // A left click in a row of the list, x from the list's left edge (510 wide).
    void ClickRow(int row, int x)
    {
        OnUi([&] { dialog_->ClickMemberItem(row, x); });
    }
};

TEST_F(ConferenceMembersTest, RolesAreExclusiveAndOtherBitsStay)
{
    // The list is 510 wide: owner from 285, moderator from 360, read-only from 435 to 509.
    ClickRow(1, 300); // Bob has owner and read-only: the owner bit alone goes
    EXPECT_EQ(Rows()[1].second, kReadOnly | 0x2u);
    ClickRow(1, 370); // moderator: the read-only bit goes, the other bit stays
    EXPECT_EQ(Rows()[1].second, kModerator | 0x2u);
    ClickRow(1, 370); // again: no role
    EXPECT_EQ(Rows()[1].second, 0x2u);

    struct Step
    {
        int x;
        uint32_t grants; // Carl's after the click
    };
    const std::vector<Step> steps = {
        {300, kOwner}, {440, kReadOnly}, {509, 0}, {100, 0}, {284, 0}, {370, kModerator}, {359, kOwner},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.x);
        ClickRow(2, s.x);
        EXPECT_EQ(Rows()[2].second, s.grants);
    }
    // Beyond the last row or none: nothing.
    const auto rows = Rows();
    ClickRow(3, 300);
    ClickRow(-1, 300);
    EXPECT_EQ(Rows(), rows);
    // My own row changes its role like any other.
    ClickRow(0, 370);
    EXPECT_EQ(Rows()[0].second, kModerator);
    SaveScreenshot(window_, tqtest::BinaryDir() + "/conference_members.png");
}

TEST_F(ConferenceMembersTest, AddingSkipsPresentMembersAndRemovingRefusesMe)
{
    OnUi([&] {
        dialog_->ContactDialogCallback(Client::ContactDialogMode::InviteToConference,
                                       {Proto::Member(kCarl, Proto::MemberState::Undefined, "", "Carl Oz", "", {}),
                                        Proto::Member(kDora, Proto::MemberState::Online, "dora", "Dora", "7", {}, 0x400),
                                        Proto::Member(kDora, Proto::MemberState::Undefined, "", "Dora", "", {})});
    });
    EXPECT_EQ(Order(), (std::vector<int64_t>{kMe, kBob, kCarl, kDora}));
    EXPECT_EQ(Rows()[3].second, 0u);
    EXPECT_EQ(Record().members[3].login, "");
    EXPECT_EQ(ItemCount(), 4);

    // Removing Bob, an owner who is not me, keeps the others' order.
    Select(1);
    ClickAt(62, 96);
    EXPECT_EQ(Order(), (std::vector<int64_t>{kMe, kCarl, kDora}));
    EXPECT_EQ(ItemCount(), 3);
    // Me: refused with its box.
    Select(0);
    ClickAt(62, 96);
    ASSERT_TRUE(WaitBox("cant_remove_owner_from_conference"));
    CloseBox();
    EXPECT_EQ(Order(), (std::vector<int64_t>{kMe, kCarl, kDora}));
    // No selection: nothing.
    Select(-1);
    ClickAt(62, 96);
    EXPECT_EQ(Order(), (std::vector<int64_t>{kMe, kCarl, kDora}));

    // The saved record carries the sheet's members in its order.
    Save();
    ASSERT_TRUE(WaitBox("conference_updated"));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<int64_t> sent;
    for (const auto& m : requests[0].conference.members)
        sent.push_back(m.id);
    EXPECT_EQ(sent, (std::vector<int64_t>{kMe, kCarl, kDora}));
}

TEST_F(ConferenceMembersTest, UpAndDownMoveTheSelectedRowAndWrapAround)
{
    struct Move
    {
        int selected;
        bool up;
        std::vector<int64_t> order;
        int selectedAfter;
    };
    const std::vector<Move> moves = {
        {1, true, {kBob, kMe, kCarl}, 0},   // up
        {0, true, {kCarl, kMe, kBob}, 2},   // up on the first: with the last
        {2, false, {kBob, kMe, kCarl}, 0},  // down on the last: with the first
        {0, false, {kMe, kBob, kCarl}, 1},  // down
        {-1, false, {kMe, kBob, kCarl}, -1}, // no selection: nothing
    };
    for (const Move& m : moves)
    {
        SCOPED_TRACE(std::to_string(m.selected) + (m.up ? " up" : " down"));
        Select(m.selected);
        ClickAt(m.up ? 98 : 134, 96);
        EXPECT_EQ(Order(), m.order);
        EXPECT_EQ(Selected(), m.selectedAfter);
    }
}

struct DialogLanguage
{
    lyr::locale_type type;
    const char* name;
};

void PrintTo(const DialogLanguage& language, std::ostream* out)
{
    *out << language.name;
}

class ConferenceDialogLanguages : public ConferenceDialogTest, public ::testing::WithParamInterface<DialogLanguage>
{
};

// Each sheet of the dialog in each language: its tabs, buttons, labels and switches read whole,
// none widened past its place or lying under another.
TEST_P(ConferenceDialogLanguages, EverySheetShowsItsCaptionsWhole)
{
    lyr::error error;
    ASSERT_TRUE(lyr::set_locale_from_type(GetParam().type, error)) << error.str();
    // The dialog takes its captions when it is made.
    OnUi([&] { dialog_ = std::make_unique<ConferenceDialog>(window_, *ann_.controller, *ann_.store); });
    Open(Alpha());
    for (const char* sheet : {"base", "members", "options"})
    {
        SCOPED_TRACE(sheet);
        if (std::string(sheet) == "members")
            MembersTab();
        else if (std::string(sheet) == "options")
            OptionsTab();
        Drawn(window_);
        tqtest::LayoutFaults found;
        OnUi([&] { tqtest::WalkLayout(dialog_->GetWindow(), found); });
        // The base sheet's fields have labels; the other sheets are a list and switches.
        if (std::string(sheet) == "base")
        {
            EXPECT_GT(found.labels_drawn, 0);
        }
        for (const auto& fault : found.faults)
            ADD_FAILURE() << fault;
    }
    ASSERT_TRUE(lyr::set_locale_from_type(lyr::locale_type::eng, error)) << error.str();
}

INSTANTIATE_TEST_SUITE_P(Languages, ConferenceDialogLanguages,
                         ::testing::Values(DialogLanguage{lyr::locale_type::eng, "English"},
                                           DialogLanguage{lyr::locale_type::rus, "Russian"},
                                           DialogLanguage{lyr::locale_type::kaz, "Kazakh"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
