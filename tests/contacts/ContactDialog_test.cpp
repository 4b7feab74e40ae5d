// The contact picker docked in a host window on the test desktop, driven by real clicks and
// keys: a server search and its answer from the signalling thread, the store's rows with
// group ticks, OK and the ways to close, and exactly one result per opening.

#include "client/contacts/ContactDialog.h"
#include "proto/CmdSearchContact.h"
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
#include "toolkit/locale_selector.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using Client::ContactDialog;
using Client::ContactDialogMode;
using namespace tqtest::scene;

// The host is 900 x 700; the picker (400 x 550, one more each way as the toolkit counts its
// rectangle) is docked in its middle.
constexpr int kHostWidth = 900;
constexpr int kHostHeight = 700;
constexpr int kLeft = (kHostWidth - 401) / 2;
constexpr int kTop = (kHostHeight - 551) / 2;

struct DialogResult
{
    ContactDialogMode mode;
    std::vector<std::pair<int64_t, std::string>> members;
};

class ContactDialogTest : public tqtest::ControlWindow
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(tqtest::UseClientResources());
        server_.AddAccount(tqtest::AnnAccount());
        for (const auto& [id, name, state] : std::vector<std::tuple<int64_t, std::string, Proto::MemberState>>{
                 {31, "Team Red", Proto::MemberState::Online},
                 {32, "Other One", Proto::MemberState::Online},
                 {33, "Team Green", Proto::MemberState::Offline},
                 {34, "team blue", Proto::MemberState::InConference}})
            server_.AddDirectoryMember(Proto::Member(id, state, "", name, "", {}));
        const auto conn = ann_.LogOn(server_, true);
        ASSERT_TRUE(conn);
        conn_ = *conn;
        ASSERT_TRUE(tqtest::FillScene(*ann_.store));
        OpenWindow(kHostWidth, kHostHeight);
        picker_ = std::make_unique<ContactDialog>(*ann_.store, *ann_.controller,
                                                  [this](ContactDialogMode mode, const std::vector<Proto::Member>& m) {
                                                      DialogResult r{mode, {}};
                                                      for (const auto& member : m)
                                                      {
                                                          EXPECT_EQ(member.type, Proto::MemberType::User);
                                                          EXPECT_EQ(member.state, Proto::MemberState::Undefined);
                                                          r.members.emplace_back(member.id, member.name);
                                                      }
                                                      std::lock_guard lock(mutex_);
                                                      results_.push_back(r);
                                                  });
    }

    void TearDown() override
    {
        OnUi([&] {
            if (picker_->GetWindow()->context().display != nullptr)
                picker_->GetWindow()->destroy();
            picker_.reset();
        });
        ControlWindow::TearDown();
    }

    void Open(ContactDialogMode mode)
    {
        OnUi([&] { picker_->Run(window_, mode); });
        OnUi([] {});
    }

    // A point of the picker, in its own coordinates. The pointer moves onto it, so that a
    // control under a pointer left there by an earlier step sees it arrive.
    void ClickAt(int x, int y)
    {
        PointTo(kLeft + x, kTop + y + 1);
        PointTo(kLeft + x, kTop + y);
        Click();
    }
    int RowY(int row) { return 95 + 32 * row + 16; }
    void Tick(int row) { ClickAt(390 - 15, RowY(row)); }
    void Ok() { ClickAt(220, 525); }
    void CloseButton() { ClickAt(340, 525); }

    int RowCount()
    {
        int count = -1;
        OnUi([&] { count = picker_->GetList() ? picker_->GetList()->get_item_count() : -1; });
        return count;
    }
    std::vector<std::string> RowNames()
    {
        std::vector<std::string> names;
        for (const auto& item : picker_->GetItems())
            names.push_back((item.ticked ? "+" : "") + item.name);
        return names;
    }
    bool Open() { return picker_->GetWindow()->context().display != nullptr; }
    std::vector<DialogResult> Results()
    {
        std::lock_guard lock(mutex_);
        return results_;
    }

    tqtest::SettingsFile settings_;
    tqtest::ConferenceTestServer server_;
    tqtest::SessionClient ann_{tqtest::AnnAccount()};
    size_t conn_ = 0;
    std::unique_ptr<ContactDialog> picker_;
    std::mutex mutex_;
    std::vector<DialogResult> results_; // guarded by mutex_
};

