// The contact list as a panel of its parent window: construction, entering and leaving the
// window, layout, drawing one row, search, selection, clicks and activation.

#include "client/contacts/ContactList.h"

#include "app/Logger.h"
#include "app/config.h"
#include "client/common/ConferenceTitle.h"
#include "toolkit/button.h"
#include "toolkit/image.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "toolkit/menu.h"
#include "toolkit/message.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>

namespace Client
{

namespace
{

// Also the width of one indent step in DrawItem. The range of x that ClickItem accepts for rolling
// a conference's users rests on the same 32, so change them together.
constexpr int kRowHeight = 32;
constexpr unsigned long kDeactivatedBar = 0xEA0A28;

using Common::FetchLogger;

// Drops blanks at both ends only. Selecting, activating and calling by name use the result and
// skip the row when it comes out empty.
std::string Trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \n\r\t";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Conference members are left out on purpose of the test: callers that accept them too add
// ItemType::ConferenceUser themselves.
bool IsUserRow(ContactList::ItemType type)
{
    return type == ContactList::ItemType::GroupUser || type == ContactList::ItemType::Contact;
}

// Byte by byte through the default locale's single-byte upper-case mapping; an empty needle
// matches nothing.
bool ContainsNoCase(std::string_view haystack, std::string_view needle)
{
    // std::search reports an empty needle as found at the start, so without this test clearing the
    // search field could select a row.
    if (needle.empty() || needle.size() > haystack.size())
        return false;
    // The cast to unsigned char comes first because std::toupper is undefined for negative values,
    // which bytes above 127 become where char is signed.
    const auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return upper(a) == upper(b); }) != haystack.end();
}

} // namespace

// Builds the controls, subscribes to the store and wires the callbacks. The store, controller,
// dialog and callback object are kept by reference and must outlive the list. Until Run supplies a
// window, a notice from the store ends in RequestUpdate without effect.
ContactList::ContactList(Storage::Storage& storage, Controller::IController& controller,
                         ConferenceDialog& conferenceDialog, IContactListCallback& callback)
    : storage_(storage), controller_(controller), conferenceDialog_(conferenceDialog), callback_(callback),
      contactDialog_(storage, controller,
                     [this](ContactDialogMode mode, const std::vector<Proto::Member>& members) {
                         ContactDialogCallback(mode, members);
                     })
{
    search_ = std::make_shared<lyr::input>("", lyr::input_view::single_line, lyr::input_content::any, 100, "input",
                                           nullptr);
    list_ = std::make_shared<lyr::list>("list", nullptr);

    // The position in this table is the icon's index, so the order must follow the icon constants
    // of the class. An entry too few would compile and leave a null file name at the end.
    static constexpr const char* files[IconCount] = {
        "ContactList/conferences_rolled.png", "ContactList/conferences_expanded.png", "ContactList/sym_conf.png",
        "ContactList/asym_conf.png",          "ContactList/asym_ss_conf.png",         "ContactList/sym_conf_my.png",
        "ContactList/asym_conf_my.png",       "ContactList/asym_ss_conf_my.png",      "ContactList/group_rolled.png",
        "ContactList/group_expanded.png",     "ContactList/account_deleted.png",      "ContactList/account_offline.png",
        "ContactList/account_online.png",     "MemberList/owner_member.png",          "MemberList/moderator_member.png",
        "MemberList/ordinary_member.png",     "MemberList/readonly_member.png",
    };
    // One image object per kind, shared by the rows: RightClickItem recognises offline users by
    // comparing these pointers.
    for (int i = 0; i < IconCount; ++i)
        icons_[i] = std::make_shared<lyr::image>(files[i], nullptr);

    menu_ = std::make_shared<lyr::menu>("menu", nullptr);
    const auto tool = [](const char* key, std::function<void()> click, const char* file, int size) {
        return std::make_shared<lyr::button>(lyr::locale("button", key), std::move(click), lyr::button_view::image,
                                             std::string_view(file), size, "tool_button", nullptr);
    };
    addButton_ = tool("add", [this] { Add(); }, "ContactList/add.png", 32);
    deleteButton_ = tool("del", [this] { Del(); }, "ContactList/del.png", 24);
    editButton_ = tool("edit", [this] { Edit(); }, "ContactList/edit.png", 24);
    separator_ = std::make_shared<lyr::image>("ContactList/separator.png", nullptr);

    system_ = FetchLogger("System");
    error_ = FetchLogger("Error");

    // The receivers ignore what the store passes and merely ask for a rebuild. Messages count as
    // well, as rows show an unread number. Each slot of receiverIds_ belongs to one kind of
    // receiver, and the destructor unsubscribes by the same numbering.
    receiverIds_[0] = storage_.SubscribeMessagesReceiver(
        [this](Storage::MessageAction, const std::vector<Proto::Message>&) { RequestUpdate(); });
    receiverIds_[1] = storage_.SubscribeContactsReceiver([this](const std::vector<Proto::Member>&) { RequestUpdate(); });
    receiverIds_[2] = storage_.SubscribeGroupsReceiver([this](const std::vector<Proto::Group>&) { RequestUpdate(); });
    receiverIds_[3] =
        storage_.SubscribeConferencesReceiver([this](const std::vector<Proto::Conference>&) { RequestUpdate(); });

    search_->set_change_callback([this] { SearchChange(); });
    list_->set_item_height_callback([](int, int& height) { height = kRowHeight; });
    list_->set_draw_callback([this](lyr::graphic& g, int item, lyr::rect row, lyr::list::item_state state) {
        DrawItem(g, item, row, state);
    });
    list_->set_item_change_callback([this](int item) { ChangeItem(item); });
    list_->set_item_activate_callback([this](int item) { ActivateItem(item); });
    // A left click passes on only x, which decides whether a conference's icon was hit; any other
    // button opens the context menu, which needs the full point.
    list_->set_item_click_callback([this](lyr::list::click_button button, int item, int x, int y) {
        if (button == lyr::list::click_button::left)
            ClickItem(item, x);
        else
            RightClickItem(item, x, y);
    });
}

