// Conferences in the store: the list, its "added" notices and its folds.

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

// A list of a thousand conferences takes long to write and the UI thread takes the store's
// lock to draw them: as with the contact list, the file is written without the lock and only
// the merge into the list, the receivers and the notices run under it. Another list merged
// between this one's commit and its merge means the memory no longer follows from the list
// this write started from: the file, which holds both in commit order, is read back instead.
bool Storage::UpdateConferences(const std::vector<Proto::Conference>& conferences)
{
    // Taken before the write starts. Read any later, a merge by another thread during the write
    // would already be counted in it and pass unnoticed at the comparison below.
    const uint64_t generation = conferences_generation_;
    std::string path;
    {
        std::lock_guard path_lock(path_mutex_);
        path = path_;
    }
    // Points into `conferences`, so that vector must stay unchanged until this call returns.
    std::vector<const Proto::Conference*> stored_list;
    std::unordered_set<int64_t> rolled_ids;
    if (!WriteConferences(path, conferences, stored_list, rolled_ids))
        return false;

    // Held to the end of the method, so the receivers and the notices see the list exactly as this
    // merge left it. LoadConferences locks the same mutex again from here, so the mutex has to be
    // a recursive one.
    std::lock_guard lock(mutex_);
    // The write is committed in the old file by now, yet the result is false: the list in memory
    // belongs to another file and must not take these records.
    if (path != path_)
    {
        LogError("UpdateConferences", "the store changed files during the write; the list stays with " + path);
        return false;
    }
    std::vector<std::string> added;
    if (generation != conferences_generation_)
    {
        // The tags have to be collected before the reload, because LoadConferences empties the
        // list first.
        std::unordered_set<std::string> before;
        for (const auto& c : conferences_)
            before.insert(c.tag);
        LoadConferences();
        std::unordered_set<std::string> after;
        for (const auto& c : conferences_)
            after.insert(c.tag);
        // A notice goes only to a conference of this write that the reload newly shows. One that
        // another writer had already merged is in `before`, and one hidden from this user is not
        // in `after`.
        for (const Proto::Conference* c : stored_list)
            if (!c->deleted && after.count(c->tag) != 0 && before.count(c->tag) == 0)
                added.push_back(c->tag);
    }
    else
        MergeConferences(stored_list, rolled_ids, added);
    // Raised after either branch, so a write that began before this point on another thread finds
    // its own starting list outdated and reads the file back.
    ++conferences_generation_;

    // Equal sizes mean no conference was dropped or refused, so the caller's vector can go to the
    // receivers as it is. Otherwise they get a copy of the stored ones only: of three with one
    // refused, two.
    if (stored_list.size() == conferences.size())
    {
        Notify(conference_receivers_, conferences);
    }
    else
    {
        std::vector<Proto::Conference> copy;
        copy.reserve(stored_list.size());
        for (const Proto::Conference* c : stored_list)
            copy.push_back(*c);
        Notify(conference_receivers_, copy);
    }

    if (!added.empty())
    {
        std::vector<Proto::Message> notices;
        notices.reserve(added.size());
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (const auto& tag : added)
        {
            notices.emplace_back(GUID(), now, Proto::MessageType::ConferenceNotice, 0, "", 0, "", 0, "", tag, "",
                                 Proto::MessageStatus::Created, kAddedToConference, 0, Proto::CallResult::Undefined,
                                 "", "", "");
        }
        UpdateMessages(notices);
    }
    return true;
}

