// The side list panel in a 1200 x 700 host window that stands for the main window: pinned
// layout and width, the splitter's limits dragged with the real pointer, the two tabs (and their
// captions whole in every language), pinning and unpinning through the caption's pin, and the
// close of the floating panel.

#include "app/config.h"
#include "client/contacts/ContactList.h"
#include "client/contacts/ListPanel.h"
#include "client/contacts/MemberList.h"
#include "tests/support/ClientResources.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/ContactsScene.h"
#include "tests/support/LayoutWalk.h"
#include "tests/support/ControlWindow.h"
#include "tests/support/SessionClient.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"
#include "toolkit/button.h"
#include "toolkit/list.h"
#include "toolkit/locale_selector.h"
#include "toolkit/splitter.h"
#include "toolkit/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

constexpr int kMainWidth = 1200;
constexpr int kMainHeight = 700;
constexpr int kPanelTop = 48; // the toolbar's bottom

class ListPanelTest : public tqtest::ControlWindow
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
        OpenWindow(kMainWidth, kMainHeight);
        conferenceDialog_ = std::make_unique<Client::ConferenceDialog>(window_, *ann_.controller, *ann_.store);
        contacts_ = std::make_unique<Client::ContactList>(*ann_.store, *ann_.controller, *conferenceDialog_,
                                                          contactCallback_);
        panel_ = std::make_unique<Client::ListPanel>(window_, *contacts_, *ann_.members, callback_);
    }

    void TearDown() override
    {
        OnUi([&] {
            panel_->End();
            contacts_->End();
            ann_.members->End();
        });
        // A floating panel closes on the event thread.
        OnUi([] {});
        OnUi([&] {
            panel_.reset();
            contacts_.reset();
            conferenceDialog_.reset();
        });
        ControlWindow::TearDown();
    }

    void Start()
    {
        OnUi([&] {
            panel_->UpdateTop(kPanelTop);
            panel_->Run();
        });
        OnUi([] {});
    }

    lyr::rect PanelPlace()
    {
        lyr::rect r{};
        OnUi([&] { r = panel_->GetWindow()->position(); });
        return r;
    }
    lyr::rect SplitterPlace()
    {
        lyr::rect r{};
        OnUi([&] { r = panel_->GetSplitter()->position(); });
        return r;
    }
    int Right()
    {
        int right = -1;
        OnUi([&] { right = panel_->Right(); });
        return right;
    }
    bool Holds(const std::shared_ptr<lyr::i_control>& control)
    {
        bool found = false;
        OnUi([&] {
            const auto& controls = panel_->GetWindow()->controls();
            found = std::find(controls.begin(), controls.end(), control) != controls.end();
        });
        return found;
    }
    // Drags the splitter from its middle to the window's x; returns the width reported last.
    std::string Drag(int toX)
    {
        const lyr::rect s = SplitterPlace();
        callback_.Clear();
        PointTo((s.left + s.right) / 2, 300);
        // A press within the double-click time of the last release is swallowed as the second
        // half of a double click: this drag must not follow the last one that quickly.
        std::this_thread::sleep_for(400ms);
        Do({"mousedown", "1"});
        PointTo(toX, 310);
        PointTo(toX, 300);
        Do({"mouseup", "1"});
        const auto reports = callback_.Reports();
        return reports.empty() ? "" : reports.back();
    }
    // The caption's pin button of the panel's window, as its own click does.
    void PressPin()
    {
        OnUi([&] { panel_->GetWindow()->pin(); });
        OnUi([] {});
    }
    // Whether one of the panel window's buttons (the caption's pin among them) reads `text`.
    bool HasButtonCaption(const std::string& text)
    {
        bool found = false;
        OnUi([&] {
            for (const auto& c : panel_->GetWindow()->controls())
                if (const auto b = std::dynamic_pointer_cast<lyr::button>(c); b && b->caption() == text)
                    found = true;
        });
        return found;
    }

    tqtest::SettingsFile settings_;
    tqtest::ConferenceTestServer server_;
    tqtest::SessionClient ann_{tqtest::AnnAccount()};
    tqtest::RecordingContactListCallback contactCallback_;
    tqtest::RecordingListPanelCallback callback_;
    std::unique_ptr<Client::ConferenceDialog> conferenceDialog_;
    std::unique_ptr<Client::ContactList> contacts_;
    std::unique_ptr<Client::ListPanel> panel_;
};

