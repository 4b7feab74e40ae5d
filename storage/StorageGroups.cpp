// Groups in the store: the group tree, as the file holds it and as it is shown.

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

bool GetChildGroups(db::connection& connection, int64_t parent_id, int parent_level, std::vector<Proto::Group>& out)
{
    struct Row
    {
        int64_t id;
        int64_t parent_id;
        std::string tag;
        std::string name;
        int64_t owner_id;
        uint32_t grants;
    };
    std::vector<Row> rows;
    std::unordered_map<int64_t, std::vector<size_t>> children; // in name order
    std::unordered_set<int64_t> rolled;

    db::query q(connection);
    if (q.prepare("select id, parent_id, tag, name, owner_id, grants from groups where deleted is null "
                  "order by name, id") != SQLITE_OK)
    {
        LogError("GetChildGroups", std::string("cannot read the groups (") + connection.get_error_message() + ")");
        return false;
    }
    while (q.step())
    {
        rows.push_back(Row{q.get_int64(0), q.get_int64(1), q.get_string(2), q.get_string(3), q.get_int64(4),
                           static_cast<uint32_t>(q.get_int64(5))});
        children[rows.back().parent_id].push_back(rows.size() - 1);
    }
    if (q.get_step_result() != SQLITE_DONE)
    {
        LogError("GetChildGroups", std::string("cannot read the groups (") + connection.get_error_message() + ")");
        return false;
    }
    db::query r(connection);
    if (r.prepare("select id from group_rolled") != SQLITE_OK)
    {
        LogError("GetChildGroups", std::string("cannot read the folded groups (") + connection.get_error_message() +
                                       ")");
        return false;
    }
    while (r.step())
        rolled.insert(r.get_int64(0));
    if (r.get_step_result() != SQLITE_DONE)
    {
        LogError("GetChildGroups", std::string("cannot read the folded groups (") + connection.get_error_message() +
                                       ")");
        return false;
    }

    // Depth first with an explicit stack: each group is followed at once by its whole
    // subtree. A group is visited once, so a parent loop in the file cannot trap the walk.
    struct Frame
    {
        int64_t parent;
        size_t next;
        int level;
    };
    std::vector<Frame> stack{{parent_id, 0, parent_level}};
    std::unordered_set<int64_t> visited{parent_id};
    std::vector<Proto::Group> walked;
    while (!stack.empty())
    {
        const auto kids = children.find(stack.back().parent);
        if (kids == children.end() || stack.back().next >= kids->second.size())
        {
            stack.pop_back();
            continue;
        }
        const Row& row = rows[kids->second[stack.back().next++]];
        if (!visited.insert(row.id).second)
            continue;
        const int level = stack.back().level + 1;
        Proto::Group group(row.id, row.parent_id, row.tag, row.name, row.owner_id, "", row.grants, level, false);
        group.rolled = rolled.count(row.id) != 0;
        walked.push_back(std::move(group));
        stack.push_back(Frame{row.id, 0, level});
    }
    out.insert(out.end(), std::make_move_iterator(walked.begin()), std::make_move_iterator(walked.end()));
    return true;
}

std::string GetChildGroupsSQL(db::connection& connection, int64_t group_id)
{
    std::vector<Proto::Group> subtree;
    GetChildGroups(connection, group_id, -1, subtree);
    std::string sql = " in(";
    sql += std::to_string(group_id);
    for (const auto& g : subtree)
    {
        sql += ',';
        sql += std::to_string(g.id);
    }
    sql += ") ";
    return sql;
}

// ---------------------------------------------------------------------------------------
// Groups

