// Contacts in the store: the directory list, its order and its settings.

#include "storage/Storage.h"

#include "storage/DBSchema.h"
#include "storage/MessageNames.h"
#include "storage/StoreHelpers.h"
#include "storage/StoreOp.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

namespace Storage
{

using namespace detail;

// A directory of thousands of contacts takes tens of milliseconds to write, more on a busy
// machine, and the UI thread takes the store's lock to rebuild its rows: so the file is
// written without the lock (SQLite's own file lock keeps other writers out of the
// transaction) and only the merge into the list and the receivers run under it. A change of
// the contacts by another thread between the two (its generation moved on) means the list
// no longer follows from the one this write started from: it is read back from the file,
// which holds both changes in the order they were committed.
bool Storage::UpdateContacts(Proto::CONTACT_LIST::SortType sort_type, bool show_numbers,
                             const std::vector<Proto::Member>& members)
{
    std::vector<Proto::Member> copy(members);
    return UpdateContacts(sort_type, show_numbers, std::move(copy));
}

bool Storage::UpdateContacts(Proto::CONTACT_LIST::SortType sort_type, bool show_numbers,
                             std::vector<Proto::Member>&& members)
{
    const uint64_t generation = contacts_generation_;
    std::string path;
    {
        std::lock_guard path_lock(path_mutex_);
        path = path_;
    }
    std::vector<int64_t> ids;
    if (!WriteContacts(path, sort_type, show_numbers, members, ids))
        return false;

    std::lock_guard lock(mutex_);
    if (path != path_)
    {
        // The store moved to another account's file meanwhile: the list was that file's.
        LogError("UpdateContacts", "the store changed files during the write; the list stays with " + path);
        return false;
    }
    contact_sort_type_ = static_cast<int32_t>(sort_type);
    show_numbers_ = show_numbers ? 1 : 0;
    if (generation != contacts_generation_)
        LoadContacts();
    else
        MergeContacts(members, ids);
    ++contacts_generation_;
    Notify(contact_receivers_, contacts_);
    return true;
}

bool Storage::WriteContacts(const std::string& path, Proto::CONTACT_LIST::SortType sort_type, bool show_numbers,
                            const std::vector<Proto::Member>& members, std::vector<int64_t>& ids)
{
    Op op(path, "UpdateContacts");
    if (!op.Open() || !op.Begin())
        return false;
    auto fail = [&] {
        op.Rollback();
        return false;
    };

    const int32_t sort = static_cast<int32_t>(sort_type);
    if (!op.Exec("update settings set value = ? where key = ?", {std::string(sort == kSortByName ? "0" : "1"),
                                                                  std::string("users_sort_type")},
                 "store the contact order") ||
        !op.Exec("update settings set value = ? where key = ?",
                 {std::string(show_numbers ? "1" : "0"), std::string("show_number_on_contact_list")},
                 "store the number setting"))
        return fail();

    // client id -> (row id, group id) of every stored membership.
    std::unordered_map<int64_t, std::vector<std::pair<int64_t, int64_t>>> memberships;
    memberships.reserve(members.size());
    {
        db::query* rows = op.Prepare("select id, client_id, group_id from client_groups order by id");
        if (rows == nullptr)
            return fail();
        while (rows->step())
            memberships[rows->get_int64(1)].emplace_back(rows->get_int64(0), rows->get_int64(2));
        if (!op.RowsDone(*rows, "read the group memberships"))
            return fail();
    }

    // Ids the table assigned to records that came without one.
    ids.assign(members.size(), 0);
    db::query* upsert = nullptr;
    db::query* add_membership = nullptr;
    for (size_t i = 0; i < members.size(); ++i)
    {
        const Proto::Member& member = members[i];
        ids[i] = member.id;

        if (member.deleted)
        {
            // The mark alone, on a stored contact; one never stored gets no row.
            if (!op.Exec("update users set deleted = 1 where id = ?", {member.id}, "mark the contact deleted"))
                return fail();
        }
        else
        {
            // One statement inserts a new contact or updates the stored one: the same
            // columns either way, empty texts and zero numbers as NULL.
            if (upsert == nullptr)
                upsert = op.Prepare("insert into users (id,login,name,number,state,deleted) values (?,?,?,?,?,NULL) "
                                    "on conflict(id) do update set login=excluded.login, name=excluded.name, "
                                    "number=excluded.number, state=excluded.state, deleted=excluded.deleted");
            if (upsert == nullptr || !BindOrNull(op, *upsert, 0, member.id) ||
                !BindOrNull(op, *upsert, 1, member.login) || !BindOrNull(op, *upsert, 2, member.name) ||
                !BindOrNull(op, *upsert, 3, member.number) ||
                !BindOrNull(op, *upsert, 4, static_cast<int32_t>(member.state)) ||
                op.Run(*upsert, "store the contact") != Op::Result::Done)
                return fail();
            if (member.id == 0)
            {
                db::query* last = op.Prepare("select last_insert_rowid()");
                if (last == nullptr || !last->step())
                    return fail();
                ids[i] = last->get_int64(0);
                last->reset();
            }
        }

        // Memberships: drop those the record no longer names, add the new ones. The
        // table has no index on client_id, so the rows were read once up front and are
        // changed here by their own key.
        auto found = memberships.find(ids[i]);
        if (found == memberships.end())
        {
            if (member.groups.empty())
                continue;
            found = memberships.emplace(ids[i], std::vector<std::pair<int64_t, int64_t>>{}).first;
        }
        auto& current = found->second;
        for (size_t k = 0; k < current.size();)
        {
            const int64_t group_id = current[k].second;
            const bool named = std::any_of(member.groups.begin(), member.groups.end(),
                                           [&](const Proto::Group& g) { return g.id == group_id; });
            if (named)
            {
                ++k;
                continue;
            }
            // A row added earlier in this list is known by its pair (row id 0).
            const bool ok = current[k].first != 0
                                ? op.Exec("delete from client_groups where id = ?", {current[k].first},
                                          "update the group memberships")
                                : op.Exec("delete from client_groups where client_id = ? and group_id = ?",
                                          {ids[i], group_id}, "update the group memberships");
            if (!ok)
                return fail();
            current.erase(current.begin() + static_cast<std::ptrdiff_t>(k));
        }
        for (const auto& group : member.groups)
        {
            if (std::any_of(current.begin(), current.end(), [&](const auto& row) { return row.second == group.id; }))
                continue;
            if (add_membership == nullptr)
                add_membership = op.Prepare("insert into client_groups (client_id, group_id) values (?, ?)");
            if (add_membership == nullptr || add_membership->set(0, ids[i]) != SQLITE_OK ||
                add_membership->set(1, group.id) != SQLITE_OK ||
                op.Run(*add_membership, "store the group membership") != Op::Result::Done)
                return fail();
            current.emplace_back(0, group.id);
        }
    }
    return op.Commit();
}

void Storage::MergeContacts(std::vector<Proto::Member>& members, const std::vector<int64_t>& ids)
{
    std::unordered_map<int64_t, size_t> position;
    for (size_t i = 0; i < contacts_.size(); ++i)
        position.emplace(contacts_[i].id, i);
    std::vector<bool> removed(contacts_.size(), false);
    contacts_.reserve(contacts_.size() + members.size());
    for (size_t i = 0; i < members.size(); ++i)
    {
        Proto::Member& member = members[i];
        const auto it = position.find(ids[i]);
        if (it != position.end())
        {
            if (member.deleted)
            {
                removed[it->second] = true;
                position.erase(it);
            }
            else
            {
                const uint32_t unread = contacts_[it->second].unreaded_count;
                contacts_[it->second] = std::move(member);
                contacts_[it->second].id = ids[i];
                contacts_[it->second].unreaded_count = unread;
            }
        }
        else if (!member.deleted)
        {
            contacts_.push_back(std::move(member));
            contacts_.back().id = ids[i];
            removed.push_back(false);
            position.emplace(ids[i], contacts_.size() - 1);
        }
    }
    if (std::find(removed.begin(), removed.end(), true) != removed.end())
    {
        std::vector<Proto::Member> kept;
        kept.reserve(contacts_.size());
        for (size_t i = 0; i < contacts_.size(); ++i)
            if (!removed[i])
                kept.push_back(std::move(contacts_[i]));
        contacts_ = std::move(kept);
    }

    UpdateUnreadedContacts();
    SortContacts();
}

void Storage::LoadContacts()
{
    std::lock_guard lock(mutex_);
    ++contacts_generation_;
    contacts_.clear();
    const bool by_name = static_cast<int32_t>(GetContactSortType()) == kSortByName;
    const int64_t me = GetMyClientId();

    Op op(path_, "LoadContacts");
    if (!op.Open())
        return;

    std::unordered_set<int64_t> group_ids;
    db::query* groups = op.Prepare("select id from groups");
    if (groups == nullptr)
        return;
    while (groups->step())
        group_ids.insert(groups->get_int64(0));
    if (!op.RowsDone(*groups, "read the groups"))
        return;

    std::unordered_map<int64_t, std::vector<int64_t>> memberships;
    if (!ReadMemberships(op, memberships))
        return;

    // One grouped count for the whole list (the rule of CalcUnreadedContact).
    std::unordered_map<int64_t, uint32_t> unread;
    db::query* counts = op.Prepare("select " + std::string(kConversation) + ", count(*) from messages where " +
                                   std::string(kUnreadContactsWhere) + " group by 1");
    if (counts == nullptr || counts->set(0, me) != SQLITE_OK)
        return;
    while (counts->step())
        unread[counts->get_int64(0)] = static_cast<uint32_t>(counts->get_int64(1));
    if (!op.RowsDone(*counts, "count the unread messages"))
        return;

    db::query* users = op.Prepare(std::string("select id, state, login, name, number from users where deleted is null "
                                              "order by ") +
                                  (by_name ? "name" : "cast(number as integer)"));
    if (users == nullptr)
        return;
    std::vector<Proto::Member> list;
    while (users->step())
    {
        const int64_t id = users->get_int64(0);
        const auto it = memberships.find(id);
        if (it == memberships.end())
            continue;
        std::vector<Proto::Group> member_groups;
        bool listed_group = false;
        for (int64_t g : it->second)
        {
            member_groups.emplace_back(g, false);
            listed_group = listed_group || group_ids.count(g) != 0;
        }
        // A user outside every known group is not shown.
        if (!listed_group)
            continue;
        Proto::Member member(id, static_cast<Proto::MemberState>(users->get_int32(1)), users->get_string(2),
                             users->get_string(3), users->get_string(4), member_groups);
        const auto count = unread.find(id);
        member.unreaded_count = count == unread.end() ? 0 : count->second;
        list.push_back(std::move(member));
    }
    if (!op.RowsDone(*users, "read the contacts"))
        return;
    contacts_ = std::move(list);
    SortContacts();
}

void Storage::SortContacts()
{
    std::lock_guard lock(mutex_);
    const bool by_name = static_cast<int32_t>(GetContactSortType()) == kSortByName;
    struct Key
    {
        uint32_t unread;
        int64_t number;
        size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(contacts_.size());
    for (size_t i = 0; i < contacts_.size(); ++i)
        keys.push_back(Key{contacts_[i].unreaded_count, by_name ? 0 : NumberKey(contacts_[i].number), i});
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.unread != b.unread)
            return a.unread > b.unread;
        if (by_name)
            return contacts_[a.index].name < contacts_[b.index].name;
        return a.number < b.number;
    });
    std::vector<Proto::Member> sorted;
    sorted.reserve(contacts_.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(contacts_[k.index]));
    contacts_ = std::move(sorted);
}