// One transaction for the whole list, run without taking the store's lock, so it must not touch
// the list in memory. Results go out through `stored_list`, in input order, and `rolled_ids`. A
// refused conference is skipped and the rest go on; other failures undo everything and return
// false.
bool Storage::WriteConferences(const std::string& path, const std::vector<Proto::Conference>& conferences,
                               std::vector<const Proto::Conference*>& stored_list,
                               std::unordered_set<int64_t>& rolled_ids)
{
    stored_list.reserve(conferences.size());
    Op op(path, "UpdateConferences");
    if (!op.Open() || !op.Begin())
        return false;
    // Ends the whole transaction, including conferences whose savepoints were already released.
    // `refuse` below undoes a single conference instead.
    auto fail = [&] {
        op.Rollback();
        return false;
    };

    for (const auto& conference : conferences)
    {
        // A deleted record may come without tag or name, since only its id is used to mark the
        // row. The check stands before the savepoint, so skipping here leaves nothing open.
        if (!conference.deleted && (conference.tag.empty() || conference.name.empty()))
        {
            LogError("UpdateConferences",
                     "conference " + std::to_string(conference.id) + " without tag or name dropped");
            continue;
        }
        // Each conference is all or nothing: its row and its member rows.
        if (!op.Exec("savepoint conference", {}, "start a savepoint"))
            return fail();
        // In SQLite a rollback to a savepoint undoes its changes but leaves it open. Without the
        // release the next conference would nest its savepoint inside this one.
        auto refuse = [&](const std::string& why) {
            LogError("UpdateConferences", "conference " + std::to_string(conference.id) + " not stored (" + why + ")");
            return op.Exec("rollback to conference", {}, "roll the conference back") &&
                   op.Exec("release conference", {}, "release the savepoint");
        };

        db::query* exists = op.Prepare("select id from conferences where id = ?");
        if (exists == nullptr || exists->set(0, conference.id) != SQLITE_OK)
            return fail();
        // No row is an answer only if the statement ran to its end. A step that stopped for
        // another reason must not be taken for a new conference, or an insert would be tried on a
        // row that may exist.
        const bool stored = exists->step();
        if (!stored && exists->get_step_result() != SQLITE_DONE)
        {
            op.Fail("look the conference up");
            return fail();
        }
        exists->reset();

        Op::Result result = Op::Result::Done;
        if (conference.deleted)
        {
            // A conference that was never stored gets no row for its deletion. It still reaches
            // `stored_list`, so the merge can remove it from memory.
            if (stored)
                result = op.Exec("update conferences set deleted = 1 where id = ?", {conference.id},
                                 "mark the conference deleted")
                             ? Op::Result::Done
                             : Op::Result::Failed;
        }
        else
        {
            // A tag still held by a conference the server removed earlier is free again.
            if (!op.Exec("delete from conferences where tag = ? and id != ? and deleted is not null",
                         {conference.tag, conference.id}, "free the conference tag"))
                return fail();
            std::string columns, values;
            SQLValues binds;
            AddSQLValue("id", conference.id, columns, values, binds, stored, true);
            AddSQLValue("tag", std::string_view(conference.tag), columns, values, binds, stored);
            AddSQLValue("name", std::string_view(conference.name), columns, values, binds, stored);
            AddSQLValue("descr", std::string_view(conference.descr), columns, values, binds, stored);
            AddSQLValue("founder_id", conference.founder_id, columns, values, binds, stored, true);
            AddSQLValue("type", static_cast<int>(conference.type), columns, values, binds, stored, true);
            AddSQLValue("grants", conference.grants, columns, values, binds, stored, true);
            AddSQLValue("duration", static_cast<int64_t>(conference.duration), columns, values, binds, stored, true);
            AddSQLValue("connect_members", conference.connect_members, columns, values, binds, stored, true);
            AddSQLValue("deleted", false, columns, values, binds, stored, true);
            // An update needs the id once more for its key condition, after the column values, so
            // this has to stay the last value added.
            if (stored)
                binds.emplace_back(conference.id);
            db::query* write =
                op.Prepare(BuildWrite("conferences", std::move(columns), std::move(values), stored, "id"));
            if (write == nullptr || !op.Bind(*write, binds))
                return fail();
            // The only step here that can end in Rejected. The others give Done or Failed, so a
            // refusal always concerns this conference's own row.
            result = op.Run(*write, "store the conference", true);
        }
        if (result == Op::Result::Rejected)
        {
            if (!refuse(op.last_error()))
                return fail();
            continue;
        }
        if (result != Op::Result::Done)
            return fail();

        // The stored members are replaced as a whole rather than compared: with 4 and 5 stored and
        // 5 and 6 in the record, both old rows go and two new ones are written, so changed grants
        // need no separate update.
        if (!op.Exec("delete from conference_members where conference_id = ?", {conference.id},
                     "replace the conference members"))
            return fail();
        std::unordered_set<int64_t> seen;
        for (const auto& member : conference.members)
        {
            // A member named twice keeps its first entry (the key is the pair of ids).
            if (!seen.insert(member.id).second)
                continue;
            if (!op.Exec("insert into conference_members (conference_id, user_id, grants) values (?, ?, ?)",
                         {conference.id, member.id, int64_t{member.grants}}, "store a conference member"))
                return fail();
        }
        if (!op.Exec("release conference", {}, "release the savepoint"))
            return fail();
        // Added only after the release, so a refused conference never reaches the merge or the
        // receivers.
        stored_list.push_back(&conference);
    }
    // Folded exactly when the file says so, as a load would show it.
    if (db::query* q = op.Prepare("select id from conference_rolled where id = ?"))
        for (const Proto::Conference* c : stored_list)
        {
            // The presence of a row is the state itself. A failed read does not undo the write;
            // the conference just counts as unfolded.
            bool rolled = false;
            if (!c->deleted && q->set(0, c->id) == SQLITE_OK && op.Lookup(*q, rolled, "read the folded state") &&
                rolled)
                rolled_ids.insert(c->id);
            q->reset();
        }
    // On a failed commit both output lists are already filled, so the caller must look at the
    // result before using them.
    if (!op.Commit())
        return false;
    return true;
}

