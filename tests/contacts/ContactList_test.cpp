// The contact list on a real store file, the real controller and a real window: the exact rows
// for each fold state, the stored selection restored after a rebuild and at the next start,
// rebuilds asked for from another thread that run on the UI thread only; the panel's layout,
// its drawing read back from the server, search, clicks, activation and the copied link.

#include "app/config.h"
#include "client/common/LocaleFormat.h"
#include "client/contacts/ContactList.h"
#include "proto/CmdConferenceUpdateRequest.h"
#include "tests/support/ClientResources.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/ContactsScene.h"
#include "tests/support/ControlWindow.h"
#include "tests/support/DockedWindows.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SessionClient.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestCA.h"
#include "tests/support/XClip.h"
#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "toolkit/menu.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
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
        ASSERT_TRUE(tqtest::UseClientResources(Theme()));
        server_.AddAccount(tqtest::AnnAccount());
        ASSERT_TRUE(ann_.LogOn(server_, true));
        ASSERT_TRUE(tqtest::FillScene(*ann_.store));
        OpenWindow(Width(), 700);
        conferenceDialog_ = std::make_unique<Client::ConferenceDialog>(window_, *ann_.controller, *ann_.store);
        list_ = std::make_unique<Client::ContactList>(*ann_.store, *ann_.controller, *conferenceDialog_, callback_);
        OnUi([&] {
            list_->Run(window_);
            list_->UpdateSize(Width(), 700);
            // The main window repaints itself after laying its panels out.
            window_->redraw({0, 0, Width(), 700}, true);
        });
    }

    // The host window's width: the list's panel fills it.
    virtual int Width() const { return 400; }
    virtual std::string Theme() const { return "dark"; }

    void TearDown() override
    {
        OnUi([&] {
            list_->End();
            list_.reset();
            conferenceDialog_.reset();
        });
        ControlWindow::TearDown();
    }

    // Bob's badge (row 1, 3 unread): the centre of the digit's ink and the centre of the badge
    // at most a pixel apart each way, in the fixture's theme.
    void ExpectBadgeDigitCentred()
    {
        const int right = 390;
        const lyr::rect band{right - 60, 80 + 32 + 2, right, 80 + 32 + 30}; // the list at y 80, rows of 32
        const auto fill = static_cast<std::uint32_t>(lyr::theme_color("contact_list", "unreaded_background") & 0xFFFFFF);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return CountColour(window_, band, fill) > 15; }));
        Drawn(window_);
        const auto pixels = reader_->Pixels(window_->context().wnd, band.left, band.top, band.width(), band.height());
        const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * band.width() + x)]; };
        const auto distance = [](std::uint32_t a, std::uint32_t b) {
            int d = 0;
            for (int shift = 0; shift < 24; shift += 8)
                d += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
            return d;
        };
        const auto ink = static_cast<std::uint32_t>(lyr::theme_color("contact_list", "unreaded_text") & 0xFFFFFF);
        const std::uint32_t row = at(0, band.height() / 2);
        // The badge: the pixels nearer its fill than the row behind (the digit's colour may be
        // the row's); the digit: the pixels inside the badge nearer the digit's colour.
        int l = band.width(), t = band.height(), r = -1, b = -1;
        for (int y = 0; y < band.height(); ++y)
            for (int x = 0; x < band.width(); ++x)
                if (distance(at(x, y), fill) < distance(at(x, y), row))
                    l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
        int il = band.width(), it = band.height(), ir = -1, ib = -1;
        for (int y = t + 1; y < b; ++y)
            for (int x = l + 1; x < r; ++x)
                if (distance(at(x, y), ink) < distance(at(x, y), fill))
                    il = std::min(il, x), it = std::min(it, y), ir = std::max(ir, x), ib = std::max(ib, y);
        SaveScreenshot(window_, tqtest::BinaryDir() + "/contact_list_badge_" + Theme() + ".png");
        ASSERT_GE(r, l);
        ASSERT_GE(ir, il) << "no digit in the badge; row " << std::hex << row << ", fill " << fill << ", ink " << ink;
        EXPECT_LE(std::abs((il + ir) - (l + r)), 2) << "badge x " << l << ".." << r << ", digit " << il << ".." << ir;
        EXPECT_LE(std::abs((it + ib) - (t + b)), 2) << "badge y " << t << ".." << b << ", digit " << it << ".." << ib;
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
    std::unique_ptr<Client::ConferenceDialog> conferenceDialog_;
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
        list = std::make_unique<Client::ContactList>(*empty, *ann_.controller, *conferenceDialog_, callback_);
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

    ExpectBadgeDigitCentred();
}