ContactList::~ContactList()
{
    // The store outlives the list; a change it makes later must reach nobody.
    storage_.UnsubscribeMessagesReceiver(receiverIds_[0]);
    // Each id goes back to the kind of receiver it came from; the closures behind them hold this,
    // so none may remain subscribed.
    storage_.UnsubscribeContactsReceiver(receiverIds_[1]);
    storage_.UnsubscribeGroupsReceiver(receiverIds_[2]);
    storage_.UnsubscribeConferencesReceiver(receiverIds_[3]);
    // The window's subscription holds this as well. If the window has already gone, there is
    // nothing left to undo.
    if (const auto w = subscribed_.lock())
        w->unsubscribe(subscription_);
}

// Run adds and End removes exactly this set, so a new control belongs here to be taken out again
// as well. Its place in the layout is set separately in UpdateSize.
std::vector<std::shared_ptr<lyr::i_control>> ContactList::PanelControls() const
{
    return {search_, list_, menu_, addButton_, deleteButton_, separator_, editButton_};
}

// parent_ is set first because UpdateParent reads it to make the message box. Then the controls
// enter the window, the event subscription is settled and the rows are built, which also catches
// up on changes that came while there was no window.
void ContactList::Run(std::weak_ptr<lyr::window> parent)
{
    {
        std::lock_guard lock(parentMutex_);
        parent_ = parent;
    }
    UpdateParent();
    if (const auto w = parent.lock())
    {
        for (const auto& control : PanelControls())
            w->add_control(control, {});
        for (const auto& control : {std::shared_ptr<lyr::i_control>(search_), std::shared_ptr<lyr::i_control>(list_),
                                    std::shared_ptr<lyr::i_control>(addButton_),
                                    std::shared_ptr<lyr::i_control>(editButton_),
                                    std::shared_ptr<lyr::i_control>(deleteButton_),
                                    std::shared_ptr<lyr::i_control>(separator_)})
            control->update_theme(nullptr);
        // Rebuild requests keep coming while the panel is out of the window, from the window
        // the panel last ran in.
        if (subscribed_.lock() != w)
        {
            // subscription_ holds a single id, so the former window must be left before the new id
            // overwrites it. Running again in the same window skips this and keeps one
            // subscription, so one event does not cause two rebuilds.
            if (const auto former = subscribed_.lock())
                former->unsubscribe(subscription_);
            subscription_ = w->subscribe([this](const lyr::event& e) { ReceiveEvents(e); }, lyr::event_type::internal);
            subscribed_ = w;
        }
    }
    UpdateItems();
}