// Takes no lock itself: the caller must hold the store's mutex. Entries already listed keep their
// places and new ones go to the end, with no sorting here.
void Storage::MergeConferences(const std::vector<const Proto::Conference*>& stored_list,
                               const std::unordered_set<int64_t>& rolled_ids, std::vector<std::string>& added)
{
    // Indexes instead of a search per conference (a million steps at a thousand of them);
    // an entry is checked against the record it points to, which a tag changing hands or a
    // drop may have changed since.
    std::unordered_map<int64_t, size_t> by_id;
    std::unordered_map<std::string, size_t> by_tag;
    for (size_t i = 0; i < conferences_.size(); ++i)
    {
        by_id[conferences_[i].id] = i;
        by_tag[conferences_[i].tag] = i;
    }
    // One mark for each entry of the list. Entries are only marked while the records are applied
    // and removed in one pass afterwards, so the positions kept in both indexes stay valid
    // throughout.
    std::vector<bool> dropped(conferences_.size(), false);
    // Example: position 3 held id 5 and was overwritten by a record with the same tag and id 9.
    // The index still leads from 5 to 3, but the entry there now has id 9, so dropping 5 leaves it
    // alone.
    const auto drop_by_id = [&](int64_t id) {
        const auto it = by_id.find(id);
        if (it != by_id.end() && !dropped[it->second] && conferences_[it->second].id == id)
            dropped[it->second] = true;
    };

    const int64_t me = GetMyClientId();
    for (const Proto::Conference* c : stored_list)
    {
        if (c->deleted)
        {
            drop_by_id(c->id);
            continue;
        }
        // Matched by tag, not by id: a conference that comes back under its old tag with a new id
        // takes over the entry, with its fold and unread count.
        const auto by_tag_it = by_tag.find(c->tag);
        const bool listed = by_tag_it != by_tag.end() && !dropped[by_tag_it->second] &&
                            conferences_[by_tag_it->second].tag == c->tag;
        const bool deactivated = (c->grants & Proto::ConferenceOption::DeactivateConference) != 0;
        if (listed)
        {
            Proto::Conference& it = conferences_[by_tag_it->second];
            // The assignment below overwrites the whole entry, so the two values that belong to
            // this client rather than to the record are saved first and put back.
            const bool rolled = it.rolled;
            const uint32_t unread = it.unreaded_count;
            it = *c;
            it.rolled = rolled;
            it.unreaded_count = unread;
            by_id[c->id] = by_tag_it->second;
        }
        else if (!deactivated || c->founder_id == me)
        {
            conferences_.push_back(*c);
            conferences_.back().rolled = rolled_ids.count(c->id) != 0;
            // Must grow together with the list, or the marks no longer line up with the entries.
            dropped.push_back(false);
            by_id[c->id] = conferences_.size() - 1;
            by_tag[c->tag] = conferences_.size() - 1;
            added.push_back(c->tag);
        }
        else
            drop_by_id(c->id);
    }

    // Moves the kept entries forward in order. With A, B, C and B dropped, A stays at 0, C moves
    // from 2 to 1, and the resize cuts the list to 2.
    size_t kept = 0;
    for (size_t i = 0; i < conferences_.size(); ++i)
        if (!dropped[i])
        {
            // Avoids moving an entry onto itself, which could lose its contents.
            if (kept != i)
                conferences_[kept] = std::move(conferences_[i]);
            ++kept;
        }
    conferences_.resize(kept);
}

