// The contact list on a real store file, the real controller and a real window: the exact rows
// for each fold state, the stored selection restored after a rebuild and at the next start,
// rebuilds asked for from another thread that run on the UI thread only; the panel's layout,
// its drawing read back from the server, search, clicks, activation and the copied link.

#include "app/config.h"
#include "client/contacts/ContactList.h"
#include "tests/support/ClientResources.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/ContactsScene.h"
#include "tests/support/ControlWindow.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SessionClient.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestCA.h"
#include "tests/support/XClip.h"
#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using namespace tqtest::scene;

// The rows as the log prints them.
const std::string kFriends_ = "id: 1, group_id: 1, type: Group, name: Friends, number: , tag: , level: 0, image: Y, "
                              "unreaded_count: 0, my: Y, deacivated: NO";
const std::string kBobF = "id: 21, group_id: 1, type: Contact, name: Bob Ray, number: 42, tag: , level: 0, image: Y, "
                          "unreaded_count: 3, my: Y, deacivated: NO";
const std::string kWork_ = "id: 2, group_id: 2, type: Group, name: Work, number: , tag: , level: 1, image: Y, "
                           "unreaded_count: 0, my: Y, deacivated: NO";
const std::string kCarlW = "id: 22, group_id: 2, type: Contact, name: Carl Oz, number: 4200, tag: , level: 1, "
                           "image: Y, unreaded_count: 0, my: Y, deacivated: NO";
const std::string kDeep_ = "id: 3, group_id: 3, type: Group, name: Deep, number: , tag: , level: 2, image: Y, "
                           "unreaded_count: 0, my: NO, deacivated: NO";
const std::string kDoraD = "id: 23, group_id: 3, type: GroupUser, name: Dora, number: 7, tag: , level: 2, image: Y, "
                           "unreaded_count: 0, my: NO, deacivated: NO";
const std::string kZeta_ = "id: 4, group_id: 4, type: Group, name: Zeta, number: , tag: , level: 0, image: Y, "
                           "unreaded_count: 0, my: NO, deacivated: NO";
const std::string kAnnZ = "id: 24, group_id: 4, type: GroupUser, name: ANN Smith, number: 555, tag: , level: 0, "
                          "image: Y, unreaded_count: 0, my: NO, deacivated: NO";
const std::string kBobZ = "id: 21, group_id: 4, type: GroupUser, name: Bob Ray, number: 42, tag: , level: 0, "
                          "image: Y, unreaded_count: 3, my: NO, deacivated: NO";
const std::string kHeader = "id: -1, group_id: -1, type: ConferencesGroup, name: Conferences, number: , tag: , "
                            "level: -1, image: Y, unreaded_count: 0, my: Y, deacivated: NO";
const std::string kAlpha_ = "id: 70, group_id: -1, type: Conference, name: Alpha, number: , tag: alpha, level: 0, "
                            "image: Y, unreaded_count: 1, my: Y, deacivated: Y";
const std::string kBeta_ = "id: 71, group_id: -1, type: Conference, name: Beta, number: , tag: beta, level: 0, "
                           "image: Y, unreaded_count: 1, my: NO, deacivated: NO";
const std::string kAnnA = "id: 24, group_id: 70, type: ConferenceUser, name: ANN Smith, number: 555, tag: alpha, "
                          "level: 1, image: Y, unreaded_count: 0, my: Y, deacivated: NO";
const std::string kBobA = "id: 21, group_id: 70, type: ConferenceUser, name: Bob Ray, number: 42, tag: alpha, "
                          "level: 1, image: Y, unreaded_count: 0, my: Y, deacivated: NO";
const std::string kBobB = "id: 21, group_id: 71, type: ConferenceUser, name: Bob Ray, number: 42, tag: beta, "
                          "level: 1, image: Y, unreaded_count: 0, my: NO, deacivated: NO";
const std::string kCarlB = "id: 22, group_id: 71, type: ConferenceUser, name: Carl Oz, number: 4200, tag: beta, "
                           "level: 1, image: Y, unreaded_count: 0, my: NO, deacivated: NO";

