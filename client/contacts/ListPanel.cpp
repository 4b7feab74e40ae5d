/*
 * Keeps two lists, contacts and members, behind two tabs in one panel window, which is either
 * docked at the main window's left edge with a splitter beside it or floats as a window of its
 * own. Run lays out the tabs, starts the list of the current mode, docks the window if it is
 * pinned and then opens it; unpinning goes through Run again. Size events from the panel's window
 * are passed on to both lists. The docked width lives in the configuration, written by a splitter
 * drag and read back at the next layout.
 */
#include "client/contacts/ListPanel.h"

#include "app/config.h"
#include "client/contacts/ContactList.h"
#include "client/contacts/MemberList.h"
#include "toolkit/button.h"
#include "toolkit/graphic.h"
#include "toolkit/locale_selector.h"
#include "toolkit/splitter.h"
#include "toolkit/theme_selector.h"
#include "toolkit/window.h"

namespace Client
{

namespace
{

constexpr int kMinSize = 240;
constexpr int kSplitterWidth = 5;
// The splitter's smallest x. The two reserves below are what must stay free to its right, the
// larger one while the grid is shown.
constexpr int kLeftLimit = 290;
constexpr int kReserveWithGrid = 490;
constexpr int kReserve = 290;
constexpr int kTabsLeft = 10;
constexpr int kTabsGap = 10;
// Resizable borders, move by dragging, close button, pin button.
constexpr lyr::window_style kPanelStyle = static_cast<lyr::window_style>(0x27);

} // namespace

ListPanel::ListPanel(std::weak_ptr<lyr::window> mainWindow, ContactList& contactList, MemberList& memberList,
                     ListPanelCallback& callback)
    : mainWindow_(std::move(mainWindow)), contactList_(contactList), memberList_(memberList), callback_(callback),
      panelWindow_(std::make_shared<lyr::window>("window", nullptr)),
      contactsTab_(std::make_shared<lyr::button>(lyr::locale("list_panel", "contacts"), [this] { ShowContacts(); },
                                                 lyr::button_view::tab, "button", nullptr)),
      membersTab_(std::make_shared<lyr::button>(lyr::locale("list_panel", "members"), [this] { ShowMembers(); },
                                                lyr::button_view::tab, "button", nullptr)),
      splitter_(std::make_shared<lyr::splitter>(lyr::splitter_orientation::vertical,
                                                [this](int x, int y) { SplitterCallback(x, y); }, "splitter",
                                                nullptr))
{
    // The handler captures this, and the window is shared with the main window while docked, so it
    // can outlive the panel: the destructor has to unsubscribe.
    subscriberId_ = panelWindow_->subscribe([this](const lyr::event& e) { ReceiveEvents(e); }, lyr::event_type::internal);
    panelWindow_->set_min_size(kMinSize, kMinSize);
    contactsTab_->turn(true);
    membersTab_->disable();
}

ListPanel::~ListPanel()
{
    panelWindow_->unsubscribe(subscriberId_);
}

bool ListPanel::IsOpen()
{
    return panelWindow_->context().display != nullptr;
}

int ListPanel::LayoutReserve()
{
    return lyr::config::get_int("RenderersBox", "Showed", 0) != 0 ? kReserveWithGrid : kReserve;
}

void ListPanel::SetLimits(const lyr::window& main, int reserved)
{
    // In a main window 1200 wide the splitter moves between 290 and 910, or between 290 and 710
    // with the grid's reserve of 490.
    splitter_->set_margins(kLeftLimit, main.position().width() - reserved);
}

void ListPanel::Run()
{
    const auto main = mainWindow_.lock();
    // Each tab as wide as its caption needs (a tab keeps 10 pixels beside its caption), the
    // second 10 pixels after the first: both read whole in every language, left of the
    // caption's pin even at the narrowest width the splitter gives the panel.
    const lyr::font font = lyr::theme_font("button", "font");
    lyr::graphic* surface = main ? &main->get_graphic() : nullptr;
    const int contacts = lyr::measure_text(contactsTab_->caption(), font, surface).width() + 10;
    const int members = lyr::measure_text(membersTab_->caption(), font, surface).width() + 10;
    // With captions that make the tabs 70 and 80 wide, the first spans 10 to 80 and the second 90
    // to 170.
    panelWindow_->add_control(contactsTab_, {kTabsLeft, 2, kTabsLeft + contacts, 28});
    panelWindow_->add_control(membersTab_,
                              {kTabsLeft + contacts + kTabsGap, 2, kTabsLeft + contacts + kTabsGap + members, 28});
    if (panelMode_ == kContacts)
        contactList_.Run(panelWindow_);
    else
        memberList_.Run(panelWindow_);

    if (pinned_ && main)
    {
        main->add_control(panelWindow_, {});
        main->move_to_back(panelWindow_);
        main->add_control(splitter_, {});
        splitter_->show();
        UpdateHeight(main->position().height());
    }
    contactList_.UpdateParent();
    panelWindow_->init("", {}, kPanelStyle, [this] { Closed(); });
    panelWindow_->set_control_callback([this](lyr::window_control control, std::string& text, bool& goOn) {
        if (control != lyr::window_control::pin)
            return;
        (void)goOn;
        // pinned_ still holds the state before the press. The text set here names what the next
        // press will do, and the owner is told only after the switch, so it reads the new state.
        if (pinned_)
        {
            text = lyr::locale("window", "pin");
            Unpin();
        }
        else
        {
            text = lyr::locale("window", "unpin");
            Pin();
        }
        callback_.ListPanelPinChanged();
    });
}

void ListPanel::End()
{
    panelWindow_->destroy();
}

void ListPanel::Closed()
{
    // Still drawn inside the living main window: not a close the main window must hear of.
    if (pinned_ && IsOpen())
        return;
    callback_.ListPanelClosed();
    splitter_->hide();
}

void ListPanel::UpdateTop(int top)
{
    // Kept even while floating, since the next docking places the panel from it.
    top_ = top;
    if (!pinned_)
        return;
    const lyr::rect r = panelWindow_->position();
    // An all-zero rectangle means the window has not been placed yet; UpdateHeight will place it,
    // using the top just stored.
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0)
        return;
    panelWindow_->set_position({0, top, r.right, r.bottom});
    splitter_->set_position({r.right, top, r.right + kSplitterWidth, r.bottom});
    if (const auto main = mainWindow_.lock())
        SetLimits(*main, LayoutReserve());
}