bool Storage::WriteGroups(const std::vector<Proto::Group>& groups, std::vector<Proto::Group>& accepted)
{
    Op op(path_, "UpdateGroups");
    if (!op.Open() || !op.Begin())
        return false;
    auto fail = [&] {
        op.Rollback();
        return false;
    };
    if (groups_clear_armed_ && !op.Exec("delete from groups", {}, "delete the groups"))
        return fail();

    for (const auto& group : groups)
    {
        // Tag and name are required by the table; such a record can only be refused.
        if (!group.deleted && (group.tag.empty() || group.name.empty()))
        {
            LogError("UpdateGroups", "group " + std::to_string(group.id) + " without tag or name dropped");
            continue;
        }
        db::query* exists = op.Prepare("select id from groups where id = ?");
        if (exists == nullptr || exists->set(0, group.id) != SQLITE_OK)
            return fail();
        const bool stored = exists->step();
        if (!stored && exists->get_step_result() != SQLITE_DONE)
        {
            op.Fail("look the group up");
            return fail();
        }
        exists->reset();

        if (stored || !group.deleted)
        {
            std::string columns, values;
            SQLValues binds;
            if (!group.deleted)
            {
                AddSQLValue("id", group.id, columns, values, binds, stored, true);
                AddSQLValue("parent_id", group.parent_id, columns, values, binds, stored, false);
                AddSQLValue("tag", std::string_view(group.tag), columns, values, binds, stored);
                AddSQLValue("name", std::string_view(group.name), columns, values, binds, stored);
                AddSQLValue("owner_id", group.owner_id, columns, values, binds, stored, true);
                AddSQLValue("grants", group.grants, columns, values, binds, stored, true);
            }
            AddSQLValue("deleted", group.deleted, columns, values, binds, stored, true);
            if (stored)
                binds.emplace_back(group.id);
            db::query* write = op.Prepare(BuildWrite("groups", std::move(columns), std::move(values), stored, "id"));
            if (write == nullptr || !op.Bind(*write, binds))
                return fail();
            const auto result = op.Run(*write, "store the group", true);
            if (result == Op::Result::Rejected)
            {
                LogError("UpdateGroups", "group " + std::to_string(group.id) + " not stored (" + op.last_error() + ")");
                continue;
            }
            if (result != Op::Result::Done)
                return fail();
        }
        accepted.push_back(group);
    }
    if (!groups.empty() && accepted.empty())
    {
        // Every row refused: committing would replace the tree with nothing, and every
        // contact listed under it would vanish until a good list arrives.
        LogError("UpdateGroups", "no group of the list could be stored (" + std::to_string(groups.size()) +
                                     " refused); the tree is kept");
        op.Rollback();
        groups_clear_armed_ = false;
        return false;
    }
    if (!op.Commit())
        return false;
    groups_clear_armed_ = false;
    return true;
}

bool Storage::UpdateGroups(const std::vector<Proto::Group>& groups)
{
    std::lock_guard lock(mutex_);
    std::vector<Proto::Group> accepted;
    accepted.reserve(groups.size());
    if (!WriteGroups(groups, accepted))
        return false;
    LoadGroups();
    Notify(group_receivers_, accepted.size() == groups.size() ? groups : accepted);
    return true;
}

void Storage::ClearGroups()
{
    std::lock_guard lock(mutex_);
    groups_clear_armed_ = true;
}

bool Storage::ReplaceGroups(const std::vector<Proto::Group>& groups)
{
    std::lock_guard lock(mutex_);
    ClearGroups();
    return UpdateGroups(groups);
}

void Storage::LoadGroups()
{
    std::lock_guard lock(mutex_);
    groups_.clear();
    group_index_.clear();
    db::connection conn(db::dbms::sqlite, path_);
    if (!conn.is_ok())
    {
        LogError("LoadGroups", std::string("cannot open the database (") + conn.get_error_message() + ")");
        return;
    }
    std::vector<Proto::Group> tree;
    if (GetChildGroups(conn, 0, -1, tree))
        groups_ = std::move(tree);
    group_index_.clear();
    for (size_t i = 0; i < groups_.size(); ++i)
        group_index_.emplace(groups_[i].id, i);
}

Proto::Group* Storage::FindGroup(int64_t id)
{
    const auto it = group_index_.find(id);
    return it == group_index_.end() ? nullptr : &groups_[it->second];
}

bool Storage::ChangeGroupRolled(int64_t id)
{
    std::lock_guard lock(mutex_);
    Proto::Group* group = FindGroup(id);
    if (group == nullptr)
        return false;
    const bool rolled = !group->rolled;
    Op op(path_, "ChangeGroupRolled");
    if (!op.Open() || !op.Begin())
        return false;
    // The row may already be there: GetAbsentContacts unfolds groups in memory only.
    if (!op.Exec(rolled ? "insert or ignore into group_rolled (id) values (?)" : "delete from group_rolled where id = ?",
                 {id}, "store the folded state") ||
        !op.Commit())
    {
        op.Rollback();
        return false;
    }
    group->rolled = rolled;
    return true;
}

bool Storage::IsGroupRolled(int64_t id)
{
    std::lock_guard lock(mutex_);
    // Walk up the ancestors; a chain is at most as long as the list.
    for (size_t steps = 0; steps <= groups_.size(); ++steps)
    {
        const Proto::Group* group = FindGroup(id);
        if (group == nullptr)
            return false;
        if (group->rolled)
            return true;
        if (group->parent_id == 0)
            return false;
        id = group->parent_id;
    }
    return false;
}

} // namespace Storage