// The receiving end of RequestUpdate: the code given to emit_event arrives in x, and events with
// other codes are ignored.
void ContactList::ReceiveEvents(const lyr::event& e)
{
    if (e.type == lyr::event_type::internal && e.internal_event.type == lyr::internal_event_type::user_emitted &&
        e.internal_event.x == UpdateItemsEvent)
        UpdateItems();
}

// Store receivers come here instead of calling UpdateItems, so the rebuild goes through the
// window's events. The mutex guards parent_ against Run and is released before the event is
// emitted. With no window the request is dropped.
void ContactList::RequestUpdate()
{
    std::shared_ptr<lyr::window> parent;
    {
        std::lock_guard lock(parentMutex_);
        parent = parent_.lock();
    }
    if (parent)
        parent->emit_event(UpdateItemsEvent, 0);
}

// Makes a new message box for the current window, placed on the window above it if there is one.
// With no window the old box stays as it is.
void ContactList::UpdateParent()
{
    std::shared_ptr<lyr::window> parent;
    {
        std::lock_guard lock(parentMutex_);
        parent = parent_.lock();
    }
    if (!parent)
        return;
    // Lets go of the old box before the new one is made, so the list does not hold two at once.
    message_.reset();
    const auto grandParent = parent->parent().lock();
    message_ = std::make_shared<lyr::message>(grandParent ? grandParent : parent, true, nullptr);
}

// Takes the controls out but keeps parent_ and the event subscription, so the rows stay current
// while the panel is hidden. The control objects live on and Run can add them again.
void ContactList::End()
{
    std::shared_ptr<lyr::window> parent;
    {
        std::lock_guard lock(parentMutex_);
        parent = parent_.lock();
    }
    if (!parent)
        return;
    for (const auto& control : PanelControls())
        parent->remove_control(control);
}

// Rectangles are left, top, right, bottom. In a panel of 300 by 600 the list spans 80 to 555
// vertically, the add button 559 to 595 and the smaller buttons 567 to 595, sharing its bottom
// edge.
void ContactList::UpdateSize(int width, int height)
{
    search_->set_position({10, 45, width - 10, 70});
    list_->set_position({10, 80, width - 10, height - 45});
    addButton_->set_position({10, height - 41, 46, height - 5});
    deleteButton_->set_position({56, height - 33, 84, height - 5});
    separator_->set_position({86, height - 33, 92, height - 5});
    editButton_->set_position({94, height - 33, 122, height - 5});
    // A lower panel may have pushed the selected row out of view.
    list_->make_selected_visible();
}