void ListPanel::UpdateHeight(int height)
{
    // An unchanged bottom edge ends the call, so a new top or width alone does not take effect
    // here.
    if (!pinned_ || panelWindow_->position().bottom == height)
        return;
    const int width = lyr::config::get_int("ListPanel", "Width", 300);
    // With the default width of 300 the panel spans 0 to 298 and the splitter 300 to 305.
    panelWindow_->set_position({0, top_, width - 2, height});
    splitter_->set_position({width, top_, width + kSplitterWidth, height});
    if (const auto main = mainWindow_.lock())
        SetLimits(*main, LayoutReserve());
}

void ListPanel::UpdateWidth(int width)
{
    if (!pinned_)
        return;
    // Saved before the main window is looked up, because UpdateHeight takes the width from here
    // and would otherwise go back to the old one.
    lyr::config::set_int("ListPanel", "Width", width);
    if (const auto main = mainWindow_.lock())
    {
        const lyr::rect m = main->position();
        panelWindow_->set_position({0, top_, width - 2, m.height()});
        main->redraw({0, 0, m.width(), m.height()}, true);
    }
}

void ListPanel::SplitterCallback(int x, int)
{
    // The new width is applied first, so an owner that asks Right() during the callback gets the
    // new edge.
    UpdateWidth(x);
    callback_.ListPanelWidthChanged(x);
}

void ListPanel::ReceiveEvents(const lyr::event& e)
{
    if (e.type != lyr::event_type::internal || e.internal_event.type != lyr::internal_event_type::size_changed)
        return;
    // Embedded, the panel's window reaches 8 pixels less far than its lists are laid out for.
    const int width = pinned_ ? e.internal_event.x + 8 : e.internal_event.x;
    contactList_.UpdateSize(width, e.internal_event.y);
    memberList_.UpdateSize(width, e.internal_event.y);
}

void ListPanel::ShowContacts()
{
    if (panelMode_ == kContacts)
        return;
    // The mode is set even when the panel is closed: the next Run then starts the chosen list.
    panelMode_ = kContacts;
    contactsTab_->turn(true);
    membersTab_->turn(false);
    if (!IsOpen())
        return;
    memberList_.End();
    contactList_.Run(panelWindow_);
    const lyr::rect r = panelWindow_->position();
    // Switching tabs leaves the window's size as it was, so the list is given it directly, with
    // the same 8 pixels added as in ReceiveEvents.
    contactList_.UpdateSize(pinned_ ? r.width() + 8 : r.width(), r.height());
}

void ListPanel::ShowMembers()
{
    if (panelMode_ == kMembers)
        return;
    panelMode_ = kMembers;
    membersTab_->turn(true);
    contactsTab_->turn(false);
    if (!IsOpen())
        return;
    memberList_.Run(panelWindow_);
    contactList_.End();
    const lyr::rect r = panelWindow_->position();
    memberList_.UpdateSize(pinned_ ? r.width() + 8 : r.width(), r.height());
}

void ListPanel::ActivateMembers()
{
    const auto main = mainWindow_.lock();
    if (pinned_ && IsOpen() && main)
    {
        main->move_to_back(panelWindow_);
        // The larger reserve is passed outright instead of through LayoutReserve, so the limit
        // does not depend on the stored setting.
        SetLimits(*main, kReserveWithGrid);
    }
    ShowMembers();
    membersTab_->enable();
}

void ListPanel::DeactivateMembers()
{
    const auto main = mainWindow_.lock();
    if (pinned_ && IsOpen() && main)
        SetLimits(*main, kReserve);
    // The contacts come to the front before the members tab is disabled, so the panel never rests
    // on a tab that cannot be pressed.
    ShowContacts();
    membersTab_->disable();
}

void ListPanel::Pin()
{
    if (pinned_)
        return;
    // Set before the layout, because UpdateHeight does nothing while the panel is unpinned.
    pinned_ = true;
    if (const auto main = mainWindow_.lock())
    {
        UpdateHeight(main->position().height());
        main->add_control(panelWindow_, {});
        main->move_to_back(panelWindow_);
        splitter_->show();
    }
    contactList_.UpdateParent();
}

void ListPanel::Unpin()
{
    if (!pinned_)
        return;
    // Cleared before Run, which would otherwise dock the window again instead of opening it on its
    // own.
    pinned_ = false;
    if (const auto main = mainWindow_.lock())
    {
        main->remove_control(panelWindow_);
        splitter_->hide();
    }
    Run();
}

bool ListPanel::IsShowed()
{
    return pinned_ && IsOpen();
}

int ListPanel::Right()
{
    if (!pinned_ || !IsOpen())
        return 0;
    const int width = panelWindow_->position().width();
    // The x where the docked panel and its splitter end: a panel 298 wide gives 303. Floating,
    // closed or not yet laid out, it takes no room and gives 0.
    return width > 0 ? width + kSplitterWidth : 0;
}

} // namespace Client