bool Storage::ChangeContactState(int64_t id, Proto::MemberState state)
{
    std::lock_guard lock(mutex_);
    Op op(path_, "ChangeContactState");
    if (!op.Open() || !op.Begin())
        return false;
    if (!op.Exec("update users set state = ? where id = ?", {int64_t{static_cast<int32_t>(state)}, id},
                 "store the contact state") ||
        !op.Commit())
    {
        op.Rollback();
        return false;
    }
    ++contacts_generation_;
    for (auto& c : contacts_)
    {
        if (c.id == id)
        {
            c.state = state;
            Notify(contact_receivers_, std::vector<Proto::Member>{c});
            break;
        }
    }
    return true;
}

bool Storage::DeleteContact(int64_t id)
{
    std::lock_guard lock(mutex_);
    Op op(path_, "DeleteContact");
    if (!op.Open() || !op.Begin())
        return false;
    if (!op.Exec("update users set deleted = 1 where id = ?", {id}, "mark the contact deleted") ||
        !op.Exec("delete from client_groups where client_id = ?", {id}, "remove the group memberships") ||
        !op.Commit())
    {
        op.Rollback();
        return false;
    }
    ++contacts_generation_;
    const auto it = std::find_if(contacts_.begin(), contacts_.end(), [&](const Proto::Member& c) { return c.id == id; });
    if (it != contacts_.end())
        contacts_.erase(it);
    Notify(contact_receivers_, std::vector<Proto::Member>{Proto::Member(id)});
    return true;
}