using Rows = std::vector<std::string>;

class ContactListRowsTest : public tqtest::ControlWindow
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(tqtest::UseClientResources());
        server_.AddAccount(tqtest::AnnAccount());
        ASSERT_TRUE(ann_.LogOn(server_, true));
        ASSERT_TRUE(tqtest::FillScene(*ann_.store));
        OpenWindow(400, 700);
        list_ = std::make_unique<Client::ContactList>(*ann_.store, *ann_.controller, callback_);
        OnUi([&] {
            list_->Run(window_);
            list_->UpdateSize(400, 700);
            // The main window repaints itself after laying its panels out.
            window_->redraw({0, 0, 400, 700}, true);
        });
    }

    void TearDown() override
    {
        OnUi([&] {
            list_->End();
            list_.reset();
        });
        ControlWindow::TearDown();
    }

    Rows Current()
    {
        Rows rows;
        for (int i = 0; i < static_cast<int>(list_->ItemCount()); ++i)
            rows.push_back(list_->GetItem(i)->toStr());
        return rows;
    }

    Rows Rebuilt()
    {
        OnUi([&] { list_->UpdateItems(); });
        return Current();
    }

    int Selected()
    {
        int selected = -2;
        OnUi([&] { selected = list_->GetList()->selected_item(); });
        return selected;
    }

    std::string Setting(const char* section, const char* key)
    {
        return lyr::config::get_string(section, key, "");
    }

    tqtest::SettingsFile settings_;
    tqtest::ConferenceTestServer server_;
    tqtest::SessionClient ann_{tqtest::AnnAccount()};
    tqtest::RecordingContactListCallback callback_;
    std::unique_ptr<Client::ContactList> list_;
};

TEST_F(ContactListRowsTest, RowsForEachFoldState)
{
    const Rows groups = {kFriends_, kBobF, kWork_, kCarlW, kDeep_, kDoraD, kZeta_, kAnnZ, kBobZ};
    const auto with = [](Rows rows, const Rows& more) {
        rows.insert(rows.end(), more.begin(), more.end());
        return rows;
    };
    EXPECT_EQ(Current(), with(groups, {kHeader, kAlpha_, kBeta_}));

    // A folded top-level group keeps its row and hides its users and every group below it.
    ann_.store->ChangeGroupRolled(kFriends);
    EXPECT_EQ(Rebuilt(), (Rows{kFriends_, kZeta_, kAnnZ, kBobZ, kHeader, kAlpha_, kBeta_}));
    // A folded subgroup of an unfolded group stays, without its users and subgroups.
    ann_.store->ChangeGroupRolled(kFriends);
    ann_.store->ChangeGroupRolled(kWork);
    EXPECT_EQ(Rebuilt(), (Rows{kFriends_, kBobF, kWork_, kZeta_, kAnnZ, kBobZ, kHeader, kAlpha_, kBeta_}));
    ann_.store->ChangeGroupRolled(kWork);
    ann_.store->ChangeGroupRolled(kDeep);
    EXPECT_EQ(Rebuilt(), (Rows{kFriends_, kBobF, kWork_, kCarlW, kDeep_, kZeta_, kAnnZ, kBobZ, kHeader, kAlpha_, kBeta_}));
    ann_.store->ChangeGroupRolled(kDeep);

    lyr::config::set_int("User", "ConferencesGroupRolled", 1);
    EXPECT_EQ(Rebuilt(), with(groups, {kHeader}));

    // A stored member selection keeps the conferences open and names whose members show.
    lyr::config::set_string("ContactList", "Selected", "conference_member:beta,22");
    EXPECT_EQ(Rebuilt(), with(groups, {kHeader, kAlpha_, kBeta_}));
    lyr::config::set_int("User", "ConferenceUsersRolled", 1);
    EXPECT_EQ(Rebuilt(), with(groups, {kHeader, kAlpha_, kBeta_, kBobB, kCarlB}));

    lyr::config::set_int("User", "ConferencesGroupRolled", 0);
    lyr::config::set_string("ContactList", "Selected", "conference:alpha");
    EXPECT_EQ(Rebuilt(), with(groups, {kHeader, kAlpha_, kAnnA, kBobA, kBeta_}));
    lyr::config::set_int("User", "ConferenceUsersRolled", 0);
    EXPECT_EQ(Rebuilt(), with(groups, {kHeader, kAlpha_, kBeta_}));
}

