// The group tree in the store: depth-first order and levels, deleted and orphaned
// groups, folding that survives a refill and a restart, the one-transaction refill, and
// trees deeper than any call stack.
#include "storage/Storage.h"
#include "storage/db/connection.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/StoreFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tqtest::SqliteFile;
using tqtest::StoreFile;
using Rows = std::vector<std::vector<std::string>>;

namespace
{

Proto::Group G(int64_t id, int64_t parent, std::string name, bool deleted = false)
{
    return Proto::Group(id, parent, "tag" + std::to_string(id), name, -1, "secret", 0, -1, deleted);
}

// (id, level) of the loaded tree, in list order.
std::vector<std::pair<int64_t, int>> Tree(Storage::Storage& store)
{
    std::lock_guard lock(store.Mutex());
    std::vector<std::pair<int64_t, int>> tree;
    for (const auto& g : store.GetGroups())
        tree.emplace_back(g.id, g.level);
    return tree;
}

using Tree_t = std::vector<std::pair<int64_t, int>>;

} // namespace

TEST(StorageGroups, TreeIsDepthFirstWithSiblingsByName)
{
    struct Case
    {
        const char* name;
        std::vector<Proto::Group> groups;
        Tree_t tree;
    };
    const std::vector<Case> cases = {
        {"two roots", {G(1, 0, "b"), G(2, 0, "a"), G(3, 1, "z"), G(4, 2, "y")}, {{2, 0}, {4, 1}, {1, 0}, {3, 1}}},
        {"deleted group takes its subtree",
         {G(1, 0, "a"), G(2, 1, "b", true), G(3, 2, "c"), G(4, 1, "d")},
         {{1, 0}, {4, 1}}},
        {"missing or unset parent", {G(1, 0, "a"), G(2, 55, "b"), G(3, -1, "c"), G(4, 3, "d")}, {{1, 0}}},
        {"siblings by bytes", {G(1, 0, "b"), G(2, 0, "B"), G(3, 0, "\xc3\xa9"), G(4, 0, "ba")},
         {{2, 0}, {1, 0}, {4, 0}, {3, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        ASSERT_TRUE(file->UpdateGroups(c.groups));
        EXPECT_EQ(Tree(*file), c.tree);
        file.Reopen();
        EXPECT_EQ(Tree(*file), c.tree);
    }
}

TEST(StorageGroups, ColumnsWrittenForAGroup)
{
    StoreFile file;
    ASSERT_TRUE(file->UpdateGroups({Proto::Group(5, 0, "t5", "Five", 0, "secret", 0, 3, false),
                                    Proto::Group(6, -1, "t6", "Six", 42, "", 4000000000u, -1, false),
                                    Proto::Group(7, 5, "t7", "Seven", -1, "", 2, -1, true)}));
    SqliteFile raw(file.path);
    EXPECT_EQ(raw.Rows("select id, parent_id, tag, name, password, grants, owner_id, deleted from groups order by id"),
              (Rows{{"5", "0", "t5", "Five", SqliteFile::kNull, SqliteFile::kNull, SqliteFile::kNull, SqliteFile::kNull},
                    {"6", "-1", "t6", "Six", SqliteFile::kNull, "4000000000", "42", SqliteFile::kNull}}));
    // The record read back: the password is not kept, the level is the tree's.
    std::lock_guard lock(file->Mutex());
    ASSERT_EQ(file->GetGroups().size(), 1u);
    const auto& g = file->GetGroups()[0];
    EXPECT_EQ(g.password, "");
    EXPECT_EQ(g.level, 0);
    EXPECT_EQ(g.owner_id, 0);
    EXPECT_EQ(g.tag, "t5");

    // Marking a stored group deleted writes the mark alone.
    ASSERT_TRUE(file->UpdateGroups({Proto::Group(6, true)}));
    EXPECT_EQ(raw.Rows("select name, deleted from groups where id = 6"), (Rows{{"Six", "1"}}));
}

TEST(StorageGroups, RecordWithoutIdGetsTheNextId)
{
    StoreFile file;
    ASSERT_TRUE(file->UpdateGroups({G(10, 0, "a"), G(0, 0, "b")}));
    EXPECT_EQ(Tree(*file), (Tree_t{{10, 0}, {11, 0}}));
}

TEST(StorageGroups, ReceiversGetTheListAsReceived)
{
    StoreFile file;
    std::vector<std::vector<Proto::Group>> told;
    file->SubscribeGroupsReceiver([&](const std::vector<Proto::Group>& list) { told.push_back(list); });
    tqtest::LogCapture errors("Error");
    // Stored but outside the tree (missing parent) is passed on; a group without a name
    // cannot be stored at all and is dropped with a logged error.
    Proto::Group nameless = G(3, 0, "");
    ASSERT_TRUE(file->UpdateGroups({G(1, 0, "a"), G(2, 99, "orphan"), nameless}));
    EXPECT_TRUE(errors.Contains("Storage :: UpdateGroups :: group 3 without tag or name dropped"));
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(told[0].size(), 2u);
    EXPECT_EQ(told[0][0].password, "secret");
    EXPECT_EQ(told[0][0].level, -1);
    EXPECT_EQ(told[0][1].id, 2);
    EXPECT_EQ(Tree(*file), (Tree_t{{1, 0}}));
}

TEST(StorageGroups, FoldingGoesDownTheTreeAndSurvivesRefillAndRestart)
{
    StoreFile file;
    const std::vector<Proto::Group> tree = {G(1, 0, "a"), G(2, 1, "b"), G(3, 2, "c"), G(4, 0, "d")};
    ASSERT_TRUE(file->UpdateGroups(tree));
    ASSERT_TRUE(file->ChangeGroupRolled(2));
    EXPECT_FALSE(file->IsGroupRolled(1));
    EXPECT_TRUE(file->IsGroupRolled(2));
    EXPECT_TRUE(file->IsGroupRolled(3)); // below a folded group
    EXPECT_FALSE(file->IsGroupRolled(4));
    EXPECT_FALSE(file->IsGroupRolled(77));
    EXPECT_FALSE(file->ChangeGroupRolled(77));

    file->ClearGroups();
    ASSERT_TRUE(file->UpdateGroups(tree));
    EXPECT_TRUE(file->IsGroupRolled(3));
    file.Reopen();
    EXPECT_TRUE(file->IsGroupRolled(2));
    EXPECT_TRUE(file->IsGroupRolled(3));

    // Folding twice restores the state and leaves no row.
    ASSERT_TRUE(file->ChangeGroupRolled(2));
    EXPECT_FALSE(file->IsGroupRolled(3));
    EXPECT_EQ(SqliteFile(file.path).Scalar("select count(*) from group_rolled"), "0");
    file.Reopen();
    EXPECT_FALSE(file->IsGroupRolled(2));
}

// The server's group_list replaces the tree: groups it dropped are gone afterwards.
TEST(StorageGroups, ClearAndRefillReplacesTheTree)
{
    StoreFile file;
    ASSERT_TRUE(file->UpdateGroups({G(1, 0, "a"), G(2, 0, "b"), G(3, 2, "c")}));
    file->ClearGroups();
    // Until the new list is written, readers keep the whole old tree.
    EXPECT_EQ(Tree(*file).size(), 3u);
    ASSERT_TRUE(file->UpdateGroups({G(2, 0, "b"), G(4, 2, "d")}));
    EXPECT_EQ(Tree(*file), (Tree_t{{2, 0}, {4, 1}}));
    EXPECT_EQ(SqliteFile(file.path).Scalar("select group_concat(id) from (select id from groups order by id)"), "2,4");
    ASSERT_TRUE(file->ReplaceGroups({G(5, 0, "e")}));
    EXPECT_EQ(Tree(*file), (Tree_t{{5, 0}}));
    // Without a clear, a list only adds and updates.
    ASSERT_TRUE(file->UpdateGroups({G(6, 0, "f")}));
    EXPECT_EQ(Tree(*file), (Tree_t{{5, 0}, {6, 0}}));
}

// A refill that fails leaves the previous tree whole, in the file and in memory, so the
// contacts of those groups still load.
TEST(StorageGroups, FailedRefillKeepsTheOldTree)
{
    StoreFile file;
    ASSERT_TRUE(file->UpdateGroups({G(1, 0, "a"), G(2, 1, "b")}));
    ASSERT_TRUE(file->UpdateContacts(tqtest::SortBy(1), false,
                                     {Proto::Member(5, Proto::MemberState::Online, "ann", "Ann", "5",
                                                    {Proto::Group(2, false)})}));
    SqliteFile raw(file.path);
    ASSERT_EQ(raw.Exec("create trigger refuse before insert on groups when new.id = 9 "
                       "begin select raise(rollback, 'disk full'); end"),
              "");
    int told = 0;
    file->SubscribeGroupsReceiver([&](const std::vector<Proto::Group>&) { ++told; });
    tqtest::LogCapture errors("Error");

    file->ClearGroups();
    EXPECT_FALSE(file->UpdateGroups({G(8, 0, "x"), G(9, 0, "y")}));
    EXPECT_TRUE(errors.Contains("disk full"));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(Tree(*file), (Tree_t{{1, 0}, {2, 1}}));
    EXPECT_EQ(raw.Scalar("select group_concat(id) from (select id from groups order by id)"), "1,2");
    file.Reopen();
    EXPECT_EQ(Tree(*file), (Tree_t{{1, 0}, {2, 1}}));
    std::lock_guard lock(file->Mutex());
    EXPECT_EQ(file->GetContacts().size(), 1u);
}

// A refill whose every row is refused (by a constraint of the table, or for want of a tag
// or a name) would leave no tree at all: it is rolled back, logged, and the old tree stays
// with the contacts under it. A refill with one row to keep, or an empty list, replaces.
TEST(StorageGroups, RefillWithoutASurvivingRowKeepsTheOldTree)
{
    Proto::Group tagless = G(10, 0, "t");
    tagless.tag.clear();
    Proto::Group nameless = G(11, 0, "");
    struct Case
    {
        const char* name;
        std::vector<Proto::Group> groups;
        Tree_t tree;
    };
    const std::vector<Case> cases = {
        {"all refused by the table", {G(8, 0, "x"), G(9, 0, "y")}, {{1, 0}, {2, 1}}},
        {"all without tag or name", {tagless, nameless}, {{1, 0}, {2, 1}}},
        {"refused both ways", {G(8, 0, "x"), tagless}, {{1, 0}, {2, 1}}},
        {"one row kept", {G(8, 0, "x"), G(5, 0, "e"), nameless}, {{5, 0}}},
        {"empty list", {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        ASSERT_TRUE(file->UpdateGroups({G(1, 0, "a"), G(2, 1, "b")}));
        ASSERT_TRUE(file->UpdateContacts(tqtest::SortBy(1), false,
                                         {Proto::Member(5, Proto::MemberState::Online, "ann", "Ann", "5",
                                                        {Proto::Group(2, false)})}));
        SqliteFile raw(file.path);
        ASSERT_EQ(raw.Exec("create trigger refuse before insert on groups when new.id in (8, 9) "
                           "begin select raise(abort, 'refused by the table'); end"),
                  "");
        tqtest::LogCapture errors("Error");

        file->ReplaceGroups(c.groups);
        EXPECT_EQ(Tree(*file), c.tree);
        file.Reopen();
        EXPECT_EQ(Tree(*file), c.tree);
        const bool kept = c.tree == Tree_t{{1, 0}, {2, 1}};
        if (kept)
        {
            EXPECT_TRUE(errors.Contains("no group of the list could be stored")) << ::testing::PrintToString(errors.Lines());
            std::lock_guard lock(file->Mutex());
            EXPECT_EQ(file->GetContacts().size(), 1u);
        }
    }
}

TEST(StorageGroups, ChildGroupsText)
{
    StoreFile file;
    ASSERT_TRUE(file->UpdateGroups({G(5, 0, "a"), G(7, 5, "b"), G(8, 7, "c"), G(9, 0, "d")}));
    db::connection conn(db::dbms::sqlite, file.path);
    EXPECT_EQ(Storage::GetChildGroupsSQL(conn, 5), " in(5,7,8) ");
    EXPECT_EQ(Storage::GetChildGroupsSQL(conn, 9), " in(9) ");
    std::vector<Proto::Group> below;
    ASSERT_TRUE(Storage::GetChildGroups(conn, 5, 3, below));
    ASSERT_EQ(below.size(), 2u);
    EXPECT_EQ(below[0].level, 4);
    EXPECT_EQ(below[1].level, 5);
}

// A tree far deeper than a call stack allows is walked, and a parent loop in the file
// ends the walk instead of trapping it.
TEST(StorageGroups, DeepTreesAndLoopsAreWalkedWithoutRecursion)
{
    StoreFile file;
    constexpr int kDepth = 100000;
    {
        SqliteFile raw(file.path);
        ASSERT_EQ(raw.Exec("begin;"
                           "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                           std::to_string(kDepth) +
                           ") insert into groups (id, parent_id, tag, name) select i, i - 1, 't' || i, 'g' || i from n;"
                           "insert into groups (id, parent_id, tag, name) values (900001, 900002, 'x', 'x'), "
                           "(900002, 900001, 'y', 'y');"
                           "commit;"),
                  "");
    }
    file.Reopen();
    {
        std::lock_guard lock(file->Mutex());
        ASSERT_EQ(file->GetGroups().size(), static_cast<size_t>(kDepth));
        EXPECT_EQ(file->GetGroups().back().level, kDepth - 1);
    }
    EXPECT_FALSE(file->IsGroupRolled(kDepth));
    ASSERT_TRUE(file->ChangeGroupRolled(1));
    EXPECT_TRUE(file->IsGroupRolled(kDepth));
    db::connection conn(db::dbms::sqlite, file.path);
    EXPECT_EQ(Storage::GetChildGroupsSQL(conn, 900001), " in(900001,900002) ");
}