TEST_F(ListPanelTest, AFreshPanelIsPinnedWithTheContactsAndTheDefaultWidth)
{
    Start();
    EXPECT_TRUE(panel_->Pinned());
    EXPECT_EQ(panel_->GetPanelMode(), 0);
    EXPECT_EQ(PanelPlace(), (lyr::rect{0, kPanelTop, 298, kMainHeight}));
    EXPECT_EQ(SplitterPlace(), (lyr::rect{300, kPanelTop, 305, kMainHeight}));
    EXPECT_EQ(Right(), 303);
    bool showed = false, contactsOn = false, membersEnabled = true;
    OnUi([&] {
        showed = panel_->IsShowed();
        contactsOn = panel_->GetContactsTab()->turned();
        membersEnabled = panel_->GetMembersTab()->enabled();
    });
    EXPECT_TRUE(showed);
    EXPECT_TRUE(contactsOn);
    EXPECT_FALSE(membersEnabled);
    // The contact list runs inside, laid out for the panel's size (8 more across while pinned).
    EXPECT_TRUE(Holds(contacts_->GetList()));
    lyr::rect list{};
    OnUi([&] { list = contacts_->GetList()->position(); });
    EXPECT_EQ(list, (lyr::rect{10, kPanelTop + 80, 298 + 8 - 10, kMainHeight - 45}));
    EXPECT_EQ(contacts_->ItemCount(), 12u);
}

TEST_F(ListPanelTest, TheSplitterSetsTheWidthWithinItsLimits)
{
    Start();
    EXPECT_EQ(Drag(400), "width 400");
    EXPECT_EQ(lyr::config::get_int("ListPanel", "Width", 0), 400);
    EXPECT_EQ(PanelPlace(), (lyr::rect{0, kPanelTop, 398, kMainHeight}));
    EXPECT_EQ(Drag(1150), "width 905"); // its far edge stops at 1200 - 290
    EXPECT_EQ(Drag(100), "width 290");

    // While the renderer grid shows, more room stays on the right.
    lyr::config::set_int("RenderersBox", "Showed", 1);
    OnUi([&] { panel_->UpdateTop(kPanelTop); });
    EXPECT_EQ(Drag(1150), "width 705");
    lyr::config::set_int("RenderersBox", "Showed", 0);
    OnUi([&] { panel_->UpdateTop(kPanelTop); });
    EXPECT_EQ(Drag(1150), "width 905");

    OnUi([&] { panel_->ActivateMembers(); });
    EXPECT_EQ(Drag(1150), "width 705");
    OnUi([&] { panel_->DeactivateMembers(); });
    EXPECT_EQ(Drag(1150), "width 905");
}

TEST_F(ListPanelTest, TabsSwitchBetweenTheTwoLists)
{
    Start();
    OnUi([&] { panel_->ActivateMembers(); });
    EXPECT_EQ(panel_->GetPanelMode(), 1);
    EXPECT_TRUE(Holds(ann_.members->GetList()));
    EXPECT_FALSE(Holds(contacts_->GetList()));
    lyr::rect list{};
    OnUi([&] { list = ann_.members->GetList()->position(); });
    EXPECT_EQ(list, (lyr::rect{10, kPanelTop + 45, 298 + 8 - 10, kMainHeight - 45}));

    // A click on the contacts tab, then on the members tab.
    PointTo(60, kPanelTop + 15);
    Click();
    EXPECT_EQ(panel_->GetPanelMode(), 0);
    EXPECT_TRUE(Holds(contacts_->GetList()));
    EXPECT_FALSE(Holds(ann_.members->GetList()));
    PointTo(170, kPanelTop + 15);
    Click();
    EXPECT_EQ(panel_->GetPanelMode(), 1);

    OnUi([&] { panel_->DeactivateMembers(); });
    EXPECT_EQ(panel_->GetPanelMode(), 0);
    bool membersEnabled = true;
    OnUi([&] { membersEnabled = panel_->GetMembersTab()->enabled(); });
    EXPECT_FALSE(membersEnabled);
    // The disabled tab does nothing.
    PointTo(170, kPanelTop + 15);
    Click();
    EXPECT_EQ(panel_->GetPanelMode(), 0);

    // Closed, the panel only switches its tabs and mode.
    OnUi([&] { panel_->End(); });
    EXPECT_EQ(callback_.Reports(), (std::vector<std::string>{"closed"}));
    bool membersOn = false;
    OnUi([&] {
        panel_->ShowMembers();
        membersOn = panel_->GetMembersTab()->turned();
    });
    EXPECT_EQ(panel_->GetPanelMode(), 1);
    EXPECT_TRUE(membersOn);
    EXPECT_FALSE(Holds(ann_.members->GetList()));
}