TEST_F(ContactListRowsTest, EmptyStoreGivesTheConferencesHeaderAlone)
{
    tqtest::StoreFile empty;
    ASSERT_TRUE(empty->SetMyClientId(kMe));
    std::unique_ptr<Client::ContactList> list;
    OnUi([&] {
        list_->End();
        list = std::make_unique<Client::ContactList>(*empty, *ann_.controller, callback_);
        list->Run(window_);
    });
    EXPECT_EQ(list->ItemCount(), 1u);
    EXPECT_EQ(list->GetItem(0)->toStr(), kHeader);
    EXPECT_FALSE(list->GetItem(1));
    EXPECT_FALSE(list->GetItem(-1));
    lyr::config::set_int("User", "ConferencesGroupRolled", 1);
    OnUi([&] { list->UpdateItems(); });
    EXPECT_EQ(list->ItemCount(), 1u);
    OnUi([&] {
        list->End();
        list.reset();
    });
}

TEST_F(ContactListRowsTest, StoredSelectionIsRestoredAfterARebuild)
{
    struct Case
    {
        std::string stored;
        int membersShown; // [User] ConferenceUsersRolled
        int row;          // -1: nothing selected
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"contact:21", 0, 1, ""}, // Bob is listed twice: the first row
        {"contact:24", 0, 7, ""},
        {"contact:0", 0, -1, ""},
        {"contact:abc", 0, -1, "ContactList::UpdateItems isUser error"},
        {"contact:18446744073709551616", 0, -1, "ContactList::UpdateItems isUser error"},
        {"contact:-21", 0, -1, "ContactList::UpdateItems isUser error"},
        {"contact:99", 0, -1, ""},
        {"group:4", 0, 6, ""},
        {"group:0", 0, -1, ""},
        {"group:x", 0, -1, "ContactList::UpdateItems isGroup error"},
        {"conferences_group", 0, 9, ""},
        {"conference:beta", 0, 11, ""},
        {"conference:", 0, -1, ""},
        {"conference:gamma", 0, -1, ""},
        {"conference_member:beta,22", 1, 13, ""},
        {"conference_member:beta,22", 0, -1, ""},
        {"conference_member:beta", 1, -1, ""}, // no comma: the whole rest is the tag
        {"conference_member:beta,zz", 1, -1, "ContactList::ExtractFromConferenceMember error"},
        {"null", 0, -1, ""},
        {"something else", 0, -1, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored + " / members " + std::to_string(c.membersShown));
        lyr::config::set_string("ContactList", "Selected", c.stored);
        lyr::config::set_int("User", "ConferenceUsersRolled", c.membersShown);
        OnUi([&] { list_->GetList()->select_item(-1); });
        callback_.Clear();
        tqtest::LogCapture errors("Error");
        Rebuilt();
        EXPECT_EQ(Selected(), c.row);
        if (c.logged.empty())
            EXPECT_EQ(errors.Count(), 0u) << (errors.Count() ? errors.Lines()[0] : "");
        else
            EXPECT_TRUE(errors.Contains(c.logged));
        // A restored selection is announced again and stored again; nothing else is.
        const auto reports = callback_.Reports();
        if (c.row == -1 || c.stored == "group:4" || c.stored == "conferences_group")
            EXPECT_TRUE(reports.empty());
        else
            EXPECT_EQ(reports.size(), 1u);
        EXPECT_EQ(Setting("ContactList", "Selected"), c.stored);
    }
    callback_.Clear();
    lyr::config::set_string("ContactList", "Selected", "conference:beta");
    Rebuilt();
    const auto reports = callback_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].what, "conference");
    EXPECT_EQ(reports[0].text, "beta");
    EXPECT_EQ(reports[0].name, "Beta");
}

