// Contacts in the store: the directory list, its order and its settings.

#include "storage/Storage.h"

#include "storage/DBSchema.h"
#include "storage/MessageNames.h"
#include "storage/StoreHelpers.h"
#include "storage/StoreOp.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <type_traits>
#include <unordered_set>

namespace Storage
{

using namespace detail;

namespace
{

// Builds outside the lock that may find the list changed by another writer before the list
// is merged under it instead, so a busy writer cannot keep this one going round.
constexpr int kContactsBuildAttempts = 3;

// The list a merge of the records of `replaced` ids starts from: a copy of `list`, but those
// records only by id and unread count, which is all the merge keeps of them. Each id once:
// a second record of one id is kept whole, as the merge leaves it.
void CopyForMerge(const std::vector<Proto::Member>& list, const std::unordered_set<int64_t>& replaced,
                  std::vector<Proto::Member>& out)
{
    std::unordered_set<int64_t> pending = replaced;
    out.reserve(list.size());
    for (const Proto::Member& contact : list)
    {
        if (pending.erase(contact.id) != 0)
        {
            out.emplace_back(contact.id);
            out.back().unreaded_count = contact.unreaded_count;
        }
        else
            out.push_back(contact);
    }
}

// The written records applied to `list`: a stored contact is replaced (its unread count
// kept) or, marked deleted, removed; a new one is appended. Records of a const list are
// copied, of a list the caller gave up taken over.
template <typename Members>
void MergeWrittenContacts(std::vector<Proto::Member>& list, Members& members, const std::vector<int64_t>& ids)
{
    using Record = std::conditional_t<std::is_const_v<Members>, const Proto::Member&, Proto::Member&&>;
    std::unordered_map<int64_t, size_t> position;
    for (size_t i = 0; i < list.size(); ++i)
        position.emplace(list[i].id, i);
    std::vector<bool> removed(list.size(), false);
    // The records copy rather than move, so growing the list must not copy it again.
    list.reserve(list.size() + members.size());
    for (size_t i = 0; i < members.size(); ++i)
    {
        auto& member = members[i];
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
                const uint32_t unread = list[it->second].unreaded_count;
                list[it->second] = static_cast<Record>(member);
                list[it->second].id = ids[i];
                list[it->second].unreaded_count = unread;
            }
        }
        else if (!member.deleted)
        {
            list.push_back(static_cast<Record>(member));
            list.back().id = ids[i];
            removed.push_back(false);
            position.emplace(ids[i], list.size() - 1);
        }
    }
    if (std::find(removed.begin(), removed.end(), true) != removed.end())
    {
        std::vector<Proto::Member> kept;
        kept.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            if (!removed[i])
                kept.push_back(std::move(list[i]));
        list = std::move(kept);
    }
}

// The list as the file holds it, unread counts included, in display order. A user outside
// every known group is left out. False (logged) when the file cannot be read.
bool ReadContactList(const std::string& path, int64_t me, bool by_name, std::vector<Proto::Member>& out)
{
    Op op(path, "LoadContacts");
    if (!op.Open())
        return false;

    std::unordered_set<int64_t> group_ids;
    db::query* groups = op.Prepare("select id from groups");
    if (groups == nullptr)
        return false;
    while (groups->step())
        group_ids.insert(groups->get_int64(0));
    if (!op.RowsDone(*groups, "read the groups"))
        return false;

    std::unordered_map<int64_t, std::vector<int64_t>> memberships;
    if (!ReadMemberships(op, memberships))
        return false;

    std::unordered_map<int64_t, uint32_t> unread;
    if (!CountUnreadContacts(op, me, unread))
        return false;

    db::query* users = op.Prepare(std::string("select id, state, login, name, number from users where deleted is null "
                                              "order by ") +
                                  (by_name ? "name" : "cast(number as integer)"));
    if (users == nullptr)
        return false;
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
        if (!listed_group)
            continue;
        Proto::Member member(id, static_cast<Proto::MemberState>(users->get_int32(1)), users->get_string(2),
                             users->get_string(3), users->get_string(4), member_groups);
        const auto count = unread.find(id);
        member.unreaded_count = count == unread.end() ? 0 : count->second;
        list.push_back(std::move(member));
    }
    if (!op.RowsDone(*users, "read the contacts"))
        return false;
    SortContactList(list, by_name);
    out = std::move(list);
    return true;
}

} // namespace