TEST_F(ContactDialogTest, ServerSearchFillsTheRowsAndOkReturnsTheTickedInOrder)
{
    Open(ContactDialogMode::AddContacts);
    EXPECT_EQ(RowCount(), 0);
    EXPECT_TRUE(picker_->GetItems().empty());

    ClickAt(100, 72);
    Do({"type", "--delay", "40", "team"});
    ClickAt(340, 72);
    ASSERT_TRUE(server_.WaitForReceived(conn_, Proto::CommandType::SearchContact));
    EXPECT_EQ(server_.Received(conn_, Proto::CommandType::SearchContact).at(0),
              Proto::SEARCH_CONTACT::Command("team").Serialize());
    // The answer comes on the signalling thread; the row count follows on the UI thread.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return RowCount() == 3; }));
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Team Red", "Team Green", "team blue"}));

    Tick(0);
    Tick(2);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"+Team Red", "Team Green", "+team blue"}));
    Ok();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Results().empty(); }));
    EXPECT_FALSE(Open());
    const auto results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].mode, ContactDialogMode::AddContacts);
    EXPECT_EQ(results[0].members, (std::vector<std::pair<int64_t, std::string>>{{31, "Team Red"}, {34, "team blue"}}));

    // A search that finds nothing leaves the list empty and says so.
    Open(ContactDialogMode::AddContacts);
    ClickAt(100, 72);
    Do({"type", "--delay", "40", "zzz"});
    ClickAt(340, 72);
    ASSERT_TRUE(server_.WaitForReceived(conn_, Proto::CommandType::SearchContact, 2));
    ASSERT_TRUE(server_.WaitForSent(conn_, Proto::CommandType::ContactList, 2));
    OnUi([] {});
    EXPECT_EQ(RowCount(), 0);
    const auto notice = [&] {
        std::string text;
        OnUi([&] {
            for (const auto& c : picker_->GetWindow()->controls())
                if (const auto w = std::dynamic_pointer_cast<lyr::window>(c))
                    for (const auto& t : w->controls())
                        if (const auto label = std::dynamic_pointer_cast<lyr::text>(t))
                            text = label->get_text();
        });
        return text;
    };
    ASSERT_TRUE(tqtest::WaitUntil([&] { return notice() == lyr::locale("message", "nothing_found"); }));
    Do({"key", "Return"}); // the notice's OK
    ASSERT_TRUE(tqtest::WaitUntil([&] { return notice().empty(); }));
    CloseButton();
    EXPECT_EQ(Results().size(), 2u);
}

TEST_F(ContactDialogTest, EveryWayOfClosingGivesOneEmptyResult)
{
    Open(ContactDialogMode::AddContacts);
    CloseButton();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 1; }));
    EXPECT_FALSE(Open());

    Open(ContactDialogMode::ConnectToConference);
    Tick(1); // ticked, but not taken without OK
    OnUi([&] { picker_->GetWindow()->destroy(); }); // as the caption's close button does
    OnUi([] {});
    const auto results = Results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].members.empty());
    EXPECT_EQ(results[1].mode, ContactDialogMode::ConnectToConference);
    EXPECT_TRUE(results[1].members.empty());

    // The search handler went with the picker: a late answer reaches nobody.
    const auto rows = RowNames();
    OnUi([&] { ann_.controller->SearchContact("team"); });
    ASSERT_TRUE(server_.WaitForSent(conn_, Proto::CommandType::ContactList));
    OnUi([] {});
    EXPECT_EQ(RowNames(), rows);
    EXPECT_EQ(Results().size(), 2u);
}

// Ticks are kept by what they tick: a contact listed under two groups shows one tick in both
// places and is picked once.
TEST_F(ContactDialogTest, StoreRowsTickWholeGroupsAndReturnEachContactOnce)
{
    Open(ContactDialogMode::ConnectToConference);
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Friends", "Bob Ray", "Work", "Carl Oz", "Deep", "Dora", "Zeta",
                                                    "ANN Smith", "Bob Ray"}));
    EXPECT_EQ(RowCount(), 9);

    SaveScreenshot(window_, tqtest::BinaryDir() + "/contact_picker.png");
    Tick(0); // Friends: everything below it, subgroups included
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"+Friends", "+Bob Ray", "+Work", "+Carl Oz", "+Deep", "+Dora",
                                                    "Zeta", "ANN Smith", "+Bob Ray"}));
    Tick(2); // Work off again: Carl, Deep and Dora with it
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"+Friends", "+Bob Ray", "Work", "Carl Oz", "Deep", "Dora", "Zeta",
                                                    "ANN Smith", "+Bob Ray"}));
    Tick(6); // Zeta: Bob, already picked, and ANN
    Ok();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Results().empty(); }));
    EXPECT_EQ(Results()[0].members,
              (std::vector<std::pair<int64_t, std::string>>{{kBob, "Bob Ray"}, {kAnnSmith, "ANN Smith"}}));
}