// The list is emptied first and filled only after every read succeeded, so a failure on the way
// leaves it empty rather than partly loaded.
void Storage::LoadConferences()
{
    std::lock_guard lock(mutex_);
    conferences_.clear();
    const int64_t me = GetMyClientId();
    Op op(path_, "LoadConferences");
    if (!op.Open())
        return;

    std::unordered_map<int64_t, std::vector<int64_t>> memberships;
    if (!ReadMemberships(op, memberships))
        return;
    // Keyed by tag, because the messages name their conference by tag and not by id. Without an
    // own client id nothing is counted and the conferences show zero.
    std::unordered_map<std::string, uint32_t> unread;
    if (me != 0)
    {
        db::query* counts = op.Prepare("select conference_tag, count(*) from messages where " +
                                       std::string(kUnreadConferencesWhere) + " group by conference_tag");
        if (counts == nullptr || counts->set(0, me) != SQLITE_OK)
            return;
        while (counts->step())
            unread[counts->get_string(0)] = static_cast<uint32_t>(counts->get_int64(1));
        // The loop ends the same way after the last row and after an error; this check tells them
        // apart.
        if (!op.RowsDone(*counts, "count the unread messages"))
            return;
    }

    // Prepared once and run again for each conference or member. SQLite refuses new values on a
    // statement that has been stepped and not reset, hence the resets in the loops below.
    db::query* members = op.Prepare("select user_id, grants from conference_members where conference_id = ?");
    db::query* user = op.Prepare("select state, login, name, number from users where id = ?");
    db::query* rolled = op.Prepare("select id from conference_rolled where id = ?");
    db::query* rows = op.Prepare("select id, tag, name, descr, founder_id, type, grants, duration, connect_members "
                                 "from conferences where deleted is null order by name");
    if (members == nullptr || user == nullptr || rolled == nullptr || rows == nullptr)
        return;

    std::vector<Proto::Conference> list;
    while (rows->step())
    {
        const int64_t id = rows->get_int64(0);
        const uint32_t grants = static_cast<uint32_t>(rows->get_int64(6));
        const int64_t founder_id = rows->get_int64(4);
        // A deactivated conference is shown to its founder only, the same condition the merge
        // applies before it adds a new one.
        if ((grants & Proto::ConferenceOption::DeactivateConference) != 0 && founder_id != me)
            continue;

        std::vector<Proto::Member> people;
        if (members->set(0, id) != SQLITE_OK)
            return;
        while (members->step())
        {
            const int64_t user_id = members->get_int64(0);
            const uint32_t member_grants = static_cast<uint32_t>(members->get_int64(1));
            Proto::MemberState state = Proto::MemberState::Undefined;
            std::string login, name, number;
            bool found = false;
            if (user->set(0, user_id) != SQLITE_OK || !op.Lookup(*user, found, "read a conference member"))
                return;
            // A member without a user row stays in the conference with its id and grants, but with
            // an undefined state and empty texts.
            if (found)
            {
                state = static_cast<Proto::MemberState>(user->get_int32(0));
                login = user->get_string(1);
                name = user->get_string(2);
                number = user->get_string(3);
            }
            user->reset();
            std::vector<Proto::Group> member_groups;
            if (const auto it = memberships.find(user_id); it != memberships.end())
                for (int64_t g : it->second)
                    member_groups.emplace_back(g, false);
            people.emplace_back(user_id, state, login, name, number, member_groups, member_grants);
        }
        if (!op.RowsDone(*members, "read the conference members"))
            return;
        members->reset();

        bool is_rolled = false;
        if (rolled->set(0, id) != SQLITE_OK || !op.Lookup(*rolled, is_rolled, "read the folded state"))
            return;
        rolled->reset();

        Proto::Conference conference(id, rows->get_string(1), rows->get_string(2), rows->get_string(3), "",
                                     founder_id, static_cast<Proto::ConferenceType>(rows->get_int32(5)), grants,
                                     static_cast<uint64_t>(rows->get_int64(7)), people, rows->get_int64(8) != 0,
                                     false, false, is_rolled);
        const auto count = unread.find(conference.tag);
        conference.unreaded_count = count == unread.end() ? 0 : count->second;
        list.push_back(std::move(conference));
    }
    if (!op.RowsDone(*rows, "read the conferences"))
        return;
    conferences_ = std::move(list);
    SortConferences();
}

