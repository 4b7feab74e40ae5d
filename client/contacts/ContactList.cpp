// The contact list's rows: rebuilt from the store's groups, contacts and conferences and from
// three settings, and the stored selection restored after each rebuild.

#include "client/contacts/ContactList.h"

#include "app/config.h"
#include "client/common/UserEvents.h"
#include "toolkit/image.h"
#include "toolkit/list.h"
#include "toolkit/locale_selector.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <unordered_map>
#include <vector>

namespace Client
{

// Turns a snapshot of the store into one flat vector of rows, where a row's position is also its
// number in the list control. A rebuild reads the settings, copies the store under its mutex, and
// only after releasing that mutex takes listMutex_ to fill the rows, groups first and conferences
// after them. The control then learns the new row count, and the stored selection is looked up
// among the fresh rows. Row numbers do not survive a rebuild, so the selection is stored as text
// that names its kind and its id or tag.
const int32_t ContactList::UpdateItemsEvent = UserEventId::ContactListUpdate;

namespace
{

// The stored selection starts with one of these and is told apart by them. None occurs inside
// another: the colon keeps "conference:" from matching "conference_member:" and "group:" from
// matching the header's "conferences_group".
constexpr std::string_view kConferencePrefix = "conference:";
constexpr std::string_view kMemberPrefix = "conference_member:";
constexpr std::string_view kContactPrefix = "contact:";
constexpr std::string_view kGroupPrefix = "group:";
// Bit of a group's grants: its users become Contact rows instead of GroupUser rows.
constexpr uint32_t kOwnGroup = 0x2;
// Bit of a conference's grants, tested only to set the row's deactivated flag.
constexpr uint32_t kDeactivated = 0x100000;

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The bounds test comes first because substr throws for a position past the end. The result points
// into `text`, which must outlive it.
std::string_view From(std::string_view text, std::size_t position)
{
    return position < text.size() ? text.substr(position) : std::string_view();
}

std::string_view YesNo(bool value)
{
    return value ? "Y" : "NO";
}

// An id as the stored selection writes it: unsigned decimal digits and nothing else, within
// the range of an id. The error text tells what was wrong.
bool ReadId(std::string_view text, int64_t& id, std::string& error)
{
    // Reading into an unsigned type makes from_chars refuse a minus sign, so "-5" is not a number.
    // `id` is written only on success; after a failure the caller's value stands.
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Two ways to be too large: the digits overflow 64 unsigned bits, or they fit there but not in
    // the signed id, as 9223372036854775808 does, one above the maximum.
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc() && value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
    {
        error = "out of range: " + std::string(text);
        return false;
    }
    // from_chars stops at the first character that is no digit and still reports success, so "12x"
    // is caught only by comparing `end`. Empty text fails through `ec`.
    if (ec != std::errc() || end != text.data() + text.size())
    {
        error = "not a number: " + std::string(text);
        return false;
    }
    id = static_cast<int64_t>(value);
    return true;
}

} // namespace

std::string ContactList::Item::toStr() const
{
    // Indexed by the number of the ItemType, so the order here must follow the enum. A value
    // outside 0 to 6 prints as an empty type.
    static constexpr std::array<std::string_view, 7> names = {
        "Undefined", "Group", "GroupUser", "Contact", "ConferencesGroup", "Conference", "ConferenceUser"};
    const auto index = static_cast<int32_t>(type);
    const std::string_view typeName = index >= 0 && index <= 6 ? names[static_cast<std::size_t>(index)] : "";
    std::string out;
    out += "id: " + std::to_string(id);
    out += ", group_id: " + std::to_string(group_id);
    out += ", type: ";
    out += typeName;
    out += ", name: " + name;
    out += ", number: " + number;
    out += ", tag: " + tag;
    out += ", level: " + std::to_string(level);
    out += ", image: ";
    out += YesNo(image != nullptr);
    out += ", unreaded_count: " + std::to_string(unreaded_count);
    out += ", my: ";
    out += YesNo(my);
    out += ", deacivated: ";
    out += YesNo(deactivated);
    return out;
}

void ContactList::UpdateItems()
{
    // The default "null" holds none of the prefixes, so without a stored selection no conference
    // shows its members and no row is selected.
    const std::string selected = lyr::config::get_string("ContactList", "Selected", "null");
    // A stored member selection keeps the conferences open.
    const bool folded =
        lyr::config::get_int("User", "ConferencesGroupRolled", 0) != 0 && !Contains(selected, kMemberPrefix);
    std::string selectedTag;
    if (Contains(selected, kMemberPrefix))
    {
        int64_t unused = 0;
        ExtractFromConferenceMember(selected, selectedTag, unused);
    }
    else if (Contains(selected, kConferencePrefix))
        selectedTag = From(selected, kConferencePrefix.size());
    // A non-zero value is what lets the members show. With zero, CopyStore gets an empty tag and
    // copies no members, so MakeConferences adds none even where the tag matches.
    const bool showMembers = lyr::config::get_int("User", "ConferenceUsersRolled", 0) != 0;
    // Done before listMutex_ is taken: the store's mutex is already free again when the rows are
    // built.
    const StoreCopy copy = CopyStore(folded || !showMembers ? std::string() : selectedTag);

    std::lock_guard lock(listMutex_);
    items_.clear();
    // Room for every row at once: grown a row at a time, the list of a 10 000-user directory
    // would leave its outgrown copies (a megabyte and more) free but resident in this
    // thread's allocator arena. A group's row and a user's row per membership, the
    // conferences' header, each conference and the members of the one that shows them.
    std::size_t rows = copy.groups.size() + 1 + copy.conferences.size();
    rows += copy.group_ids.size();
    for (const auto& conference : copy.conferences)
        rows += conference.members.size();
    // For two groups sharing one contact and one conference showing three members: 2 + 1 + 1, then
    // 2 memberships, then 3 members, 9 rows. Folded groups make the sum too high, which costs only
    // spare room.
    items_.reserve(rows);
    MakeGroups(copy);
    MakeConferences(copy, folded, selectedTag);
    // The control must know the new count before SelectStoredItem hands it an index from the new
    // rows.
    list_->set_item_count(static_cast<int>(items_.size()));
    // Announces the restored selection again, with the rows' mutex held.
    SelectStoredItem();
}

// A state not listed here, Undefined included, gets the deleted icon.
std::shared_ptr<lyr::image> ContactList::ContactIcon(Proto::MemberState state) const
{
    switch (state)
    {
    case Proto::MemberState::Offline: return icons_[AccountOffline];
    case Proto::MemberState::Online:
    case Proto::MemberState::InConference: return icons_[AccountOnline];
    default: return icons_[AccountDeleted];
    }
}

// Holds the store's mutex until it returns. The result owns its data and keeps no pointer into the
// store, so it can be read after the lock is gone.
ContactList::StoreCopy ContactList::CopyStore(const std::string& membersOf) const
{
    StoreCopy copy;
    std::lock_guard storeLock(storage_.Mutex());
    copy.groups.reserve(storage_.GetGroups().size());
    for (const Proto::Group& group : storage_.GetGroups())
    {
        StoreCopy::Group g;
        g.id = group.id;
        g.parent_id = group.parent_id;
        g.name = group.name;
        g.level = group.level;
        g.grants = group.grants;
        g.rolled = storage_.IsGroupRolled(group.id);
        g.parent_rolled = group.parent_id != 0 && storage_.IsGroupRolled(group.parent_id);
        copy.groups.push_back(std::move(g));
    }
    const auto& contacts = storage_.GetContacts();
    // A first pass only adds up sizes, so that the shared buffers are allocated once and do not
    // regrow while the store is locked.
    std::size_t texts = 0;
    std::size_t memberships = 0;
    for (const Proto::Member& contact : contacts)
    {
        texts += contact.name.size() + contact.number.size();
        memberships += contact.groups.size();
    }
    copy.contacts.reserve(contacts.size());
    copy.texts.reserve(texts);
    copy.group_ids.reserve(memberships);
    for (const Proto::Member& contact : contacts)
    {
        StoreCopy::Contact c;
        c.id = contact.id;
        // Positions are kept rather than views, because they stay right when the buffer or the
        // whole copy moves. "Ann" with "101" followed by "Bo" with "7" gives "Ann101Bo7": Bo's
        // name is at 6, size 2, and the number at 8, size 1.
        c.name_at = copy.texts.size();
        c.name_size = contact.name.size();
        copy.texts += contact.name;
        c.number_at = copy.texts.size();
        c.number_size = contact.number.size();
        copy.texts += contact.number;
        c.groups_at = copy.group_ids.size();
        c.groups_size = contact.groups.size();
        for (const Proto::Group& g : contact.groups)
            copy.group_ids.push_back(g.id);
        c.state = contact.state;
        c.unread = contact.unreaded_count;
        copy.contacts.push_back(c);
    }
    copy.conferences.reserve(storage_.GetConferences().size());
    for (const Proto::Conference& conference : storage_.GetConferences())
    {
        StoreCopy::Conference c;
        c.id = conference.id;
        c.tag = conference.tag;
        c.name = conference.name;
        c.type = conference.type;
        c.founder_id = conference.founder_id;
        c.grants = conference.grants;
        c.unread = conference.unreaded_count;
        // The empty test matters: without it a conference with an empty tag would match when no
        // members are wanted.
        if (!membersOf.empty() && conference.tag == membersOf)
            c.members = conference.members;
        copy.conferences.push_back(std::move(c));
    }
    return copy;
}

void ContactList::MakeGroups(const StoreCopy& copy)
{
    // Each group's users in the store's order, found in one pass over the contacts: a walk of
    // every contact for every group grows with their product (two million steps for 10 000
    // users in 200 groups).
    std::unordered_map<int64_t, std::vector<const StoreCopy::Contact*>> members;
    // The map points into copy.contacts, which must stay unchanged while the rows are built. All
    // groups of one contact are handled before the next contact, so if it is already listed under
    // a group it is the last entry there. Comparing with back() therefore drops repeats: groups 7,
    // 9, 7 list it once under 7.
    for (const StoreCopy::Contact& contact : copy.contacts)
        for (std::size_t k = contact.groups_at; k < contact.groups_at + contact.groups_size; ++k)
        {
            const int64_t g = copy.group_ids[k];
            auto& users = members[g];
            if (users.empty() || users.back() != &contact)
                users.push_back(&contact);
        }
    // With A folded and B its child, B counts as folded too and so does its parent, so B is
    // skipped. A has no folded parent and keeps its row, but its users are left out.
    for (const StoreCopy::Group& group : copy.groups)
    {
        // Only the topmost folded group of a branch keeps its row.
        if (group.parent_id != 0 && group.rolled && group.parent_rolled)
            continue;
        const bool my = (group.grants & kOwnGroup) != 0;
        Item row;
        row.id = group.id;
        row.group_id = group.id;
        row.type = ItemType::Group;
        row.name = group.name;
        row.level = group.level;
        row.image = icons_[group.rolled ? GroupRolled : GroupExpanded];
        row.my = my;
        items_.push_back(std::move(row));
        if (group.rolled)
            continue;

        // A group without users has no entry in the map; its own row has already been added.
        const auto listed = members.find(group.id);
        if (listed == members.end())
            continue;
        for (const StoreCopy::Contact* contact : listed->second)
        {
            Item user;
            user.id = contact->id;
            user.group_id = group.id;
            user.type = my ? ItemType::Contact : ItemType::GroupUser;
            user.name = copy.Name(*contact);
            user.number = copy.Number(*contact);
            // Users carry their group's level, not one deeper; the type tells them from the
            // group's row.
            user.level = group.level;
            user.image = ContactIcon(contact->state);
            user.unreaded_count = static_cast<int32_t>(contact->unread);
            user.my = my;
            items_.push_back(std::move(user));
        }
    }
}

// The header row is added even when folded or when there are no conferences. Levels run from -1
// for the header through 0 for a conference to 1 for a member.
void ContactList::MakeConferences(const StoreCopy& copy, bool folded, const std::string& selectedTag)
{
    Item header;
    header.id = -1;
    header.group_id = -1;
    header.type = ItemType::ConferencesGroup;
    header.name = lyr::locale("common", "conferences");
    header.level = -1;
    header.image = icons_[folded ? ConferencesRolled : ConferencesExpanded];
    header.my = true;
    items_.push_back(std::move(header));
    if (folded)
        return;

    const int64_t me = controller_.GetMyClientId();
    for (const StoreCopy::Conference& conference : copy.conferences)
    {
        // Founding the conference picks the "My" icon and sets `my` on its row and on its members'
        // rows.
        const bool own = conference.founder_id == me;
        Item row;
        row.id = conference.id;
        row.group_id = -1;
        row.type = ItemType::Conference;
        row.name = conference.name;
        row.tag = conference.tag;
        row.level = 0;
        switch (conference.type)
        {
        case Proto::ConferenceType::Asymmetric: row.image = icons_[own ? AsymConfMy : AsymConf]; break;
        case Proto::ConferenceType::AsymmetricSymSound: row.image = icons_[own ? AsymSsConfMy : AsymSsConf]; break;
        default: row.image = icons_[own ? SymConfMy : SymConf]; break;
        }
        row.unreaded_count = static_cast<int32_t>(conference.unread);
        row.my = own;
        row.deactivated = (conference.grants & kDeactivated) != 0;
        items_.push_back(std::move(row));

        // Members were copied only for the conference that shows them.
        if (conference.tag != selectedTag)
            continue;
        // Empty when the settings hide the members, since CopyStore then left them out.
        for (const Proto::Member& member : conference.members)
        {
            Item user;
            user.id = member.id;
            user.group_id = conference.id;
            user.type = ItemType::ConferenceUser;
            user.name = member.name;
            user.number = member.number;
            user.tag = conference.tag;
            user.level = 1;
            // A member can hold several of these bits and the first match wins: read-only hides
            // moderator, and moderator hides presenter.
            if (member.grants & Proto::MemberRole::ReadOnly)
                user.image = icons_[MemberReadOnly];
            else if (member.grants & Proto::MemberRole::Moderator)
                user.image = icons_[MemberModerator];
            else if (member.grants & Proto::MemberRole::Presenter)
                user.image = icons_[MemberOwner];
            else
                user.image = icons_[MemberOrdinary];
            // Tells that the user founded the conference, not that this member is the user.
            user.my = own;
            items_.push_back(std::move(user));
        }
    }
}

// Looks the stored selection up in the rows as they are now. It takes no lock itself; UpdateItems
// calls it with listMutex_ held. Text that names nothing usable, such as "null", an empty tag or
// an unreadable or zero id, leaves the control's selection as it was, while a named row that is
// missing clears it.
void ContactList::SelectStoredItem()
{
    const std::string selected = lyr::config::get_string("ContactList", "Selected", "null");
    // Whether a stored selection named a row, and whether that row is still there.
    bool named = false;
    bool found = false;
    // `named` is set before the search, so a lookup without a match can be told from no lookup at
    // all. A contact listed under several groups has several rows, and the topmost one is
    // selected.
    const auto selectFirst = [&](auto&& matches) {
        named = true;
        for (std::size_t i = 0; i < items_.size(); ++i)
        {
            if (matches(items_[i]))
            {
                found = true;
                list_->select_item(static_cast<int>(i));
                return;
            }
        }
    };
    const auto readId = [&](std::size_t from, const char* what, int64_t& id) {
        std::string error;
        if (ReadId(From(selected, from), id, error))
            return true;
        error_->warn("ContactList::UpdateItems {0} error: {1}", what, error);
        return false;
    };

    if (Contains(selected, kConferencePrefix))
    {
        const std::string_view tag = From(selected, kConferencePrefix.size());
        if (!tag.empty())
            selectFirst([&](const Item& r) { return r.type == ItemType::Conference && r.tag == tag; });
    }
    else if (Contains(selected, kContactPrefix))
    {
        int64_t id = 0;
        if (readId(kContactPrefix.size(), "isUser", id) && id != 0)
            selectFirst([&](const Item& r) {
                return (r.type == ItemType::GroupUser || r.type == ItemType::Contact) && r.id == id;
            });
    }
    else if (Contains(selected, kGroupPrefix))
    {
        int64_t id = 0;
        if (readId(kGroupPrefix.size(), "isGroup", id) && id != 0)
            selectFirst([&](const Item& r) { return r.type == ItemType::Group && r.id == id; });
    }
    else if (Contains(selected, "conferences_group"))
    {
        selectFirst([](const Item& r) { return r.type == ItemType::ConferencesGroup; });
    }
    else if (Contains(selected, kMemberPrefix))
    {
        std::string tag;
        int64_t id = 0;
        ExtractFromConferenceMember(selected, tag, id);
        // The id is enough without the tag: member rows are built only for the conference the
        // stored selection names.
        if (id != 0)
            selectFirst([&](const Item& r) { return r.type == ItemType::ConferenceUser && r.id == id; });
    }
    // The selected row went (a conference its founder deleted, a contact removed): the row
    // number it had now belongs to another row, which the tool buttons must not act on.
    if (named && !found && list_->selected_item() != -1)
        list_->select_item(-1);
}

// "conference_member:room,42" gives "room" and 42. Without a comma the whole remainder is the tag,
// and `id` keeps the caller's value, as it does when the number cannot be read; callers therefore
// set it to 0 first. The prefix is cut by length, not checked, so callers test for it.
void ContactList::ExtractFromConferenceMember(std::string_view text, std::string& tag, int64_t& id)
{
    tag = From(text, kMemberPrefix.size());
    if (tag.empty())
        return;
    const auto comma = tag.find(',');
    if (comma == std::string::npos)
        return;
    // The split is at the first comma, and the id part is copied out before resize cuts it off the
    // tag. "a,b,5" gives the tag "a" and the unreadable id "b,5".
    const std::string rest = tag.substr(comma + 1);
    tag.resize(comma);
    std::string error;
    int64_t read = 0;
    if (!ReadId(rest, read, error))
    {
        error_->warn("ContactList::ExtractFromConferenceMember error: {0}", error);
        return;
    }
    id = read;
}

// Returns a copy so that the caller can go on using the row after a rebuild has cleared items_.
// listMutex_ is not recursive, so the calling thread must not already hold it.
std::optional<ContactList::Item> ContactList::GetItem(int index)
{
    std::lock_guard lock(listMutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
        return std::nullopt;
    return items_[static_cast<std::size_t>(index)];
}

// Locks as GetItem does. The count may be outdated once the lock is released, so an index taken
// from it still needs GetItem's range check.
std::size_t ContactList::ItemCount()
{
    std::lock_guard lock(listMutex_);
    return items_.size();
}

} // namespace Client