// The light theme's badge: its digit in its middle too.
class ContactListLightRowsTest : public ContactListRowsTest
{
protected:
    std::string Theme() const override { return "light"; }
};

TEST_F(ContactListLightRowsTest, UnreadBadgeDigitIsCentred)
{
    OnUi([&] { list_->GetList()->select_item(-1); });
    ExpectBadgeDigitCentred();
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
        next = std::make_unique<Client::ContactList>(store, *ann_.controller, *conferenceDialog_, callback_);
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
    // A press within 200 ms of the last release is the second half of a double click: on a
    // fast machine Alpha's first press would complete Carl's double click.
    std::this_thread::sleep_for(400ms);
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

    // The notice box comes after the link is on the clipboard, docked in the narrow window
    // (its text wrapped to the window's width) under the notification caption.
    const std::string caption = lyr::locale("message", "title_notification");
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            std::optional<tqtest::DockedBox> box;
            OnUi([&] { box = tqtest::FindDockedBox(window_); });
            return box && box->caption == caption;
        },
        10s));
}
// ---- The context menu and the tool buttons ----

using ItemType = Client::ContactList::ItemType;
using UpdateAction = Proto::CONFERENCE_UPDATE_REQUEST::Action;

// An entry as the menu shows it: its key of section "contact_list", and whether a line is
// drawn under it.
struct Entry
{
    std::string key;
    bool line = false;
    bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Entry& e)
{
    return out << e.key << (e.line ? " (line)" : "");
}

