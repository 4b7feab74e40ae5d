/*
 * Shows a window for picking contacts and hands the ticked ones to a callback when it closes. The
 * rows come either from the stored groups and contacts or, when adding contacts, from lists the
 * controller delivers, which are posted to the window as an event before the list control is
 * touched. Ticks and the selection are kept by id apart from the rows, because the rows are
 * rebuilt on folding and on each delivered list. Methods holding itemsMutex_ call others that take
 * it again, so it must be a mutex that its owning thread can lock repeatedly.
 */
#include "client/contacts/ContactDialog.h"

#include "client/common/DialogStyle.h"
#include "client/common/UserEvents.h"
#include "toolkit/button.h"
#include "toolkit/image.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "toolkit/message.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>

namespace Client
{

namespace
{

// Also the indent step per level in DrawItem.
constexpr int kPickRowHeight = 32;

// The keys stand in the order of the mode's enumerators, whose value is the index; a value outside
// the table falls back to the first key.
std::string_view CaptionKey(ContactDialogMode mode)
{
    static constexpr std::array<std::string_view, 4> keys = {"add_contacts", "connect_to_conference",
                                                             "invite_to_conference", "forward_message"};
    const auto index = static_cast<std::size_t>(mode);
    return index < keys.size() ? keys[index] : keys[0];
}

// Byte by byte through the global locale's single-byte upper-case mapping: only single-byte
// letters fold. An empty needle matches nothing.
bool NameContainsNoCase(std::string_view haystack, std::string_view needle)
{
    if (needle.empty() || needle.size() > haystack.size())
        return false;
    // The cast matters: toupper is undefined for a negative char, which bytes above 127 are where
    // char is signed.
    const auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                [&](char a, char b) { return upper(a) == upper(b); });
    return it != haystack.end();
}

} // namespace

// The window object is made once and serves every opening; its controls are built anew in each
// Run.
ContactDialog::ContactDialog(Storage::Storage& storage, Controller::IController& controller, Callback callback)
    : storage_(storage), controller_(controller), callback_(std::move(callback)),
      window_(std::make_shared<lyr::window>("window", nullptr))
{
}

// The subscribed handler captures this, so it must not outlive the dialog.
ContactDialog::~ContactDialog()
{
    if (!subscription_.empty())
        window_->unsubscribe(subscription_);
}