// Paints from back to front: background, name, number, unread badge, icon and last the bar of a
// deactivated account. The mutex keeps the rows in place while r refers to one of them.
void ContactList::DrawItem(lyr::graphic& surface, int item, lyr::rect row, lyr::list::item_state state)
{
    std::lock_guard lock(listMutex_);
    // The control may ask for a row that the current rows no longer have; it is left unpainted.
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size())
        return;
    const Item& r = items_[static_cast<std::size_t>(item)];
    const int height = row.height();
    const int border = lyr::theme_dimension("list", "border_width");
    if (state == lyr::list::item_state::active)
        surface.draw_rect(row, lyr::theme_color("list", "active_item"));
    else if (state == lyr::list::item_state::selected)
        surface.draw_rect(row, lyr::theme_color("list", "selected_item"));

    // A group starts at its level, other rows one step further in: at level 1 a group is indented
    // by 32 and a contact by 64.
    const int indent = r.type == ItemType::Group ? r.level * kRowHeight : (r.level + 1) * kRowHeight;
    const unsigned long colour = lyr::theme_color("contact_list", "text");
    const lyr::font font = lyr::theme_font("list", "font");

    // The 38 is the 32 of the icon and a gap of 6. With indent 32 and no border the icon ends at
    // 64 and the name starts at 70.
    const int nameLeft = row.left + border + indent + 38;
    // Added to top and bottom alike, so the text box slides down without changing its height. A 14
    // high font in a 32 high row gives 9.
    const int dy = (height - font.size) / 2;
    // The title form is for display only; searching and the callbacks use the row's stored name.
    // As a copy it can be truncated without harm to the row.
    std::string name = r.type == ItemType::Conference ? ConferenceTitle(r.name) : r.name;
    lyr::truncate_line(name, surface, font, row.right - nameLeft, "…");
    surface.draw_text({nameLeft, row.top + dy, row.right, row.bottom + dy}, name, colour, font);

    if (storage_.GetShowNumbers())
    {
        std::string number = r.number;
        lyr::truncate_line(number, surface, font, 32, "…");
        // The box runs from 26 left of the icon column's indent to 6 right of it, border included,
        // which is the 32 the number was truncated to.
        surface.draw_text({nameLeft - 64, row.top + dy, row.left + border + indent + 6, row.bottom + dy}, number,
                          colour, font);
    }

    if (r.unreaded_count != 0)
    {
        const unsigned long background = lyr::theme_color("contact_list", "unreaded_background");
        const unsigned long text = lyr::theme_color("contact_list", "unreaded_text");
        const lyr::font badgeFont = lyr::theme_font("contact_list", "unreaded_font");
        const std::string count = std::to_string(r.unreaded_count);
        // The measured size is the digits' ink (digits have no descent): the ink sits on the
        // baseline, which draw_text puts 5/6 of the font size below the top it is given. The
        // badge is centred in the row and the ink in the badge, both ways.
        const lyr::rect size = surface.measure_text(count, badgeFont);
        const int w = size.width();
        const int h = size.height();
        const int bh = h + 6;
        // Never narrower than it is high, so one digit does not give a thin badge. With ink 8 high
        // the height is 14: ink 6 wide gives width 14, ink 20 wide gives 28.
        const int bw = std::max(w + 8, bh);
        const int top = row.top + (height - bh) / 2;
        const lyr::rect badge{row.right - 6 - bw, top, row.right - 6, top + bh};
        surface.draw_rect(badge, background, background, 1, 8);
        // With a row of 32 at top 0 and ink 8 high, bh is 14 and the badge spans 9 to 23. The
        // baseline falls at 9 + 22 / 2 = 20, so the ink fills 12 to 20 with 3 free on both sides.
        // A font of size 12 is then drawn from 20 - 10 = 10.
        const int baseline = top + (bh + h) / 2;
        const int textTop = baseline - (badgeFont.size * 5) / 6;
        surface.draw_text({badge.left + (bw - w) / 2, textTop, badge.right, textTop + badgeFont.size}, count, text,
                          badgeFont);
    }

    const lyr::rect icon{row.left + indent, row.top, row.left + indent + 32, row.top + 32};
    if (r.image)
    {
        // The image is shared between rows, so it still has the place of the row drawn before and
        // must be moved each time.
        r.image->set_position(icon);
        r.image->draw(surface, icon);
    }
    // Drawn after the icon so that it lies across it: 22 wide and 4 high, centred in the 32 by 32
    // square.
    if (r.deactivated)
        surface.draw_rect({icon.left + 5, row.top + 14, icon.left + 27, row.top + 18}, kDeactivatedBar, kDeactivatedBar,
                          1, 4);
}

// Selects the first row from the top that contains the typed text. No match leaves the selection
// as it was.
void ContactList::SearchChange()
{
    const std::string query = search_->text();
    // Digits alone search the numbers, anything else the names: "12" finds number 3120, while
    // "12a" is looked for in names. Empty text counts as digits but matches nothing.
    const bool digits = query.find_first_not_of("0123456789") == std::string::npos;
    int found = -1;
    {
        std::lock_guard lock(listMutex_);
        for (std::size_t i = 0; i < items_.size(); ++i)
        {
            if (ContainsNoCase(digits ? items_[i].number : items_[i].name, query))
            {
                found = static_cast<int>(i);
                break;
            }
        }
    }
    if (found != -1)
        list_->select_item(found);
}