bool Storage::ClearContacts()
{
    std::lock_guard lock(mutex_);
    Op op(path_, "ClearContacts");
    if (!op.Open() || !op.Begin())
        return false;
    if (!op.Exec("delete from users", {}, "delete the contacts") || !op.Commit())
    {
        op.Rollback();
        return false;
    }
    ++contacts_generation_;
    contacts_.clear();
    return true;
}

Proto::CONTACT_LIST::SortType Storage::GetContactSortType()
{
    std::lock_guard lock(mutex_);
    if (contact_sort_type_ != 0)
        return static_cast<Proto::CONTACT_LIST::SortType>(contact_sort_type_);
    Op op(path_, "GetContactSortType");
    if (!op.Open())
        return static_cast<Proto::CONTACT_LIST::SortType>(kSortByNumber);
    db::query* q = op.Prepare("select value from settings where key='users_sort_type'");
    if (q == nullptr)
        return static_cast<Proto::CONTACT_LIST::SortType>(kSortByNumber);
    const bool row = q->step();
    if (!row && q->get_step_result() != SQLITE_DONE)
    {
        op.Fail("read the contact order");
        return static_cast<Proto::CONTACT_LIST::SortType>(kSortByNumber);
    }
    contact_sort_type_ = row && q->get_string(0) == "0" ? kSortByName : kSortByNumber;
    return static_cast<Proto::CONTACT_LIST::SortType>(contact_sort_type_);
}

bool Storage::GetShowNumbers()
{
    std::lock_guard lock(mutex_);
    if (show_numbers_ != -1)
        return show_numbers_ == 1;
    Op op(path_, "GetShowNumbers");
    if (!op.Open())
        return true;
    db::query* q = op.Prepare("select value from settings where key='show_number_on_contact_list'");
    if (q == nullptr)
        return true;
    const bool row = q->step();
    if (!row && q->get_step_result() != SQLITE_DONE)
    {
        op.Fail("read the number setting");
        return true;
    }
    show_numbers_ = row && q->get_string(0) == "0" ? 0 : 1;
    return show_numbers_ == 1;
}

} // namespace Storage