// The scene with every kind of row the menu tells apart: the signed-in user listed in an own
// group and in another's, Carl (offline) in another's group too, and Alpha's members shown.
class ContactListActionsTest : public ContactListRowsTest
{
protected:
    void SetUp() override
    {
        ContactListRowsTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const auto& c : tqtest::SceneConferences())
            server_.AddConference(c);
        conn_ = server_.SessionOf(kMe).value_or(0);
        auto contacts = tqtest::SceneContacts();
        contacts[1].groups.emplace_back(kZeta, false); // Carl
        contacts.emplace_back(kMe, Proto::MemberState::Online, "ann", "Ann Lee", "11",
                              std::vector<Proto::Group>{Proto::Group(kFriends, false), Proto::Group(kZeta, false)});
        ASSERT_TRUE(ann_.store->UpdateContacts(static_cast<Proto::CONTACT_LIST::SortType>(1), true, contacts));
        lyr::config::set_string("ContactList", "Selected", "conference:alpha");
        lyr::config::set_int("User", "ConferenceUsersRolled", 1);
        Rebuilt();
        ASSERT_LE(80 + 32 * static_cast<int>(list_->ItemCount()), 655) << "every row must be on the screen";
    }

    // Wide enough for the list's message boxes to dock in it, where the test finds them.
    int Width() const override { return 640; }

    // The row of that kind for that id under that group (a conference's id for its members).
    int Row(ItemType type, int64_t id, int64_t group)
    {
        for (int i = 0; i < static_cast<int>(list_->ItemCount()); ++i)
        {
            const auto item = list_->GetItem(i);
            if (item && item->type == type && item->id == id && item->group_id == group)
                return i;
        }
        ADD_FAILURE() << "no row of type " << static_cast<int>(type) << " for " << id << " in " << group;
        return -1;
    }

    std::string KeyOf(const std::string& text)
    {
        for (const char* key : {"add_user", "remove_user", "call_user", "add_user_to_conference", "create_conference",
                                "start_conference", "connect_to_conference", "copy_conference_link",
                                "edit_conference", "delete_conference", "leave_conference"})
            if (lyr::locale("contact_list", key) == text)
                return key;
        return "?" + text;
    }

    // Right-clicks at `y` in the list with the pointer: the entries of the menu that opened,
    // none when it stayed closed.
    std::vector<Entry> MenuAt(int y)
    {
        OnUi([&] {
            list_->GetMenu()->hide();
            list_->GetMenu()->set_items({});
        });
        // The window takes a press within 200 ms of the last release as the second half of a
        // double click and swallows it: each right click leaves that time after the one before.
        std::this_thread::sleep_for(300ms);
        PointTo(150, y + 1);
        PointTo(150, y);
        Do({"click", "3"});
        std::vector<Entry> entries;
        OnUi([&] {
            // The menu pops up as its list of entries.
            const auto& menu = list_->GetMenu();
            if (!menu->get_list()->showed())
                return;
            for (const auto& item : menu->items())
                entries.push_back({KeyOf(item.text), item.state == lyr::menu_item_state::separator});
        });
        return entries;
    }
    // Opens the menu of row `row` and picks its entry `index` with the keys.
    void Pick(int row, int index)
    {
        ASSERT_FALSE(MenuAt(RowY(row)).empty());
        // The menu's list keeps the row chosen last time: start from the first.
        Do({"key", "Home"});
        for (int i = 0; i < index; ++i)
            Do({"key", "Down"});
        Do({"key", "Return"});
    }

    std::optional<tqtest::DockedBox> Box()
    {
        std::optional<tqtest::DockedBox> box;
        OnUi([&] { box = tqtest::FindDockedBox(window_); });
        return box;
    }
    // The box with the "message" text of `key`, its %s filled with `target` when given.
    ::testing::AssertionResult WaitBox(std::string_view key, std::optional<std::string_view> target = std::nullopt)
    {
        const std::string want = target ? Client::FormatLocaleText(lyr::locale("message", key), {*target})
                                        : lyr::locale("message", key);
        if (tqtest::WaitUntil([&] {
                const auto box = Box();
                return box && box->text == want;
            }))
            return ::testing::AssertionSuccess();
        const auto box = Box();
        return ::testing::AssertionFailure() << "no box \"" << want << "\"; open: " << (box ? box->text : "none");
    }
    // Presses the box's button `index` (yes is the first, no the second) with the pointer.
    void Answer(std::size_t index)
    {
        lyr::rect at{};
        OnUi([&] {
            const auto box = tqtest::FindDockedBox(window_);
            ASSERT_TRUE(box && box->buttons.size() > index);
            at = box->buttons[index]->position();
        });
        PointTo(at.left + at.width() / 2, at.top + at.height() / 2 + 1);
        PointTo(at.left + at.width() / 2, at.top + at.height() / 2);
        Click();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return !Box(); })) << "the box stayed open";
    }
    // Presses a tool button (0 add, 1 delete, 2 edit) with the pointer.
    void Tool(int index)
    {
        lyr::rect at{};
        OnUi([&] { at = list_->GetToolButtons().at(static_cast<std::size_t>(index))->position(); });
        PointTo(at.left + at.width() / 2, at.top + at.height() / 2 + 1);
        PointTo(at.left + at.width() / 2, at.top + at.height() / 2);
        Click();
    }
    void Select(int row)
    {
        OnUi([&] { list_->GetList()->select_item(row); });
    }

    // The conference_update_requests the server has read, parsed.
    std::vector<Proto::CONFERENCE_UPDATE_REQUEST::Command> Updates()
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
    // Returns once the server has read a request the client sent after everything before it:
    // one link, written in order, so what was not read by then was never sent.
    void SentSoFar()
    {
        const size_t asked = server_.Received(conn_, Proto::CommandType::GroupList).size();
        ann_.controller->UpdateGroupList();
        ASSERT_TRUE(server_.WaitForReceived(conn_, Proto::CommandType::GroupList, asked + 1));
    }

    size_t conn_ = 0;
};