// The store tells its receivers on the thread that wrote it; the list only asks its window's
// UI thread for a rebuild, so the rows and the callbacks are touched there alone.
TEST_F(ContactListRowsTest, ChangesFromAnotherThreadRebuildOnTheUiThread)
{
    std::thread::id uiThread;
    OnUi([&] { uiThread = std::this_thread::get_id(); });
    lyr::config::set_string("ContactList", "Selected", "contact:21");
    Rebuilt();
    callback_.Clear();

    // Hold the UI thread while another thread renames Bob in the store.
    std::promise<void> release;
    std::promise<void> holding;
    std::thread ui([&] {
        OnUi([&] {
            holding.set_value();
            release.get_future().wait();
        });
    });
    holding.get_future().wait();
    std::thread writer([&] {
        auto contacts = tqtest::SceneContacts();
        contacts[0].name = "Robert Ray";
        EXPECT_TRUE(ann_.store->UpdateContacts(static_cast<Proto::CONTACT_LIST::SortType>(1), true, contacts));
    });
    writer.join();
    // The write is done; the rows are not rebuilt yet, and nothing was announced.
    EXPECT_EQ(list_->GetItem(1)->name, "Bob Ray");
    EXPECT_TRUE(callback_.Reports().empty());
    release.set_value();
    ui.join();

    ASSERT_TRUE(tqtest::WaitUntil([&] { return list_->GetItem(1)->name == "Robert Ray"; }));
    OnUi([] {});
    const auto reports = callback_.Reports();
    ASSERT_FALSE(reports.empty());
    for (const auto& r : reports)
    {
        EXPECT_EQ(r.thread, uiThread);
        EXPECT_EQ(r.what, "selected");
    }
    EXPECT_EQ(reports.back().text, "Robert Ray");

    // Out of the window, the list goes on following the store.
    OnUi([&] { list_->End(); });
    auto contacts = tqtest::SceneContacts();
    contacts[0].name = "Bobby";
    ASSERT_TRUE(ann_.store->UpdateContacts(static_cast<Proto::CONTACT_LIST::SortType>(1), true, contacts));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return list_->GetItem(1)->name == "Bobby"; }));
}

// ---- The panel ----

// Where row `row` of the list is on the window (the list at {10, 80, ...}, rows of 32).
constexpr int kListLeft = 10;
constexpr int kListTop = 80;
int RowY(int row)
{
    return kListTop + 32 * row + 16;
}

TEST_F(ContactListRowsTest, LayoutFollowsTheParentsSize)
{
    std::vector<lyr::rect> places;
    OnUi([&] {
        list_->UpdateSize(300, 600);
        places.push_back(list_->GetSearch()->position());
        places.push_back(list_->GetList()->position());
        for (const auto& b : list_->GetToolButtons())
            places.push_back(b->stored_position());
    });
    ASSERT_EQ(places.size(), 5u);
    EXPECT_EQ(places[0], (lyr::rect{10, 45, 290, 70}));
    EXPECT_EQ(places[1], (lyr::rect{10, 80, 290, 555}));
    EXPECT_EQ(places[2], (lyr::rect{10, 559, 46, 595}));
    EXPECT_EQ(places[3], (lyr::rect{56, 567, 84, 595}));
    EXPECT_EQ(places[4], (lyr::rect{94, 567, 122, 595}));
}