// A directory of thousands of contacts takes tens of milliseconds to write and as long again
// to merge, count and sort, more on a busy machine, while the UI thread takes the store's
// lock for every frame it draws from the list. So the file is written without the lock
// (SQLite's own file lock keeps other writers out of the transaction) and the new list is
// built without it too, from a share of the old one taken under it; the lock is then held
// only to put the new list in place and tell the receivers. Any change of the list between
// the share and that moment (its version moved on) means the new list no longer follows from
// the one it was built from: it is built again. A change of the contacts by another thread
// since the write began (their generation moved on) means the list no longer follows from
// the one this write started from: it is read back from the file, which holds both changes
// in the order they were committed.
bool Storage::UpdateContacts(Proto::CONTACT_LIST::SortType sort_type, bool show_numbers,
                             const std::vector<Proto::Member>& members)
{
    std::vector<Proto::Member> copy(members);
    return UpdateContacts(sort_type, show_numbers, std::move(copy));
}

// The first build takes the records over from `members` rather than copying them: a parsed
// directory of thousands of users then stays where it was read, instead of copies scattered
// over the holes its parse left behind (megabytes the allocator cannot give back). A build
// that has to start again, or the merge under the lock after the last one, reads the list
// back from the file instead, which holds the written records.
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

    const bool by_name = static_cast<int32_t>(sort_type) == kSortByName;
    // Called with the lock held: the list belongs to the file the store still shows, and the
    // settings just written are the ones it answers with.
    auto still_on_file = [&] {
        if (path != path_)
        {
            // The store moved to another account's file meanwhile: the list was that file's.
            LogError("UpdateContacts", "the store changed files during the write; the list stays with " + path);
            return false;
        }
        contact_sort_type_ = static_cast<int32_t>(sort_type);
        show_numbers_ = show_numbers ? 1 : 0;
        return true;
    };
    const std::unordered_set<int64_t> replaced(ids.begin(), ids.end());
    bool members_taken = false;

    for (int attempt = 0; attempt < kContactsBuildAttempts; ++attempt)
    {
        // Declared before the locks below: the list swapped out is freed after the lock goes.
        std::shared_ptr<std::vector<Proto::Member>> retired;
        std::shared_ptr<std::vector<Proto::Member>> base;
        auto built = std::make_shared<std::vector<Proto::Member>>();
        uint64_t version = 0;
        int64_t me = 0;
        bool read_back = false;
        {
            std::lock_guard lock(mutex_);
            if (!still_on_file())
                return false;
            me = GetMyClientId();
            version = contacts_version_;
            read_back = generation != contacts_generation_ || members_taken;
            if (!read_back)
                base = contacts_;
        }
        if (read_back)
        {
            // A file that cannot be read is left to the merge under the lock, which empties
            // the list as a failed load does.
            if (!ReadContactList(path, me, by_name, *built))
                break;
        }
        else
        {
            CopyForMerge(*base, replaced, *built);
            MergeWrittenContacts(*built, members, ids);
            members_taken = true;
            // Without the own client id the counts stay as merged, as a recount would leave them.
            if (me != 0)
            {
                std::unordered_map<int64_t, uint32_t> counts;
                Op op(path, "UpdateUnreadedContacts");
                if (op.Open() && CountUnreadContacts(op, me, counts))
                    for (auto& c : *built)
                    {
                        const auto it = counts.find(c.id);
                        c.unreaded_count = it == counts.end() ? 0 : it->second;
                    }
            }
            SortContactList(*built, by_name);
        }

        std::lock_guard lock(mutex_);
        base.reset();
        if (!still_on_file())
            return false;
        if (version != contacts_version_)
            continue;
        retired = std::exchange(contacts_, std::move(built));
        ++contacts_generation_;
        ++contacts_version_;
        Notify(contact_receivers_, *contacts_);
        return true;
    }

    std::lock_guard lock(mutex_);
    if (!still_on_file())
        return false;
    if (generation != contacts_generation_ || members_taken)
        LoadContacts();
    else
        MergeContacts(members, ids);
    ++contacts_generation_;
    ++contacts_version_;
    Notify(contact_receivers_, *contacts_);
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