// Folding and unfolding a group rebuilds the rows; the ticks made before stay, those under the
// folded group included.
TEST_F(ContactDialogTest, FoldingAGroupKeepsTheTicks)
{
    Open(ContactDialogMode::ConnectToConference);
    Tick(1); // Bob
    Tick(3); // Carl, in Work
    ClickAt(150, RowY(5)); // a contact first: the next group click is a first one
    ClickAt(150, RowY(2)); // Work
    ClickAt(150, RowY(2)); // ... folded
    ASSERT_EQ(RowNames(), (std::vector<std::string>{"Friends", "+Bob Ray", "Work", "Zeta", "ANN Smith", "+Bob Ray"}));
    ClickAt(150, RowY(2)); // ... and open again
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Friends", "+Bob Ray", "Work", "+Carl Oz", "Deep", "Dora", "Zeta",
                                                    "ANN Smith", "+Bob Ray"}));
    Ok();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Results().empty(); }));
    EXPECT_EQ(Results()[0].members,
              (std::vector<std::pair<int64_t, std::string>>{{kBob, "Bob Ray"}, {kCarl, "Carl Oz"}}));
}

// A new search answer replaces the rows: the selection goes with the contact the user chose,
// to its new row, or goes when the answer does not list it; OK with nothing ticked then takes
// that contact, or asks for a tick, never the row that took its number.
TEST_F(ContactDialogTest, AddAfterANewAnswerTakesTheContactTheUserSelected)
{
    // Searches and waits until the answer's rows, which hold `listed`, are shown.
    const auto search = [&](const std::string& text, size_t count, const std::string& listed) {
        ClickAt(100, 72);
        Do({"key", "--repeat", "12", "End", "BackSpace"});
        Do({"type", "--delay", "40", text});
        ClickAt(340, 72);
        ASSERT_TRUE(server_.WaitForSent(conn_, Proto::CommandType::ContactList, count));
        ASSERT_TRUE(tqtest::WaitUntil([&] {
            const auto names = RowNames();
            return RowCount() == static_cast<int>(names.size()) &&
                   std::find(names.begin(), names.end(), listed) != names.end();
        }));
    };
    const auto selected = [&] {
        int row = -2;
        OnUi([&] { row = picker_->GetList()->selected_item(); });
        return row;
    };
    const auto box = [&] {
        std::string caption;
        OnUi([&] {
            for (const auto& c : picker_->GetWindow()->controls())
                if (const auto w = std::dynamic_pointer_cast<lyr::window>(c))
                    caption = w->caption();
        });
        return caption;
    };

    // Team Green moves from row 1 to the row the second answer gives it.
    Open(ContactDialogMode::AddContacts);
    search("team", 1, "Team Green");
    ASSERT_EQ(RowNames(), (std::vector<std::string>{"Team Red", "Team Green", "team blue"}));
    ClickAt(150, RowY(1));
    search("t", 2, "Other One");
    const auto names = RowNames();
    const auto green = std::find(names.begin(), names.end(), "Team Green");
    ASSERT_NE(green, names.end());
    ASSERT_NE(green - names.begin(), 1) << "the answer must move Team Green";
    EXPECT_EQ(selected(), green - names.begin());
    Ok();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 1; }));
    EXPECT_EQ(Results()[0].members, (std::vector<std::pair<int64_t, std::string>>{{33, "Team Green"}}));

    // Team Red is not in the next answer: nothing is selected, and OK asks for a tick.
    Open(ContactDialogMode::AddContacts);
    search("team", 3, "Team Red");
    ClickAt(150, RowY(0));
    search("other", 4, "Other One");
    ASSERT_EQ(RowNames(), (std::vector<std::string>{"Other One"}));
    EXPECT_EQ(selected(), -1);
    Ok();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return box() == lyr::locale("message", "title_error"); }));
    EXPECT_TRUE(Open());
    EXPECT_EQ(Results().size(), 1u);
    Do({"key", "Return"}); // the box's OK
    ASSERT_TRUE(tqtest::WaitUntil([&] { return box().empty(); }));
    CloseButton();
}