// Resets what the previous opening left, builds and places the controls, then opens the window and
// fills the list. It returns no result: the pick arrives through callback_ when Closed runs.
void ContactDialog::Run(std::weak_ptr<lyr::window> owner, ContactDialogMode mode)
{
    // One opening at a time: a second init of an open window would leave the first opening
    // without its one callback.
    if (window_->context().display != nullptr)
        return;

    {
        std::lock_guard lock(itemsMutex_);
        items_.clear();
        tickedContacts_.clear();
        tickedGroups_.clear();
        ticks_ = 0;
        // Type 0 means nothing is selected; in the rows 1 is a group and 2 a contact.
        selectedType_ = 0;
        selectedId_ = 0;
        searching_ = false;
        mode_ = mode;
        accepted_ = false;

        search_ = std::make_shared<lyr::input>("", lyr::input_view::single_line, lyr::input_content::any, 10000,
                                               "input", nullptr);
        searchButton_ = std::make_shared<lyr::button>(lyr::locale("button", "search"), [this] { Search(); },
                                                      "button", nullptr);
        list_ = std::make_shared<lyr::list>("list", nullptr);
        list_->set_item_height_callback([](int, int& height) { height = kPickRowHeight; });
        list_->set_draw_callback([this](lyr::graphic& g, int item, lyr::rect row, lyr::list::item_state state) {
            DrawItem(g, item, row, state);
        });
        list_->set_item_activate_callback([this](int) { Add(); });
        list_->set_item_change_callback([this](int item) { SelectionChanged(item); });
        list_->set_item_click_callback([this](lyr::list::click_button button, int item, int x, int y) {
            if (button == lyr::list::click_button::left)
                ClickItem(item, x, y);
        });
        okButton_ = std::make_shared<lyr::button>(lyr::locale("button", "add"), [this] { Add(); }, "green_button",
                                                  nullptr);
        // Closing this way leaves accepted_ false, so Closed reports an empty pick even when
        // contacts are ticked.
        closeButton_ = std::make_shared<lyr::button>(lyr::locale("button", "close"),
                                                     [this] {
                                                         {
                                                             std::lock_guard lock(itemsMutex_);
                                                             items_.clear();
                                                         }
                                                         // Called after the inner block has released the
                                                         // lock, so that Closed and the caller's callback
                                                         // need not run under it.
                                                         window_->destroy();
                                                     },
                                                     "button", nullptr);
        checkOn_ = std::make_shared<lyr::image>("check_on.png", nullptr);
        checkOff_ = std::make_shared<lyr::image>("check_off.png", nullptr);
        groupRolled_ = std::make_shared<lyr::image>("ContactList/group_rolled.png", nullptr);
        groupExpanded_ = std::make_shared<lyr::image>("ContactList/group_expanded.png", nullptr);
        contactDeleted_ = std::make_shared<lyr::image>("ContactList/account_deleted.png", nullptr);
        contactOnline_ = std::make_shared<lyr::image>("ContactList/account_online.png", nullptr);
        contactOffline_ = std::make_shared<lyr::image>("ContactList/account_offline.png", nullptr);
    }
    message_ = std::make_shared<lyr::message>(window_, true, nullptr);

    window_->set_transient_for(owner.lock(), true);

    // Enter in the search line searches; elsewhere it presses Add.
    search_->set_enter_callback([this] { Search(); });
    window_->add_control(search_, {10, 60, 280, 85});
    window_->add_control(searchButton_, {290, 60, 390, 85});
    window_->add_control(list_, {10, 95, 390, 500});
    window_->add_control(okButton_, {170, 510, 270, 540});
    window_->add_control(closeButton_, {290, 510, 390, 540});
    window_->set_default_push_control(okButton_);

    // A subscription left from the previous opening goes first; otherwise each event would be
    // handled twice.
    if (!subscription_.empty())
        window_->unsubscribe(subscription_);
    subscription_ = window_->subscribe([this](const lyr::event& e) { ReceiveEvents(e); }, lyr::event_type::internal);

    window_->init(lyr::locale("contact_dialog", CaptionKey(mode)), {-1, -1, 400, 550}, kDialogStyle,
                  [this] { Closed(); });

    // From here until Closed removes the handler, every list the controller delivers replaces the
    // rows.
    controller_.SetContactListHandler([this](const std::vector<Proto::Member>& members) { ContactListCallback(members); });

    // When adding contacts the list starts empty and waits for the controller; the other modes
    // show the stored groups at once.
    if (mode != ContactDialogMode::AddContacts)
        MakeCurrentContactListItems();
}

// The second half of ContactListCallback: brings the list control in line with the rows stored
// there.
void ContactDialog::ReceiveEvents(const lyr::event& e)
{
    if (e.type != lyr::event_type::internal || e.internal_event.type != lyr::internal_event_type::user_emitted ||
        e.internal_event.x != UserEventId::PickerResults)
        return;
    std::lock_guard lock(itemsMutex_);
    // An event posted before the window closed may arrive after Closed has released the controls.
    if (!list_)
        return;
    list_->set_item_count(static_cast<int>(items_.size()));
    // The answer replaced the rows: the selection goes with its contact, or goes.
    const int row = SelectedRow();
    if (row != list_->selected_item())
        list_->select_item(row);
    // Only an empty answer to a search is reported; a list that arrives without one may be empty
    // silently.
    if (searching_ && items_.empty())
        ShowMessage("nothing_found");
    searching_ = false;
}

void ContactDialog::ShowMessage(std::string_view key)
{
    if (message_)
        message_->show(lyr::locale("message", key), lyr::locale("message", "title_notification"),
                       lyr::message_icon::info, lyr::message_button::ok, {});
}

// Remembers the selection by type and id, since a row number loses its meaning once the rows are
// rebuilt.
void ContactDialog::SelectionChanged(int item)
{
    std::lock_guard lock(itemsMutex_);
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size())
    {
        selectedType_ = 0;
        selectedId_ = 0;
        return;
    }
    selectedType_ = items_[static_cast<std::size_t>(item)].type;
    selectedId_ = items_[static_cast<std::size_t>(item)].id;
}