void Storage::MergeContacts(const std::vector<Proto::Member>& members, const std::vector<int64_t>& ids)
{
    std::lock_guard lock(mutex_);
    MergeWrittenContacts(EditContacts(), members, ids);
    UpdateUnreadedContacts();
    SortContacts();
}

std::vector<Proto::Member>& Storage::EditContacts()
{
    std::lock_guard lock(mutex_);
    if (contacts_.use_count() > 1)
        contacts_ = std::make_shared<std::vector<Proto::Member>>(*contacts_);
    ++contacts_version_;
    return *contacts_;
}

void Storage::ReplaceContacts(std::vector<Proto::Member> list)
{
    std::lock_guard lock(mutex_);
    contacts_ = std::make_shared<std::vector<Proto::Member>>(std::move(list));
    ++contacts_version_;
}

void Storage::LoadContacts()
{
    std::lock_guard lock(mutex_);
    ++contacts_generation_;
    ReplaceContacts({});
    const bool by_name = static_cast<int32_t>(GetContactSortType()) == kSortByName;
    std::vector<Proto::Member> list;
    if (ReadContactList(path_, GetMyClientId(), by_name, list))
        ReplaceContacts(std::move(list));
}

void Storage::SortContacts()
{
    std::lock_guard lock(mutex_);
    const bool by_name = static_cast<int32_t>(GetContactSortType()) == kSortByName;
    SortContactList(EditContacts(), by_name);
}

// Presence changes come one after another, hundreds while a directory changes, each a
// transaction of its own: written under the lock they would keep the UI thread from it for
// most of that time. So the file is written without the lock and only the list changes under
// it. A change of the contacts by another thread since the write began (their generation
// moved on) may have stored this contact's state after this write or before it: the file,
// where they stand in the order they were committed, says which one stays.
bool Storage::ChangeContactState(int64_t id, Proto::MemberState state)
{
    const uint64_t generation = contacts_generation_;
    std::string path;
    {
        std::lock_guard path_lock(path_mutex_);
        path = path_;
    }
    {
        Op op(path, "ChangeContactState");
        if (!op.Open() || !op.Begin())
            return false;
        if (!op.Exec("update users set state = ? where id = ?", {int64_t{static_cast<int32_t>(state)}, id},
                     "store the contact state") ||
            !op.Commit())
        {
            op.Rollback();
            return false;
        }
    }

    std::lock_guard lock(mutex_);
    if (path != path_)
    {
        LogError("ChangeContactState", "the store changed files during the write; the state stays with " + path);
        return false;
    }
    const bool raced = generation != contacts_generation_;
    ++contacts_generation_;
    const auto it = std::find_if(contacts_->begin(), contacts_->end(), [&](const Proto::Member& c) { return c.id == id; });
    if (it == contacts_->end())
    {
        // Nothing in the list changed, but the file did: a list built meanwhile reads it back.
        ++contacts_version_;
        return true;
    }
    if (raced)
    {
        Op op(path_, "ChangeContactState");
        db::query* q = op.Open() ? op.Prepare("select state from users where id = ?") : nullptr;
        bool found = false;
        // Unreadable (logged), the list shows the state this call stored.
        if (q != nullptr && q->set(0, id) == SQLITE_OK && op.Lookup(*q, found, "read the contact state back") &&
            found)
            state = static_cast<Proto::MemberState>(q->get_int32(0));
    }
    // The position first: the edit may put a copy in place of the list `it` points into.
    const auto at = static_cast<size_t>(it - contacts_->begin());
    Proto::Member& contact = EditContacts()[at];
    contact.state = state;
    Notify(contact_receivers_, std::vector<Proto::Member>{contact});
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
    const auto it = std::find_if(contacts_->begin(), contacts_->end(), [&](const Proto::Member& c) { return c.id == id; });
    if (it == contacts_->end())
        ++contacts_version_;
    else
    {
        const auto at = it - contacts_->begin();
        auto& list = EditContacts();
        list.erase(list.begin() + at);
    }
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
    ReplaceContacts({});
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