// Runs from the list control, also inside a rebuild with the rows' mutex held: reads the rows
// without taking it (both happen on the UI thread only).
void ContactList::ChangeItem(int item)
{
    // The saved "Selected" value is left alone here, so losing the selection does not erase the
    // last remembered row.
    if (item == -1)
    {
        callback_.ContactUnselected();
        return;
    }
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size())
        return;
    const Item& r = items_[static_cast<std::size_t>(item)];
    switch (r.type)
    {
    // Each kind of row is saved with its own prefix, as ids alone would not tell a group from a
    // contact. Selecting a group is only remembered; callback_ is not told.
    case ItemType::Group: lyr::config::set_string("ContactList", "Selected", "group:" + std::to_string(r.id)); break;
    case ItemType::GroupUser:
    case ItemType::Contact:
    {
        const std::string name = Trimmed(r.name);
        // A user without a usable name is neither reported nor remembered.
        if (name.empty())
            break;
        callback_.ContactSelected(r.id, name);
        lyr::config::set_string("ContactList", "Selected", "contact:" + std::to_string(r.id));
        break;
    }
    case ItemType::ConferencesGroup: lyr::config::set_string("ContactList", "Selected", "conferences_group"); break;
    case ItemType::Conference:
        // Conferences are reported and remembered by tag, not by id.
        callback_.ConferenceSelected(r.tag, r.name);
        lyr::config::set_string("ContactList", "Selected", "conference:" + r.tag);
        break;
    case ItemType::ConferenceUser:
    {
        const std::string name = Trimmed(r.name);
        if (name.empty())
            break;
        callback_.ContactSelected(r.id, name);
        // A member needs both parts, as the same user can be in several conferences: tag abc and
        // user 7 give "conference_member:abc,7".
        lyr::config::set_string("ContactList", "Selected",
                                "conference_member:" + r.tag + "," + std::to_string(r.id));
        break;
    }
    default: break;
    }
}

// The first click on another row only makes it the current one; a further click on it rolls or
// unrolls. After clicks on id 5 and then id 9, a click on 5 counts as new and the next one on 5
// flips it.
void ContactList::ClickItem(int item, int x)
{
    // One value for the process: the first left click on a row counts as a repeated one.
    static int64_t prevItemId = 0;
    static bool prevItemSet = false;

    if (item == -1)
    {
        callback_.ContactUnselected();
        return;
    }
    system_->trace("ContactList::ClickItem :: nItem: {0}", item);
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size())
        return;
    // A copy, because UpdateItems below rebuilds the rows while r.id is still needed at the end.
    const Item r = items_[static_cast<std::size_t>(item)];
    if (!prevItemSet)
    {
        prevItemId = r.id;
        prevItemSet = true;
    }
    // A missing setting reads as 0 and becomes 1; any other value than 0 goes back to 0.
    const auto flip = [](const char* key) {
        lyr::config::set_int("User", key, lyr::config::get_int("User", key, 0) == 0 ? 1 : 0);
    };
    if (r.id == prevItemId)
    {
        switch (r.type)
        {
        case ItemType::ConferencesGroup:
            flip("ConferencesGroupRolled");
            UpdateItems();
            break;
        case ItemType::Conference:
            // Only the icon rolls the users: a conference at level 0 is indented by 32, so its
            // icon covers 32 to 63. The setting is one for all conferences, not one for each.
            if (x >= 32 && x <= 63)
            {
                flip("ConferenceUsersRolled");
                UpdateItems();
            }
            break;
        case ItemType::Group:
            // A group's rolled state is kept in the store by group id, unlike the conference
            // settings in the configuration.
            storage_.ChangeGroupRolled(r.id);
            UpdateItems();
            break;
        default: break;
        }
    }
    else if (r.type == ItemType::Conference)
        lyr::config::set_string("ContactList", "Selected", "conference:" + r.tag);
    // Set after any click on an existing row, rolled or not, so a series of clicks on one row
    // keeps toggling it.
    prevItemId = r.id;
}

