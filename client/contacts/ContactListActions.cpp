// What the user does with a row of the contact list: the context menu, the add, delete and
// edit buttons, the contact picker's result and the conference link.

#include "client/contacts/ContactList.h"

#include "client/common/ConferenceTitle.h"
#include "client/common/LocaleFormat.h"
#include "client/contacts/ConferenceLink.h"
#include "controller/Grants.h"
#include "toolkit/clipboard_tools.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "toolkit/menu.h"
#include "toolkit/message.h"
#include "toolkit/window.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace Client
{

namespace
{

// Strips blanks, tabs and line breaks from both ends and leaves inner ones alone. For " Ann Lee\n"
// first is 1 and last is 7, so 7 characters from index 1 give "Ann Lee".
std::string TrimmedName(std::string_view text)
{
    constexpr std::string_view blanks = " \n\r\t";
    const auto first = text.find_first_not_of(blanks);
    // Empty or all-blank text ends here: substr with npos as its start would throw
    // std::out_of_range. Callers read the empty result as "no usable name".
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// The line flag alters just the item's state; text and click action are set either way, so an
// entry marked as a separator still does its work when chosen.
lyr::menu_item Entry(int32_t id, std::string_view key, bool line, std::function<void()> action)
{
    lyr::menu_item item;
    item.id = id;
    item.state = line ? lyr::menu_item_state::separator : lyr::menu_item_state::normal;
    item.text = lyr::locale("contact_list", key);
    item.click = [action = std::move(action)](int) { action(); };
    return item;
}

} // namespace

// The grants are parsed anew on each call, so a change in them counts from the user's next action,
// with nothing cached here to refresh.
bool ContactList::MayManageConferences()
{
    return License::Parse(controller_.GetGrants()).conference_creating;
}

// The message box exists only after UpdateParent has found a window; until then an error is
// dropped silently.
void ContactList::ShowError(std::string_view key)
{
    if (message_)
        message_->show(lyr::locale("message", key), lyr::locale("message", "title_error"), lyr::message_icon::alert,
                       lyr::message_button::ok, {});
}

// onYes runs from the box's result callback and nowhere else, so any answer but yes, or a missing
// box, leaves everything as it was. It may run after the caller has returned: pass closures that
// own copies of ids and names, not references to rows.
void ContactList::Ask(std::string_view key, std::string_view target, std::function<void()> onYes)
{
    if (!message_)
        return;
    // The question names what it is about: the row may have changed under the user's eyes.
    message_->show(FormatLocaleText(lyr::locale("message", key), {target}), lyr::locale("message", "title_confirmation"),
                   lyr::message_icon::question, lyr::message_button::yes_no,
                   [onYes = std::move(onYes)](lyr::message_result result) {
                       if (result == lyr::message_result::yes)
                           onYes();
                   });
}

// Builds the menu from the row's type and flags, collecting the entries first and touching the
// menu only at the end. Entry ids are numbered from 0 within each variant, so the same action can
// have different ids in different menus; the closures, not the ids, decide what happens.
void ContactList::RightClickItem(int item, int x, int y)
{
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size())
        return;
    // The entries act on the row as it is now, by its id, tag and name.
    const Item r = items_[static_cast<std::size_t>(item)];
    // Being offline is read from the row's picture by comparing pointers, so it holds only while
    // rows share the image objects kept in icons_. A separate image loaded from the same file
    // would not compare equal.
    const bool offline = r.image == icons_[AccountOffline];
    const bool me = r.id == controller_.GetMyClientId();
    // Only the label depends on the controller's state; both labels lead to the same ContactCall.
    const std::string_view callKey =
        controller_.GetState() == Controller::State::Conferencing ? "add_user_to_conference" : "call_user";
    // The name is copied into the closure because the click may come after this method's local row
    // is gone. A name made of blanks alone starts no call.
    const auto call = [this, name = r.name] {
        const std::string trimmed = TrimmedName(name);
        if (!trimmed.empty())
            callback_.ContactCall(trimmed);
    };

    std::vector<lyr::menu_item> entries;
    switch (r.type)
    {
    case ItemType::Group:
        // A group that is not the user's own adds no entry, so no menu opens on it.
        if (r.my)
            entries.push_back(Entry(0, "add_user", false, [this] { AddContact(); }));
        break;
    case ItemType::GroupUser:
        if (!offline && !me)
            entries.push_back(Entry(0, callKey, false, call));
        break;
    case ItemType::Contact:
        // An offline contact or the user's own row gets no call entry, and the remaining entries
        // move up to ids 0 and 1.
        if (offline || me)
        {
            entries.push_back(Entry(0, "add_user", false, [this] { AddContact(); }));
            entries.push_back(Entry(1, "remove_user", false, [this, id = r.id, name = r.name] { DeleteContact(id, name); }));
        }
        else
        {
            entries.push_back(Entry(0, callKey, true, call));
            entries.push_back(Entry(1, "add_user", false, [this] { AddContact(); }));
            entries.push_back(Entry(2, "remove_user", false, [this, id = r.id, name = r.name] { DeleteContact(id, name); }));
        }
        break;
    case ItemType::ConferencesGroup:
        entries.push_back(Entry(0, "create_conference", false, [this] { AddConference(); }));
        break;
    case ItemType::Conference:
    {
        // Both branches below share these two closures, which carry the tag, the key by which
        // conferences are joined and linked.
        const auto connect = [this, tag = r.tag] { callback_.ConferenceConnect(tag); };
        const auto copy = [this, tag = r.tag] { CopyConferenceLink(tag); };
        if (r.my)
        {
            entries.push_back(Entry(0, "start_conference", false, connect));
            entries.push_back(Entry(1, "copy_conference_link", true, copy));
            entries.push_back(Entry(2, "create_conference", false, [this] { AddConference(); }));
            // The right is checked at the click, not while the menu is built: the entry is there
            // without the right too, and answers with an error.
            entries.push_back(Entry(3, "edit_conference", false, [this, id = r.id] {
                if (!MayManageConferences())
                    return ShowError("conference_editing_denied");
                EditConference(id);
            }));
            // Two steps: the click only asks, and the inner closure reaches the controller after a
            // yes. It needs just the id; the name serves the question.
            entries.push_back(Entry(4, "delete_conference", false, [this, id = r.id, name = r.name] {
                Ask("conference_deletion_confirm", ConferenceTitle(name), [this, id] { controller_.DeleteConference(id); });
            }));
        }
        else
        {
            entries.push_back(Entry(0, "connect_to_conference", false, connect));
            entries.push_back(Entry(1, "copy_conference_link", true, copy));
            entries.push_back(Entry(2, "create_conference", false, [this] { AddConference(); }));
            // For someone else's conference the last entry takes the user out through
            // DeleteMeFromConference instead of deleting the conference.
            entries.push_back(Entry(3, "leave_conference", false, [this, id = r.id, name = r.name] {
                Ask("conference_leaving_confirm", ConferenceTitle(name),
                    [this, id] { controller_.DeleteMeFromConference(id); });
            }));
        }
        break;
    }
    default: break;
    }
    // Conference members and undefined rows, among others, end up here with nothing to offer; the
    // menu then keeps its former items and stays closed.
    if (entries.empty())
        return;
    menu_->set_items(entries);
    menu_->show_on_point(x, y);
}

// The selected row decides what is added: rows of the conference part open the conference dialog,
// other accepted rows the contact dialog. No selection, or a row that is not accepted, ends in the
// error at the bottom.
void ContactList::Add()
{
    const int item = list_->selected_item();
    if (item >= 0 && static_cast<std::size_t>(item) < items_.size())
    {
        const Item& r = items_[static_cast<std::size_t>(item)];
        // A group passes only if it is the user's own and a group's member never does, while
        // contacts and conference rows pass whoever owns them.
        const bool acceptable = r.type == ItemType::Group ? r.my : r.type != ItemType::GroupUser;
        if (acceptable)
        {
            std::shared_ptr<lyr::window> parent;
            {
                // The mutex covers just the step from weak to shared pointer; the shared pointer
                // then keeps the window alive while it is used unlocked.
                std::lock_guard lock(parentMutex_);
                parent = parent_.lock();
            }
            if (parent)
                parent->set_focused(search_);
            if (r.type == ItemType::ConferencesGroup || r.type == ItemType::Conference ||
                r.type == ItemType::ConferenceUser)
                AddConference();
            else
                AddContact();
            return;
        }
    }
    ShowError("need_select_conference_or_contact");
}

// Works on a copy of the selected row. Cases that return have dealt with the row; those that break
// fall through to the error, as does an empty selection.
void ContactList::Del()
{
    const int item = list_->selected_item();
    if (item >= 0 && static_cast<std::size_t>(item) < items_.size())
    {
        const Item r = items_[static_cast<std::size_t>(item)];
        switch (r.type)
        {
        case ItemType::Conference:
        case ItemType::ConferenceUser:
        {
            // A member's row stands for its conference, whose id is in group_id, so deleting with
            // a member selected acts on the whole conference and not on that member.
            const int64_t conference = r.type == ItemType::Conference ? r.id : r.group_id;
            // Looked up by id because a member's row carries the member's own name, not the
            // conference's.
            const std::string name = ConferenceName(conference);
            if (r.my)
                Ask("conference_deletion_confirm", name,
                    [this, conference] { controller_.DeleteConference(conference); });
            else
                Ask("conference_leaving_confirm", name,
                    [this, conference] { controller_.DeleteMeFromConference(conference); });
            return;
        }
        case ItemType::Contact: DeleteContact(r.id, r.name); return;
        case ItemType::Undefined: return;
        default: break;
        }
    }
    ShowError("need_select_conference_or_contact");
}

// The right to manage conferences is tested before ownership, so a user who lacks both hears about
// the right. Contacts and groups get the hint to select a conference.
void ContactList::Edit()
{
    const int item = list_->selected_item();
    if (item >= 0 && static_cast<std::size_t>(item) < items_.size())
    {
        const Item r = items_[static_cast<std::size_t>(item)];
        if (r.type == ItemType::Conference || r.type == ItemType::ConferenceUser)
        {
            if (!MayManageConferences())
                return ShowError("conference_editing_denied");
            if (!r.my)
                return ShowError("cant_update_not_own_conference");
            return EditConference(r.type == ItemType::Conference ? r.id : r.group_id);
        }
        if (r.type == ItemType::Undefined)
            return;
    }
    ShowError("need_select_conference_to_change");
}

// The dialog belongs to the window above the panel's own where there is one, otherwise to the
// panel's window. Without a window nothing opens.
void ContactList::AddContact()
{
    std::shared_ptr<lyr::window> parent;
    {
        std::lock_guard lock(parentMutex_);
        parent = parent_.lock();
    }
    if (!parent)
        return;
    const auto owner = parent->parent().lock();
    contactDialog_.Run(owner ? owner : parent, ContactDialogMode::AddContacts);
}

// Only passes the picked ids to the controller; the rows are not changed here but by a later
// rebuild.
void ContactList::ContactDialogCallback(ContactDialogMode, const std::vector<Proto::Member>& members)
{
    for (const Proto::Member& member : members)
        controller_.AddContact(member.id);
}

// The button and the menu entries all come through here, so the right to create is checked in this
// one place.
void ContactList::AddConference()
{
    if (!MayManageConferences())
        return ShowError("conference_creating_denied");
    // The dialog gives a new conference its tag, founder and first member.
    conferenceDialog_.Run(Proto::Conference(), [this](std::string_view tag) { callback_.ConferenceConnect(tag); });
}

// Checks neither right nor ownership: its callers do that first. The record is found by id in the
// store, and one that has gone meanwhile is passed over silently.
void ContactList::EditConference(int64_t conferenceId)
{
    // Held until the dialog has been given *it, which refers into the store's own container and
    // could be invalidated by a change.
    std::lock_guard storeLock(storage_.Mutex());
    const auto& conferences = storage_.GetConferences();
    const auto it = std::find_if(conferences.begin(), conferences.end(),
                                 [&](const Proto::Conference& c) { return c.id == conferenceId; });
    if (it == conferences.end())
        return;
    // The dialog copies the record and returns without waiting for the user, so the store's
    // lock is not held across the editing.
    conferenceDialog_.Run(*it, [this](std::string_view tag) { callback_.ConferenceConnect(tag); });
}

void ContactList::DeleteContact(int64_t id, std::string_view name)
{
    Ask("contact_deletion_confirm", TrimmedName(name), [this, id] { controller_.DeleteContact(id); });
}

// The type is tested along with the id, since other kinds of row have ids too. With no such row
// the result is empty.
std::string ContactList::ConferenceName(int64_t conferenceId)
{
    for (const Item& row : items_)
        if (row.type == ItemType::Conference && row.id == conferenceId)
            return row.name;
    return {};
}

// The clipboard is reached through the window's context, so without a window no link is made.
void ContactList::CopyConferenceLink(std::string_view tag)
{
    std::shared_ptr<lyr::window> parent;
    {
        std::lock_guard lock(parentMutex_);
        parent = parent_.lock();
    }
    if (!parent)
        return;
    const std::string link = ConferenceLink(controller_.GetServerAddress(), controller_.IsSecureConnection(), tag,
                                            kContactListLinkPorts);
    lyr::clipboard_put(link, parent->context());
    // Told only once the clipboard really holds the link: putting it can fail without a word
    // (no display, another client taking the selection back).
    if (lyr::clipboard_get_text(parent->context()) != link)
    {
        // A failed copy goes to the error log and returns before the notification, so the user is
        // not told of a success.
        error_->error("ContactList::CopyConferenceLink :: the clipboard did not take the link of {0}", tag);
        return;
    }
    if (message_)
        message_->show(lyr::locale("message", "conference_link_copied"), lyr::locale("message", "title_notification"),
                       lyr::message_icon::info, lyr::message_button::ok, {});
}

} // namespace Client