// Finds the remembered selection in the present rows, or -1. Type is compared along with id
// because a group and a contact may share a number. The caller holds itemsMutex_.
int ContactDialog::SelectedRow() const
{
    if (selectedType_ == 0)
        return -1;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].type == selectedType_ && items_[i].id == selectedId_)
            return static_cast<int>(i);
    return -1;
}

// Changes only the stored ticks, not the row's own flag; ApplyTicks has to follow before the rows
// show it.
void ContactDialog::SetTick(const Item& row, bool ticked)
{
    if (row.type == 1)
    {
        if (ticked)
            tickedGroups_.insert(row.id);
        else
            tickedGroups_.erase(row.id);
        return;
    }
    // A contact that is already ticked keeps its first position and name. The name is stored with
    // the tick so that the pick can be returned even after its row has gone.
    if (!ticked)
        tickedContacts_.erase(row.id);
    else if (tickedContacts_.count(row.id) == 0)
        tickedContacts_.emplace(row.id, Tick{++ticks_, row.name});
}

// Copies the stored ticks onto the rows. Needed after every rebuild, because new rows start
// unticked, and after every SetTick.
void ContactDialog::ApplyTicks()
{
    for (Item& row : items_)
        row.ticked = row.type == 1 ? tickedGroups_.count(row.id) != 0 : tickedContacts_.count(row.id) != 0;
}

// Rebuilds the rows from the storage: each shown group, followed by its contacts if it is
// unfolded. A contact in two unfolded groups gets two rows.
void ContactDialog::MakeCurrentContactListItems()
{
    std::lock_guard lock(itemsMutex_);
    items_.clear();
    {
        // Taken inside itemsMutex_; code needing both must keep this order, or two threads can
        // deadlock. It stays held for the whole block because the map below points straight into
        // the stored contacts.
        std::lock_guard storeLock(storage_.Mutex());
        // Each group's contacts found in one pass over the contacts, in the store's order: a
        // walk of every contact for every group grows with their product.
        std::unordered_map<int64_t, std::vector<const Proto::Member*>> members;
        for (const Proto::Member& contact : storage_.GetContacts())
            for (const Proto::Group& g : contact.groups)
            {
                auto& listed = members[g.id];
                // Contacts are visited one after another, so a group named twice by one contact
                // can only repeat the last entry; comparing with that one is enough.
                if (listed.empty() || listed.back() != &contact)
                    listed.push_back(&contact);
            }
        for (const Proto::Group& group : storage_.GetGroups())
        {
            const bool folded = storage_.IsGroupRolled(group.id);
            // A group below a folded one has no row; a folded group itself still shows.
            if (group.parent_id != 0 && folded && storage_.IsGroupRolled(group.parent_id))
                continue;
            items_.push_back({group.id, group.parent_id, 1, group.name, group.level,
                              folded ? groupRolled_ : groupExpanded_, false});
            const auto listed = members.find(group.id);
            if (folded || listed == members.end())
                continue;
            for (const Proto::Member* member : listed->second)
            {
                const Proto::Member& contact = *member;
                // The picture for any state not named below. ContactListCallback differs: there
                // everything but offline shows as online.
                std::shared_ptr<lyr::image> image = contactDeleted_;
                if (contact.state == Proto::MemberState::Offline)
                    image = contactOffline_;
                else if (contact.state == Proto::MemberState::Online ||
                         contact.state == Proto::MemberState::InConference)
                    image = contactOnline_;
                items_.push_back({contact.id, group.id, 2, contact.name, group.level, image, false});
            }
        }
    }
    ApplyTicks();
    if (list_)
    {
        list_->set_item_count(static_cast<int>(items_.size()));
        // Rows may have moved or vanished, so the selection is looked up again by id; -1 clears
        // it.
        const int row = SelectedRow();
        if (row != list_->selected_item())
            list_->select_item(row);
    }
}

// Stores a delivered list as flat contact rows without a group. Their level of -1 makes DrawItem's
// indent (-1 + 1) * 32 = 0, so they start at the left edge.
void ContactDialog::ContactListCallback(const std::vector<Proto::Member>& members)
{
    std::lock_guard lock(itemsMutex_);
    items_.clear();
    for (const Proto::Member& member : members)
        items_.push_back({member.id, -1, 2, member.name, -1,
                          member.state == Proto::MemberState::Offline ? contactOffline_ : contactOnline_, false});
    // Contacts ticked in an earlier answer stay picked, and show ticked when listed again.
    ApplyTicks();
    // The row count belongs to the UI thread.
    window_->emit_event(UserEventId::PickerResults, 0);
}