// Acts at once, without the repeated-click rule of ClickItem: groups roll, users are called and
// conferences are joined. Conference members do nothing here.
void ContactList::ActivateItem(int item)
{
    if (item == -1)
        return;
    system_->trace("ContactList::ActivateItem :: nItem: {0}", item);
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size())
        return;
    // Copied for the same reason as in ClickItem: rolling rebuilds the rows.
    const Item r = items_[static_cast<std::size_t>(item)];
    switch (r.type)
    {
    case ItemType::Group:
        storage_.ChangeGroupRolled(r.id);
        UpdateItems();
        break;
    case ItemType::GroupUser:
    case ItemType::Contact:
    {
        const std::string name = Trimmed(r.name);
        if (!name.empty())
            callback_.ContactCall(name);
        break;
    }
    case ItemType::ConferencesGroup:
        // The same setting that ClickItem flips, so both ways of rolling stay in step.
        lyr::config::set_int("User", "ConferencesGroupRolled",
                             lyr::config::get_int("User", "ConferencesGroupRolled", 0) == 0 ? 1 : 0);
        UpdateItems();
        break;
    case ItemType::Conference: callback_.ConferenceConnect(r.tag); break;
    default: break;
    }
}

// Takes the first row with this id, be it a contact, a group's member or a conference's member. If
// there is one, reporting it is left to ChangeItem, which the list calls on a change of selection.
void ContactList::SelectUser(int64_t id, std::string_view name)
{
    {
        // The block ends the lock before the fallback below, so callback_ is called there without
        // the rows' mutex.
        std::unique_lock lock(listMutex_);
        for (std::size_t i = 0; i < items_.size(); ++i)
        {
            const Item& r = items_[i];
            if ((IsUserRow(r.type) || r.type == ItemType::ConferenceUser) && r.id == id)
            {
                system_->trace("ContactList::SelectUser :: {0}", r.toStr());
                list_->select_item(static_cast<int>(i));
                return;
            }
        }
    }
    // A caller the user does not list: nothing is wrong, the chat opens without a row to
    // select.
    system_->info("ContactList::SelectUser id: {0} name: {1}, not in the list: the chat opens without a row", id,
                  name);
    // This matches none of the forms ChangeItem writes, so the row selected earlier does not stay
    // on record for a chat that has no row.
    lyr::config::set_string("ContactList", "Selected", "null");
    callback_.ContactSelected(id, name);
}

// Works like SelectUser but finds the row by tag. The type must be tested too, because members'
// rows carry their conference's tag and could match first.
void ContactList::SelectConference(std::string_view tag, std::string_view name)
{
    {
        std::unique_lock lock(listMutex_);
        for (std::size_t i = 0; i < items_.size(); ++i)
        {
            const Item& r = items_[i];
            if (r.type == ItemType::Conference && r.tag == tag)
            {
                system_->trace("ContactList::SelectConference :: {0}", r.toStr());
                list_->select_item(static_cast<int>(i));
                return;
            }
        }
    }
    // A call's conference, or someone else's conference the user is invited into, need not be
    // listed: nothing is wrong, the chat opens without a row to select.
    system_->info("ContactList::SelectConference tag: {0} name: {1}, not in the list: the chat opens without a row",
                  tag, name);
    // Replaces the remembered row, since this conference has none to be remembered by.
    lyr::config::set_string("ContactList", "Selected", "null");
    callback_.ConferenceSelected(tag, name);
}

// Gives a copy of what is selected, so the caller needs no lock and keeps no reference to the
// rows. Groups, the conferences heading and an empty selection return the Selection as it was
// constructed.
ContactList::Selection ContactList::GetSelection()
{
    std::lock_guard lock(listMutex_);
    const int item = list_->selected_item();
    Selection selection;
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size())
        return selection;
    const Item& r = items_[static_cast<std::size_t>(item)];
    if (IsUserRow(r.type) || r.type == ItemType::ConferenceUser)
    {
        // Kind 1 carries the user's name as stored, untrimmed; kind 2 below carries the
        // conference's tag and whether it is the user's own. A conference member counts as a user
        // here, not as its conference.
        selection.kind = 1;
        selection.text = r.name;
    }
    else if (r.type == ItemType::Conference)
    {
        selection.kind = 2;
        selection.text = r.tag;
        selection.my = r.my;
    }
    return selection;
}

} // namespace Client