TEST_F(ContactListActionsTest, EachKindOfRowHasItsMenu)
{
    const std::string call = "call_user";
    struct Case
    {
        std::string row;
        ItemType type;
        int64_t id, group;
        std::vector<Entry> entries; // "call" stands for the call entry
    };
    const std::vector<Case> cases = {
        {"own group", ItemType::Group, kFriends, kFriends, {{"add_user"}}},
        {"another's group", ItemType::Group, kZeta, kZeta, {}},
        {"online user of another's group", ItemType::GroupUser, kBob, kZeta, {{"call"}}},
        {"user without a state in another's group", ItemType::GroupUser, kDora, kDeep, {{"call"}}},
        {"offline user of another's group", ItemType::GroupUser, kCarl, kZeta, {}},
        {"me in another's group", ItemType::GroupUser, kMe, kZeta, {}},
        {"online contact", ItemType::Contact, kBob, kFriends, {{"call", true}, {"add_user"}, {"remove_user"}}},
        {"offline contact", ItemType::Contact, kCarl, kWork, {{"add_user"}, {"remove_user"}}},
        {"me as a contact", ItemType::Contact, kMe, kFriends, {{"add_user"}, {"remove_user"}}},
        {"conferences header", ItemType::ConferencesGroup, -1, -1, {{"create_conference"}}},
        {"own conference", ItemType::Conference, kAlpha, -1,
         {{"start_conference"}, {"copy_conference_link", true}, {"create_conference"}, {"edit_conference"},
          {"delete_conference"}}},
        {"another's conference", ItemType::Conference, kBeta, -1,
         {{"connect_to_conference"}, {"copy_conference_link", true}, {"create_conference"}, {"leave_conference"}}},
        {"member of a conference", ItemType::ConferenceUser, kAnnSmith, kAlpha, {}},
    };
    const auto expected = [](std::vector<Entry> entries, const std::string& callKey) {
        for (Entry& e : entries)
            if (e.key == "call")
                e.key = callKey;
        return entries;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(MenuAt(RowY(Row(c.type, c.id, c.group))), expected(c.entries, "call_user"));
    }
    // Below the last row: no menu.
    EXPECT_EQ(MenuAt(RowY(static_cast<int>(list_->ItemCount()))), std::vector<Entry>{});
    SaveScreenshot(window_, tqtest::BinaryDir() + "/contact_list_menu.png");

    // In a conference the call entry invites into it; every other menu stays as it was.
    ann_.controller->ConnectToConference(Proto::Conference("alpha"), false, false, false);
    ASSERT_TRUE(ann_.events.WaitFor(Controller::Event::ConferenceConnected));
    ASSERT_EQ(ann_.controller->GetState(), Controller::State::Conferencing);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.row + " in a conference");
        EXPECT_EQ(MenuAt(RowY(Row(c.type, c.id, c.group))), expected(c.entries, "add_user_to_conference"));
    }
    // ... and still calls, with the row's name.
    callback_.Clear();
    Pick(Row(ItemType::Contact, kBob, kFriends), 0);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !callback_.Reports().empty(); }));
    EXPECT_EQ(callback_.Reports().back().what, "call");
    EXPECT_EQ(callback_.Reports().back().text, "Bob Ray");
}