TEST_F(ListPanelTest, UnpinnedItFloatsAndPinnedAgainItReturnsToTheLeftEdge)
{
    lyr::config::set_int("ListPanel", "Width", 350);
    Start();
    EXPECT_EQ(PanelPlace(), (lyr::rect{0, kPanelTop, 348, kMainHeight}));
    const std::string undock = lyr::locale("window", "unpin");
    const std::string dock = lyr::locale("window", "pin");

    PressPin();
    EXPECT_FALSE(panel_->Pinned());
    EXPECT_TRUE(HasButtonCaption(dock));
    EXPECT_FALSE(HasButtonCaption(undock));
    xcb_window_t floating = 0;
    OnUi([&] { floating = panel_->GetWindow()->context().wnd; });
    ASSERT_NE(floating, 0u);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Mapped(floating); }, 10s));
    EXPECT_EQ(Right(), 0);
    bool showed = true;
    OnUi([&] { showed = panel_->IsShowed(); });
    EXPECT_FALSE(showed);
    bool splitterShown = true;
    OnUi([&] { splitterShown = panel_->GetSplitter()->showed(); });
    EXPECT_FALSE(splitterShown);
    // Floating, the main window's layout calls leave it alone.
    SaveScreenshot(window_, tqtest::BinaryDir() + "/list_panel_host.png");
    const lyr::rect floatingPlace = PanelPlace();
    OnUi([&] {
        panel_->UpdateHeight(500);
        panel_->UpdateWidth(600);
        panel_->UpdateTop(10);
        panel_->UpdateTop(kPanelTop);
    });
    EXPECT_EQ(PanelPlace(), floatingPlace);
    EXPECT_EQ(lyr::config::get_int("ListPanel", "Width", 0), 350);

    PressPin();
    EXPECT_TRUE(panel_->Pinned());
    EXPECT_TRUE(HasButtonCaption(undock));
    EXPECT_FALSE(HasButtonCaption(dock));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !Mapped(floating); }, 10s));
    EXPECT_EQ(PanelPlace(), (lyr::rect{0, kPanelTop, 348, kMainHeight}));
    EXPECT_EQ(Right(), 353);
    OnUi([&] { splitterShown = panel_->GetSplitter()->showed(); });
    EXPECT_TRUE(splitterShown);
    EXPECT_EQ(callback_.Reports(), (std::vector<std::string>{"pin", "pin"}));
    EXPECT_TRUE(Holds(contacts_->GetList()));
    OnUi([&] { window_->redraw({0, 0, kMainWidth, kMainHeight}, true); });
    OnUi([] {});
    SaveScreenshot(window_, tqtest::BinaryDir() + "/list_panel_pinned.png");
}

TEST_F(ListPanelTest, ClosingTheFloatingPanelIsReported)
{
    Start();
    PressPin();
    xcb_window_t floating = 0;
    OnUi([&] { floating = panel_->GetWindow()->context().wnd; });
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Mapped(floating); }, 10s));
    callback_.Clear();
    peer_->SendDeleteRequest(floating);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !callback_.Reports().empty(); }, 10s));
    EXPECT_EQ(callback_.Reports(), (std::vector<std::string>{"closed"}));
    bool splitterShown = true;
    OnUi([&] { splitterShown = panel_->GetSplitter()->showed(); });
    EXPECT_FALSE(splitterShown);
}

} // namespace

namespace
{

struct PanelLanguage
{
    lyr::locale_type type;
    const char* name;
};

void PrintTo(const PanelLanguage& language, std::ostream* out)
{
    *out << language.name;
}

class ListPanelLanguages : public ListPanelTest, public ::testing::WithParamInterface<PanelLanguage>
{
};

// The two tabs read whole beside the caption's pin and close buttons in each language, at the
// default width and at the narrowest the splitter allows, as the main window and the sign-in
// screen show the panel: neither tab widens past its place, none lies under the pin.
TEST_P(ListPanelLanguages, TheTabsShowTheirCaptionsWholeBesideThePin)
{
    lyr::error error;
    ASSERT_TRUE(lyr::set_locale_from_type(GetParam().type, error)) << error.str();
    // The tabs take their captions when the panel is made.
    OnUi([&] { panel_ = std::make_unique<Client::ListPanel>(window_, *contacts_, *ann_.members, callback_); });
    for (const int width : {300, 290})
    {
        SCOPED_TRACE("width " + std::to_string(width));
        lyr::config::set_int("ListPanel", "Width", width);
        if (width == 300)
            Start();
        else
            OnUi([&] { panel_->UpdateWidth(width); });
        Drawn(window_);
        tqtest::LayoutFaults found;
        OnUi([&] { tqtest::WalkLayout(panel_->GetWindow(), found); });
        for (const auto& fault : found.faults)
            ADD_FAILURE() << fault;
    }
    ASSERT_TRUE(lyr::set_locale_from_type(lyr::locale_type::eng, error)) << error.str();
}

INSTANTIATE_TEST_SUITE_P(Languages, ListPanelLanguages,
                         ::testing::Values(PanelLanguage{lyr::locale_type::eng, "English"},
                                           PanelLanguage{lyr::locale_type::rus, "Russian"},
                                           PanelLanguage{lyr::locale_type::kaz, "Kazakh"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