TEST_F(ContactListRowsTest, UnreadBadgeAndDeactivatedBarAreDrawn)
{
    OnUi([&] { list_->GetList()->select_item(-1); });
    OnUi([] {});
    // For a person to look at: the panel as drawn.
    EXPECT_TRUE(PixelBecomes(window_, kListLeft + 32 + 16, kListTop + 32 * 10 + 16, 0xEA0A28));
    SaveScreenshot(window_, tqtest::BinaryDir() + "/contact_list.png");
    const unsigned long badge = lyr::theme_color("contact_list", "unreaded_background") & 0xFFFFFF;
    const int right = 390; // no scroll bar: the rows reach the list's right edge
    const auto rowBand = [&](int row, int left, int rightEdge) {
        return lyr::rect{left, kListTop + 32 * row + 2, rightEdge, kListTop + 32 * row + 30};
    };
    // Bob (row 1) has 3 unread messages: a badge at the right edge; Carl (row 3) has none.
    EXPECT_GT(CountColour(window_, rowBand(1, right - 40, right - 2), static_cast<std::uint32_t>(badge)), 15);
    EXPECT_EQ(CountColour(window_, rowBand(3, right - 40, right - 2), static_cast<std::uint32_t>(badge)), 0);
    // Alpha (row 10) is deactivated: the red bar over its icon, 32 in; Beta (row 11) has none.
    const lyr::rect bar{kListLeft + 32 + 5, kListTop + 32 * 10 + 14, kListLeft + 32 + 27, kListTop + 32 * 10 + 18};
    EXPECT_TRUE(PixelBecomes(window_, bar.left + 10, bar.top + 2, 0xEA0A28));
    EXPECT_GE(CountColour(window_, bar, 0xEA0A28), 20 * 3);
    const lyr::rect noBar{bar.left, bar.top + 32, bar.right, bar.bottom + 32};
    EXPECT_EQ(CountColour(window_, noBar, 0xEA0A28), 0);
    // The row's text is drawn too (the theme's text colour somewhere in Bob's name).
    const auto text = static_cast<std::uint32_t>(lyr::theme_color("contact_list", "text") & 0xFFFFFF);
    EXPECT_GT(CountColour(window_, rowBand(1, kListLeft + 38, kListLeft + 160), text), 5);
}

TEST_F(ContactListRowsTest, SearchSelectsByNameOrNumberAndTheSelectionSurvivesARestart)
{
    const auto search = [&] {
        int selected = -1;
        OnUi([&] { selected = list_->GetList()->selected_item(); });
        return selected;
    };
    PointTo(100, 57);
    Click();
    Do({"type", "--delay", "60", "ann"});
    EXPECT_EQ(search(), 7); // ANN Smith, found in any case
    EXPECT_EQ(lyr::config::get_string("ContactList", "Selected", ""), "contact:24");
    const auto reports = callback_.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().what, "selected");
    EXPECT_EQ(reports.back().id, kAnnSmith);
    EXPECT_EQ(reports.back().text, "ANN Smith");

    // Digits look in the numbers: "42" is Bob's (row 1), before Carl's 4200.
    Do({"key", "ctrl+a", "BackSpace"});
    EXPECT_EQ(search(), 7); // an empty text selects nothing new
    Do({"type", "--delay", "60", "42"});
    EXPECT_EQ(search(), 1);
    Do({"key", "ctrl+a", "BackSpace"});
    Do({"type", "--delay", "60", "ann"});
    EXPECT_EQ(search(), 7);

    // The next start: the settings file as written, a fresh store on the same file.
    settings_.Reopen();
    const std::string written = tqtest::ReadFile(settings_.path());
    EXPECT_NE(written.find("Selected = contact:24"), std::string::npos) << written;
    Storage::Storage store;
    store.Connect(ann_.store.path);
    callback_.Clear();
    std::unique_ptr<Client::ContactList> next;
    int selected = -1;
    OnUi([&] {
        list_->End();
        next = std::make_unique<Client::ContactList>(store, *ann_.controller, callback_);
        next->Run(window_);
        next->UpdateSize(400, 700);
        selected = next->GetList()->selected_item();
    });
    EXPECT_EQ(next->GetItem(selected)->id, kAnnSmith);
    const auto restored = callback_.Reports();
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].id, kAnnSmith);
    OnUi([&] {
        next->End();
        next.reset();
    });
}