TEST_F(ContactListActionsTest, QuestionsSendOnlyOnYes)
{
    // Removing a contact and leaving another's conference, each from its menu, answered no.
    // Each question names its target.
    Pick(Row(ItemType::Contact, kCarl, kWork), 1);
    ASSERT_TRUE(WaitBox("contact_deletion_confirm", "Carl Oz"));
    Answer(1);
    Pick(Row(ItemType::Conference, kBeta, -1), 3);
    ASSERT_TRUE(WaitBox("conference_leaving_confirm", "Beta"));
    Answer(1);

    // The delete button on a member of my own conference asks about that conference; no sends
    // nothing, yes deletes it by its id alone.
    Select(Row(ItemType::ConferenceUser, kBob, kAlpha));
    Tool(1);
    ASSERT_TRUE(WaitBox("conference_deletion_confirm", "Alpha"));
    Answer(1);
    Tool(1);
    ASSERT_TRUE(WaitBox("conference_deletion_confirm", "Alpha"));
    Answer(0);
    ASSERT_TRUE(server_.WaitForReceived(conn_, Proto::CommandType::ConferenceUpdateRequest));
    SentSoFar();

    const auto updates = Updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].action, UpdateAction::Delete);
    EXPECT_EQ(updates[0].conference.id, kAlpha);
    EXPECT_TRUE(updates[0].conference.tag.empty());
    EXPECT_TRUE(updates[0].conference.name.empty());
    EXPECT_TRUE(updates[0].conference.members.empty());
    EXPECT_TRUE(server_.Received(conn_, Proto::CommandType::ContactsUpdate).empty());
}

// The selected conference is deleted by its founder: the rows below it move up, and the row
// number it had now names another row. Nothing is selected then, so the delete button asks to
// select something rather than to leave the conference that took the row.
TEST_F(ContactListActionsTest, ARowThatWentTakesTheSelectionWithIt)
{
    // No member rows under the selected conference: the rows below it stay where they are.
    lyr::config::set_int("User", "ConferenceUsersRolled", 0);
    Rebuilt();
    const int beta = Row(ItemType::Conference, kBeta, -1);
    Select(beta);
    auto rest = tqtest::SceneConferences();
    rest.back().deleted = true; // beta, as its founder's deletion reaches the store
    Proto::Conference gamma(kBeta + 1, "gamma", "Gamma", "", "Bob", kBob, Proto::ConferenceType::Symmetric, 0, 0,
                            {}, false, false, false, true);
    rest.push_back(gamma);
    ASSERT_TRUE(ann_.store->UpdateConferences(rest));
    ASSERT_TRUE(tqtest::WaitUntil([&] {
        const auto row = list_->GetItem(beta);
        return row && row->tag == "gamma";
    }));
    int selected = 0;
    OnUi([&] { selected = list_->GetList()->selected_item(); });
    EXPECT_EQ(selected, -1);
    Tool(1);
    ASSERT_TRUE(WaitBox("need_select_conference_or_contact"));
    Answer(0);
    SentSoFar();
    EXPECT_TRUE(server_.Received(conn_, Proto::CommandType::ConferenceUpdateRequest).empty());
}

TEST_F(ContactListActionsTest, WithoutTheRightToManageConferencesOnlyTheDenialShows)
{
    ASSERT_EQ(ann_.controller->GetGrants() & 0x20000u, 0u);
    const int header = Row(ItemType::ConferencesGroup, -1, -1);
    const int alpha = Row(ItemType::Conference, kAlpha, -1);
    const int member = Row(ItemType::ConferenceUser, kAnnSmith, kAlpha);
    struct Case
    {
        std::string what;
        std::function<void()> act;
        std::string box;
    };
    const std::vector<Case> cases = {
        {"create from the header's menu", [&] { Pick(header, 0); }, "conference_creating_denied"},
        {"create from a conference's menu", [&] { Pick(alpha, 2); }, "conference_creating_denied"},
        {"edit from the menu of my own conference", [&] { Pick(alpha, 3); }, "conference_editing_denied"},
        {"add button on the header", [&] { Select(header); Tool(0); }, "conference_creating_denied"},
        {"edit button on my own conference", [&] { Select(alpha); Tool(2); }, "conference_editing_denied"},
        {"edit button on a member of it", [&] { Select(member); Tool(2); }, "conference_editing_denied"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.act();
        ASSERT_TRUE(WaitBox(c.box));
        Answer(0);
        bool open = true;
        OnUi([&] { open = conferenceDialog_->IsOpen(); });
        EXPECT_FALSE(open);
    }
    SentSoFar();
    EXPECT_TRUE(server_.Received(conn_, Proto::CommandType::ConferenceUpdateRequest).empty());
}
} // namespace