// When adding contacts the query goes to the controller and the answer comes back later through
// ContactListCallback. In the other modes it looks through the rows at hand and selects the first
// match.
void ContactDialog::Search()
{
    if (!search_ || !list_)
        return;
    const std::string query = search_->text();
    if (mode_ == ContactDialogMode::AddContacts)
    {
        // Set before the request leaves, so that even a quick answer is recognised as belonging to
        // a search.
        searching_ = true;
        controller_.SearchContact(query);
        return;
    }
    std::lock_guard lock(itemsMutex_);
    // Starts at the top on each press, and group names count as matches too.
    for (std::size_t i = 0; i < items_.size(); ++i)
    {
        if (NameContainsNoCase(items_[i].name, query))
        {
            list_->select_item(static_cast<int>(i));
            list_->make_selected_visible();
            return;
        }
    }
    ShowMessage("nothing_found");
}

// A click near the right edge toggles the tick; elsewhere it may fold or unfold a group.
void ContactDialog::ClickItem(int item, int x, int)
{
    static int64_t prevItemId = 0;
    static bool prevItemSet = false;

    std::lock_guard lock(itemsMutex_);
    if (!list_ || item < 0 || static_cast<std::size_t>(item) >= items_.size())
        return;
    const int right = list_->position().right;
    Item& row = items_[static_cast<std::size_t>(item)];
    // With the list's right edge at 390 this takes x from 357 to 388.
    if (x >= right - 33 && x < right - 1)
    {
        const bool ticked = !row.ticked;
        SetTick(row, ticked);
        // Ticking or unticking a group carries over to the rows below it.
        if (row.type == 1)
            CheckChildren(row.id, ticked);
        // The same contact under another group shows the same tick.
        ApplyTicks();
        list_->set_item_count(static_cast<int>(items_.size()));
        return;
    }

    // With no earlier click remembered the row counts as its own predecessor, so the very first
    // click on a group already folds or unfolds it.
    if (!prevItemSet)
    {
        prevItemId = row.id;
        prevItemSet = true;
    }
    // Copied out because the rebuild below clears items_, after which the row reference no longer
    // points to anything valid.
    const int64_t id = row.id;
    if (id == prevItemId && row.type == 1)
    {
        storage_.ChangeGroupRolled(id);
        MakeCurrentContactListItems();
    }
    prevItemId = id;
}

// Gives all rows under a group the same tick, descending through subgroups. The rows are only
// marked in the stored ticks; ClickItem calls ApplyTicks afterwards.
void ContactDialog::CheckChildren(int64_t id, bool ticked)
{
    // ClickItem already holds this lock, and each level of the recursion takes it once more.
    std::lock_guard lock(itemsMutex_);
    for (Item& row : items_)
    {
        // Skipping the group's own id keeps a group that names itself as parent from recursing
        // without end.
        if (row.group_id != id || row.id == id)
            continue;
        SetTick(row, ticked);
        // A group's own id may equal a contact's: only a group row leads further down.
        if (row.type == 1)
            CheckChildren(row.id, ticked);
    }
}

// Accepts the pick; reached from the add button and from activating a row. Without any contact to
// return it shows an error and the window stays open.
void ContactDialog::Add()
{
    bool anyTicked = false;
    {
        std::lock_guard lock(itemsMutex_);
        // Only contacts count here: a ticked group without ticked contacts is not a pick. Once any
        // contact is ticked, the selected row plays no part.
        if (tickedContacts_.empty() && list_)
        {
            // OK on a selected contact with nothing ticked picks that contact: the one the
            // user selected, wherever a search's answer has put it since.
            const int selected = SelectedRow();
            if (selected >= 0 && items_[static_cast<std::size_t>(selected)].type == 2)
            {
                SetTick(items_[static_cast<std::size_t>(selected)], true);
                ApplyTicks();
            }
        }
        anyTicked = !tickedContacts_.empty();
    }
    if (!anyTicked)
    {
        if (message_)
            message_->show(lyr::locale("message", "no_contacts_selected"), lyr::locale("message", "title_error"),
                           lyr::message_icon::alert, lyr::message_button::ok, {});
        return;
    }
    // Must come before destroy, since Closed reads it to tell an accepted pick from a plain close.
    accepted_ = true;
    window_->destroy();
}