TEST_F(ContactListRowsTest, ASecondClickFoldsAndTheFoldIsStored)
{
    const auto clickRow = [&](int row, int x = 150) {
        PointTo(x, RowY(row));
        Click();
    };
    // A user row first, so that the next click on the group is not a repeated one.
    clickRow(5);
    clickRow(6); // Zeta, selected
    EXPECT_EQ(list_->ItemCount(), 12u);
    EXPECT_FALSE(ann_.store->IsGroupRolled(kZeta));
    clickRow(6); // the second click folds it
    EXPECT_EQ(list_->ItemCount(), 10u);
    EXPECT_TRUE(ann_.store->IsGroupRolled(kZeta));
    {
        Storage::Storage reopened;
        reopened.Connect(ann_.store.path);
        EXPECT_TRUE(reopened.IsGroupRolled(kZeta));
        EXPECT_FALSE(reopened.IsGroupRolled(kFriends));
    }

    // A second click on a conference row flips its members only on the member icon's stretch.
    clickRow(9); // Beta, now two rows up
    EXPECT_EQ(lyr::config::get_string("ContactList", "Selected", ""), "conference:beta");
    clickRow(9);
    EXPECT_EQ(list_->ItemCount(), 10u);
    clickRow(9, 40);
    EXPECT_EQ(lyr::config::get_int("User", "ConferenceUsersRolled", 0), 1);
    EXPECT_EQ(list_->ItemCount(), 12u); // Bob and Carl under Beta
    EXPECT_EQ(list_->GetItem(10)->toStr(), kBobB);
}

TEST_F(ContactListRowsTest, ActivationCallsOrJoinsAndSelectionIsReported)
{
    PointTo(150, RowY(3)); // Carl
    Do({"click", "--repeat", "2", "--delay", "80", "1"});
    PointTo(150, RowY(10)); // Alpha
    Do({"click", "--repeat", "2", "--delay", "80", "1"});
    std::vector<std::string> seen;
    for (const auto& r : callback_.Reports())
        if (r.what == "call" || r.what == "connect")
            seen.push_back(r.what + " " + r.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"call Carl Oz", "connect alpha"}));

    Client::ContactList::Selection selection;
    OnUi([&] {
        list_->SelectUser(kBob, "Bob");
        selection = list_->GetSelection();
    });
    EXPECT_EQ(selection.kind, 1);
    EXPECT_EQ(selection.text, "Bob Ray");
    EXPECT_EQ(Selected(), 1); // the first of Bob's two rows
    OnUi([&] {
        list_->SelectConference("alpha", "Alpha");
        selection = list_->GetSelection();
    });
    EXPECT_EQ(selection.kind, 2);
    EXPECT_EQ(selection.text, "alpha");
    EXPECT_TRUE(selection.my);
    OnUi([&] {
        list_->GetList()->select_item(6);
        selection = list_->GetSelection();
    });
    EXPECT_EQ(selection.kind, 0);

    // Asked for somebody the list does not show: the main window still hears of them.
    callback_.Clear();
    OnUi([&] { list_->SelectUser(99, "Nobody"); });
    EXPECT_EQ(lyr::config::get_string("ContactList", "Selected", ""), "null");
    auto reports = callback_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, 99);
    EXPECT_EQ(reports[0].text, "Nobody");
    callback_.Clear();
    OnUi([&] { list_->SelectConference("gamma", "Gamma"); });
    reports = callback_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].what, "conference");
    EXPECT_EQ(reports[0].text, "gamma");
}

TEST_F(ContactListRowsTest, CopiedLinkIsOnTheClipboardBeforeTheNotice)
{
    tqtest::XClip xclip(desktop_->name());
    ASSERT_TRUE(xclip.Offer("something else"));
    // The context menu of Alpha: start, copy the link, ...
    PointTo(150, RowY(10));
    Do({"click", "3"});
    Do({"key", "Down", "Return"});
    const std::string link = "https://" + server_.Address() + "/conferences/alpha";
    EXPECT_EQ(xclip.Read().value_or(""), link);

    // The notice box opened over the narrow window, a window of its own that the window
    // manager lists under the notification caption.
    const std::string caption = lyr::locale("message", "title_notification");
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            for (const std::uint32_t w : peer_->Property32(peer_->root(), "_NET_CLIENT_LIST"))
            {
                const auto name = peer_->Property(w, "_NET_WM_NAME");
                if (std::string(name.begin(), name.end()) == caption)
                    return true;
            }
            return false;
        },
        10s));
}
} // namespace