TEST_F(ContactDialogTest, OkWithAGroupSelectedAsksForATickAndStaysOpen)
{
    Open(ContactDialogMode::InviteToConference);
    ClickAt(150, RowY(5)); // a contact first: the next group click is a first one
    ClickAt(150, RowY(6)); // Zeta
    Ok();
    EXPECT_TRUE(Open());
    EXPECT_TRUE(Results().empty());
    // The error box is docked in the picker.
    std::string caption;
    OnUi([&] {
        for (const auto& c : picker_->GetWindow()->controls())
            if (const auto w = std::dynamic_pointer_cast<lyr::window>(c))
                caption = w->caption();
    });
    EXPECT_EQ(caption, lyr::locale("message", "title_error"));
}

// Enter in the search line searches, as the search button does; a search that finds nothing
// says so and leaves the selection where it was; OK then picks the contact found.
TEST_F(ContactDialogTest, EnterInTheSearchLineSearchesAndNothingFoundIsSaid)
{
    Open(ContactDialogMode::InviteToConference);
    const auto selected = [&] {
        int row = -1;
        OnUi([&] { row = picker_->GetList()->selected_item(); });
        return row;
    };
    const auto notice = [&] {
        std::string text;
        OnUi([&] {
            for (const auto& c : picker_->GetWindow()->controls())
                if (const auto w = std::dynamic_pointer_cast<lyr::window>(c))
                    if (w->caption() == lyr::locale("message", "title_notification"))
                        for (const auto& t : w->controls())
                            if (const auto label = std::dynamic_pointer_cast<lyr::text>(t))
                                text = label->get_text();
        });
        return text;
    };
    ClickAt(100, 72);
    Do({"type", "--delay", "40", "CARL"});
    Do({"key", "Return"});
    EXPECT_TRUE(Open());
    EXPECT_TRUE(Results().empty());
    EXPECT_EQ(selected(), 3);

    Do({"key", "--repeat", "12", "End", "BackSpace"});
    Do({"type", "--delay", "40", "nobody"});
    Do({"key", "Return"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return notice() == lyr::locale("message", "nothing_found"); }));
    EXPECT_EQ(selected(), 3);
    Do({"key", "Return"}); // the notice's OK
    ASSERT_TRUE(tqtest::WaitUntil([&] { return notice().empty(); }));

    Ok();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !Results().empty(); }));
    EXPECT_EQ(Results()[0].mode, ContactDialogMode::InviteToConference);
    EXPECT_EQ(Results()[0].members, (std::vector<std::pair<int64_t, std::string>>{{kCarl, "Carl Oz"}}));
}

TEST_F(ContactDialogTest, ActivatingARowTakesItUnlessOthersAreTicked)
{
    Open(ContactDialogMode::ConnectToConference);
    PointTo(kLeft + 150, kTop + RowY(5)); // Dora
    Do({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 1; }));
    EXPECT_EQ(Results()[0].members, (std::vector<std::pair<int64_t, std::string>>{{kDora, "Dora"}}));

    Open(ContactDialogMode::ConnectToConference);
    Tick(7); // ANN Smith
    PointTo(kLeft + 150, kTop + RowY(5));
    Do({"click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Results().size() == 2; }));
    EXPECT_EQ(Results()[1].members, (std::vector<std::pair<int64_t, std::string>>{{kAnnSmith, "ANN Smith"}}));
}

TEST_F(ContactDialogTest, SecondClickOnAGroupFoldsItInTheStore)
{
    Open(ContactDialogMode::ConnectToConference);
    ClickAt(150, RowY(5)); // a contact first: the next group click is a first one
    ClickAt(150, RowY(2)); // Work
    EXPECT_EQ(RowCount(), 9);
    ClickAt(150, RowY(2));
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"Friends", "Bob Ray", "Work", "Zeta", "ANN Smith", "Bob Ray"}));
    EXPECT_EQ(RowCount(), 6);
    EXPECT_TRUE(ann_.store->IsGroupRolled(kWork));
    // The fold is the store's: a new opening shows it too.
    CloseButton();
    Open(ContactDialogMode::ConnectToConference);
    EXPECT_EQ(RowCount(), 6);
}

} // namespace