// The second sort is stable, so the name order from the first survives among equal unread counts.
// B with 0, A with 2 and C with 2 become A, B, C and then A, C, B.
void Storage::SortConferences()
{
    std::lock_guard lock(mutex_);
    std::stable_sort(conferences_.begin(), conferences_.end(),
                     [](const Proto::Conference& a, const Proto::Conference& b) { return a.name < b.name; });
    std::stable_sort(conferences_.begin(), conferences_.end(),
                     [](const Proto::Conference& a, const Proto::Conference& b) {
                         return a.unreaded_count > b.unreaded_count;
                     });
}

// Returns a copy, which the caller can use after the lock is gone. An unknown tag gives a default
// conference, not an error.
Proto::Conference Storage::GetConference(std::string_view tag)
{
    std::lock_guard lock(mutex_);
    for (const auto& c : conferences_)
        if (c.tag == tag)
            return c;
    return Proto::Conference();
}

// The lock is held from the search to the end, which keeps `it` valid. The entry changes only
// after the commit, so a failed write leaves memory and file in agreement.
bool Storage::ChangeConferenceRolled(int64_t id)
{
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(conferences_.begin(), conferences_.end(),
                                 [&](const Proto::Conference& c) { return c.id == id; });
    if (it == conferences_.end())
        return false;
    const bool rolled = !it->rolled;
    Op op(path_, "ChangeConferenceRolled");
    if (!op.Open() || !op.Begin())
        return false;
    // Both statements also succeed when the file already has the wanted state: the insert ignores
    // an existing row and the delete may match none.
    if (!op.Exec(rolled ? "insert or ignore into conference_rolled (id) values (?)"
                        : "delete from conference_rolled where id = ?",
                 {id}, "store the folded state") ||
        !op.Commit())
    {
        op.Rollback();
        return false;
    }
    it->rolled = rolled;
    return true;
}

// Answers from the loaded list without reading the file, so an id that is not listed counts as
// unfolded even if the file has a row for it.
bool Storage::IsConferenceRolled(int64_t id)
{
    std::lock_guard lock(mutex_);
    for (const auto& c : conferences_)
        if (c.id == id)
            return c.rolled;
    return false;
}

} // namespace Storage