// The window's close callback, whichever way it was closed. It releases the controls, then calls
// callback_ once, with an empty list unless Add accepted the pick.
void ContactDialog::Closed()
{
    std::vector<Proto::Member> picked;
    {
        std::lock_guard lock(itemsMutex_);
        search_.reset();
        searchButton_.reset();
        // Search, ClickItem and ReceiveEvents test this pointer to notice that the dialog is
        // closed.
        list_.reset();
        okButton_.reset();
        closeButton_.reset();
        checkOn_.reset();
        checkOff_.reset();
        groupRolled_.reset();
        groupExpanded_.reset();
        contactDeleted_.reset();
        contactOnline_.reset();
        contactOffline_.reset();
        if (accepted_)
        {
            // In the order they were ticked.
            std::vector<std::pair<uint64_t, int64_t>> order;
            order.reserve(tickedContacts_.size());
            for (const auto& [id, tick] : tickedContacts_)
                order.emplace_back(tick.order, id);
            // The pairs sort by tick number. Ticking contacts 5 and 3, then unticking 5 and
            // ticking it again leaves 3 with number 2 and 5 with number 3, so 3 comes first.
            std::sort(order.begin(), order.end());
            for (const auto& [unused, id] : order)
                picked.emplace_back(id, std::string_view(tickedContacts_[id].name));
        }
    }
    message_.reset();
    const ContactDialogMode mode = mode_;
    // Runs outside the lock, so the caller's code is free to take its time or other locks.
    if (callback_)
        callback_(mode, picked);
    // The handler captures this and fills rows that no longer have a list, so it is withdrawn with
    // the window.
    controller_.SetContactListHandler({});
}

// Draws one row from items_, under the lock because a delivered list may replace the rows
// meanwhile.
void ContactDialog::DrawItem(lyr::graphic& surface, int item, lyr::rect row, lyr::list::item_state state)
{
    std::lock_guard lock(itemsMutex_);
    // Until the posted event updates the row count, the list control may still ask for rows that a
    // shorter answer has removed.
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size())
        return;
    const Item& r = items_[static_cast<std::size_t>(item)];
    const int border = lyr::theme_dimension("list", "border_width");
    if (state == lyr::list::item_state::active)
        surface.draw_rect(row, lyr::theme_color("list", "active_item"));
    else if (state == lyr::list::item_state::selected)
        surface.draw_rect(row, lyr::theme_color("list", "selected_item"));

    const unsigned long colour = lyr::theme_color("input", "text");
    const lyr::font font = lyr::theme_font("list", "font");
    // Contacts sit one step deeper than their group: at level 1 the group is indented by 32 pixels
    // and its contacts by 64.
    const int indent = r.type == 1 ? r.level * kPickRowHeight : (r.level + 1) * kPickRowHeight;
    const int d = (row.height() - font.size) / 2;
    const int nameLeft = row.left + indent + border + 38;
    std::string name = r.name;
    lyr::truncate_line(name, surface, font, row.right - nameLeft, "…");
    surface.draw_text({nameLeft, row.top + d, row.right, row.bottom + d}, name, colour, font);

    if (r.image)
    {
        // Rows share the image objects, so the position is set anew before each drawing.
        r.image->set_position({row.left + indent, row.top, row.left + indent + 32, row.top + 32});
        r.image->draw(surface, row);
    }
    const auto& check = r.ticked ? checkOn_ : checkOff_;
    if (check)
    {
        // A 24 pixel box, two pixels in from the row's right edge and centred in its 32 pixel
        // height.
        check->set_position({row.right - 26, row.top + 4, row.right - 2, row.top + 28});
        check->draw(surface, row);
    }
}

// Returns a copy taken under the lock, so the caller can read it while the rows change.
std::vector<ContactDialog::Item> ContactDialog::GetItems()
{
    std::lock_guard lock(itemsMutex_);
    return items_;
}

} // namespace Client
