// Contacts in the store: what a contact list writes, memberships, deletion, the display
// order by unread count then name or number, presence changes and the two settings.
// File checks are repeated after reopening.
#include "storage/Storage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/StoreFile.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using tqtest::SqliteFile;
using tqtest::SortBy;
using tqtest::StoreFile;
using Rows = std::vector<std::vector<std::string>>;

namespace
{

using tqtest::store::kMe;

std::vector<Proto::Group> In(std::initializer_list<int64_t> ids)
{
    std::vector<Proto::Group> groups;
    for (int64_t id : ids)
        groups.emplace_back(id, false);
    return groups;
}

Proto::Member Contact(int64_t id, std::string name, std::string number = "", std::vector<Proto::Group> groups = In({1}),
                      Proto::MemberState state = Proto::MemberState::Online)
{
    return Proto::Member(id, state, "login" + std::to_string(id), name, number, groups);
}

Proto::Member Removed(int64_t id)
{
    return Proto::Member(id, true);
}

void AddGroups(Storage::Storage& store)
{
    ASSERT_TRUE(store.UpdateGroups({Proto::Group(1, 0, "g1", "One", -1, "", 0, -1, false),
                                    Proto::Group(2, 0, "g2", "Two", -1, "", 0, -1, false),
                                    Proto::Group(3, 0, "g3", "Three", -1, "", 0, -1, false)}));
}

std::vector<int64_t> Order(Storage::Storage& store)
{
    std::lock_guard lock(store.Mutex());
    std::vector<int64_t> ids;
    for (const auto& c : store.GetContacts())
        ids.push_back(c.id);
    return ids;
}

Proto::Message UnreadMessage(std::string guid, int64_t from)
{
    Proto::Message m;
    m.guid = std::move(guid);
    m.dt = 100;
    m.type = Proto::MessageType::Text;
    m.author_id = from;
    m.sender_id = from;
    m.subscriber_id = from;
    m.status = Proto::MessageStatus::Delivered;
    m.text = "x";
    return m;
}

} // namespace

TEST(StorageContacts, SettingsRowsFollowTheList)
{
    struct Case
    {
        int sort;
        bool show;
        const char* sort_row;
        const char* show_row;
        int sort_read;
    };
    const std::vector<Case> cases = {
        {1, true, "0", "1", 1},
        {2, false, "1", "0", 2},
        // No order given: "1" is stored and read back as by number.
        {0, false, "1", "0", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sort);
        StoreFile file;
        ASSERT_TRUE(file->UpdateContacts(SortBy(c.sort), c.show, {}));
        SqliteFile raw(file.path);
        EXPECT_EQ(raw.Scalar("select value from settings where key = 'users_sort_type'"), c.sort_row);
        EXPECT_EQ(raw.Scalar("select value from settings where key = 'show_number_on_contact_list'"), c.show_row);
        EXPECT_EQ(static_cast<int>(file->GetContactSortType()), c.sort_read);
        EXPECT_EQ(file->GetShowNumbers(), c.show);
        file.Reopen();
        EXPECT_EQ(static_cast<int>(file->GetContactSortType()), c.sort_read);
        EXPECT_EQ(file->GetShowNumbers(), c.show);
    }
    // A new file orders by name and hides numbers.
    StoreFile fresh;
    EXPECT_EQ(static_cast<int>(fresh->GetContactSortType()), 1);
    EXPECT_FALSE(fresh->GetShowNumbers());
}

TEST(StorageContacts, ShowNumbersAnswersFromItsCache)
{
    StoreFile file;
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), true, {}));
    SqliteFile(file.path).Exec("update settings set value = '0' where key = 'show_number_on_contact_list'");
    EXPECT_TRUE(file->GetShowNumbers());
    file.Reopen();
    EXPECT_FALSE(file->GetShowNumbers());
}

TEST(StorageContacts, ColumnsWrittenForAContact)
{
    StoreFile file;
    AddGroups(*file);
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false,
                                     {Contact(5, "Ann", "", In({1}), Proto::MemberState::Undefined),
                                      Proto::Member(6, Proto::MemberState::Offline, "", "Bob", "22", In({1}))}));
    SqliteFile raw(file.path);
    EXPECT_EQ(raw.Rows("select id, login, name, number, state, deleted, email, bio, icon, avatar from users order by id"),
              (Rows{{"5", "login5", "Ann", SqliteFile::kNull, SqliteFile::kNull, SqliteFile::kNull, SqliteFile::kNull,
                     SqliteFile::kNull, SqliteFile::kNull, SqliteFile::kNull},
                    {"6", SqliteFile::kNull, "Bob", "22", "1", SqliteFile::kNull, SqliteFile::kNull, SqliteFile::kNull,
                     SqliteFile::kNull, SqliteFile::kNull}}));

    // Values with quotes and SQL in them are data, nothing else.
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(7, "x'); delete from users; --")}));
    EXPECT_EQ(raw.Scalar("select count(*) from users"), "3");
    EXPECT_EQ(raw.Scalar("select name from users where id = 7"), "x'); delete from users; --");

    // A record without id gets the next id of the table, in the file and in memory.
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(0, "New")}));
    const auto assigned = raw.Scalar("select id from users where name = 'New'");
    EXPECT_EQ(assigned, "8");
    std::lock_guard lock(file->Mutex());
    const auto& list = file->GetContacts();
    EXPECT_NE(std::find_if(list.begin(), list.end(), [](const Proto::Member& m) { return m.id == 8; }), list.end());
}

TEST(StorageContacts, MembershipsFollowTheRecord)
{
    struct Case
    {
        const char* name;
        std::vector<Proto::Group> groups;
        Rows memberships;
    };
    const std::vector<Case> cases = {
        {"groups a and b over b and c", In({1, 2}), Rows{{"2"}, {"1"}}},
        {"no groups", {}, Rows{}},
        {"same groups", In({2, 3}), Rows{{"2"}, {"3"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        AddGroups(*file);
        ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann", "", In({2, 3}))}));
        ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann", "", c.groups)}));
        SqliteFile raw(file.path);
        EXPECT_EQ(raw.Rows("select group_id from client_groups where client_id = 5 order by id"), c.memberships);
        // Loaded only while it is in a known group.
        file.Reopen();
        EXPECT_EQ(Order(*file).size(), c.memberships.empty() ? 0u : 1u);
    }
}

TEST(StorageContacts, DeletedRecordsLeaveTheListAndTheFile)
{
    StoreFile file;
    AddGroups(*file);
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann"), Contact(6, "Bob"), Contact(7, "Cid")}));
    std::vector<std::vector<Proto::Member>> told;
    file->SubscribeContactsReceiver([&](const std::vector<Proto::Member>& list) { told.push_back(list); });

    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Removed(6), Removed(42)}));
    EXPECT_EQ(Order(*file), (std::vector<int64_t>{5, 7}));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].size(), 2u);
    SqliteFile raw(file.path);
    EXPECT_EQ(raw.Scalar("select deleted from users where id = 6"), "1");
    EXPECT_EQ(raw.Scalar("select name from users where id = 6"), "Bob");
    // A contact never stored gets no row.
    EXPECT_EQ(raw.Scalar("select count(*) from users where id = 42 or deleted = 1 and id != 6"), "0");
    file.Reopen();
    EXPECT_EQ(Order(*file), (std::vector<int64_t>{5, 7}));

    // Contacts a list does not mention stay.
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(8, "Dan")}));
    EXPECT_EQ(Order(*file), (std::vector<int64_t>{5, 7, 8}));
}

// A list is either copied (the caller keeps its records) or handed over (the store keeps
// the records themselves): both leave the same list, field by field, also when a list names
// a user twice, updates a stored one or removes one.
TEST(StorageContacts, AListHandedOverLeavesWhatACopiedOneLeaves)
{
    struct Case
    {
        const char* what;
        std::vector<Proto::Member> first;
        std::vector<Proto::Member> second;
    };
    const std::vector<Case> cases = {
        {"new users", {}, {Contact(5, "Ann", "501", In({1, 2})), Contact(6, "Bob", "602")}},
        {"a user named twice: the later entry stands",
         {},
         {Contact(5, "Ann", "501"), Contact(5, "Ann Long Enough To Leave The Inline Buffer", "777", In({2, 3}))}},
        {"a stored user replaced and one removed",
         {Contact(5, "Ann"), Contact(6, "Bob"), Contact(7, "Cid")},
         {Contact(6, "Bob Replaced By A Name Past Fifteen Letters", "42", In({3})), Removed(7)}},
    };
    auto listed = [](Storage::Storage& store) {
        std::lock_guard lock(store.Mutex());
        std::vector<std::string> rows;
        for (const Proto::Member& m : store.GetContacts())
        {
            std::string groups;
            for (const Proto::Group& g : m.groups)
                groups += std::to_string(g.id) + ",";
            rows.push_back(std::to_string(m.id) + "|" + m.login + "|" + m.name + "|" + m.number + "|" + groups);
        }
        return rows;
    };
    for (const Case& c : cases)
    {
        StoreFile copied;
        AddGroups(*copied);
        ASSERT_TRUE(copied->UpdateContacts(SortBy(1), false, c.first)) << c.what;
        const std::vector<Proto::Member> kept = c.second;
        ASSERT_TRUE(copied->UpdateContacts(SortBy(1), false, kept)) << c.what;
        // The caller's records are untouched by a copying update.
        ASSERT_EQ(kept.size(), c.second.size()) << c.what;
        for (size_t i = 0; i < kept.size(); ++i)
        {
            EXPECT_EQ(kept[i].name, c.second[i].name) << c.what;
            EXPECT_EQ(kept[i].groups.size(), c.second[i].groups.size()) << c.what;
        }

        StoreFile handed;
        AddGroups(*handed);
        ASSERT_TRUE(handed->UpdateContacts(SortBy(1), false, std::vector<Proto::Member>(c.first))) << c.what;
        ASSERT_TRUE(handed->UpdateContacts(SortBy(1), false, std::vector<Proto::Member>(c.second))) << c.what;

        EXPECT_EQ(listed(*handed), listed(*copied)) << c.what;
        EXPECT_FALSE(listed(*handed).empty()) << c.what;
        handed.Reopen();
        copied.Reopen();
        EXPECT_EQ(listed(*handed), listed(*copied)) << c.what;
    }
}

TEST(StorageContacts, UsersOutsideKnownGroupsAreNotLoaded)
{
    StoreFile file;
    AddGroups(*file);
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false,
                                     {Contact(5, "Ann", "", In({1})), Contact(6, "Bob", "", In({77})),
                                      Contact(7, "Cid", "", {}), Contact(8, "Dan", "", In({77, 3}))}));
    // In memory as the server sent them...
    EXPECT_EQ(Order(*file), (std::vector<int64_t>{5, 6, 7, 8}));
    // ...but a load takes only users with a membership in a stored group.
    file.Reopen();
    EXPECT_EQ(Order(*file), (std::vector<int64_t>{5, 8}));
    std::lock_guard lock(file->Mutex());
    const auto& dan = file->GetContacts()[1];
    ASSERT_EQ(dan.groups.size(), 2u);
    EXPECT_EQ(dan.groups[0].id, 77);
    EXPECT_EQ(dan.groups[1].id, 3);
    EXPECT_EQ(dan.login, "login8");
    EXPECT_EQ(dan.state, Proto::MemberState::Online);
}

TEST(StorageContacts, OrderByNameOrNumberUnderUnreadCounts)
{
    struct Case
    {
        const char* name;
        int sort;
        std::vector<Proto::Member> members;
        std::vector<int64_t> order;
    };
    const std::vector<Case> cases = {
        {"by name, bytes", 1,
         {Contact(10, "bob"), Contact(11, "Bob"), Contact(12, "bo"), Contact(13, "\xc3\xa9"), Contact(14, "a")},
         {11, 14, 12, 10, 13}},
        {"by number", 2,
         {Contact(10, "a", "100"), Contact(11, "b", "12"), Contact(12, "c", "x5"), Contact(13, "d", "  42abc"),
          Contact(14, "e", "-3"), Contact(15, "f", "3000000000"), Contact(16, "g", "2147483648"),
          Contact(17, "h", "99999999999999999999999")},
         {14, 12, 11, 13, 10, 16, 15, 17}},
        {"no order given sorts by number", 0, {Contact(10, "a", "2"), Contact(11, "b", "1")}, {11, 10}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        AddGroups(*file);
        ASSERT_TRUE(file->UpdateContacts(SortBy(c.sort), false, c.members));
        EXPECT_EQ(Order(*file), c.order);
        file.Reopen();
        EXPECT_EQ(Order(*file), c.order);
    }
}

TEST(StorageContacts, UnreadContactsComeFirstAndKeepTheirOrderAmongEquals)
{
    StoreFile file;
    AddGroups(*file);
    ASSERT_TRUE(file->SetMyClientId(kMe));
    std::vector<Proto::Member> members;
    for (int i = 0; i < 300; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "n%03d", 299 - i);
        members.push_back(Contact(100 + i, name));
    }
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, members));
    // Contact 150 gets two unread messages, 120 and 110 one each.
    ASSERT_TRUE(file->UpdateMessages({UnreadMessage("a", 150), UnreadMessage("b", 150), UnreadMessage("c", 120), UnreadMessage("d", 110)}));
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(999, "zzz")}));
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto order = Order(*file);
        ASSERT_EQ(order.size(), 301u);
        EXPECT_EQ(order[0], 150);
        // Equal counts: by name, and n179 (id 120) comes before n189 (id 110).
        EXPECT_EQ(order[1], 120);
        EXPECT_EQ(order[2], 110);
        for (size_t i = 3; i + 1 < 300; ++i)
            EXPECT_GT(order[i], order[i + 1]); // names run opposite to ids
        EXPECT_EQ(order.back(), 999);
        file.Reopen();
    }
}

TEST(StorageContacts, ReplacedContactKeepsItsUnreadCountUntilARecount)
{
    StoreFile file;
    AddGroups(*file);
    ASSERT_TRUE(file->SetMyClientId(kMe));
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann")}));
    ASSERT_TRUE(file->UpdateMessages({UnreadMessage("a", 5)}));
    // Without own client id the recount is skipped: the replaced record keeps its count.
    SqliteFile(file.path).Exec("update settings set value = '0' where key = 'my_client_id'");
    file.Reopen();
    {
        std::lock_guard lock(file->Mutex());
        ASSERT_EQ(file->GetContacts().size(), 1u);
        EXPECT_EQ(file->GetContacts()[0].unreaded_count, 1u); // counted at load
    }
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann B.")}));
    {
        std::lock_guard lock(file->Mutex());
        EXPECT_EQ(file->GetContacts()[0].unreaded_count, 1u);
        EXPECT_EQ(file->GetContacts()[0].name, "Ann B.");
    }
    // With it, the list is recounted.
    ASSERT_TRUE(file->SetMyClientId(kMe));
    Proto::Message mark;
    mark.guid = "a";
    mark.status = Proto::MessageStatus::Readed;
    ASSERT_TRUE(file->UpdateMessages({mark}));
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann C.")}));
    std::lock_guard lock(file->Mutex());
    EXPECT_EQ(file->GetContacts()[0].unreaded_count, 0u);
}

TEST(StorageContacts, PresenceChanges)
{
    StoreFile file;
    AddGroups(*file);
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann"), Contact(6, "Bob")}));
    std::vector<std::vector<Proto::Member>> told;
    file->SubscribeContactsReceiver([&](const std::vector<Proto::Member>& list) { told.push_back(list); });

    ASSERT_TRUE(file->ChangeContactState(6, Proto::MemberState::InConference));
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(told[0].size(), 1u);
    EXPECT_EQ(told[0][0].id, 6);
    EXPECT_EQ(told[0][0].name, "Bob");
    EXPECT_EQ(told[0][0].state, Proto::MemberState::InConference);

    // A contact that is stored but not listed: the row changes, nobody is told.
    const int64_t big = 5000000000;
    SqliteFile raw(file.path);
    ASSERT_EQ(raw.Exec("insert into users (id, name, state) values (5000000000, 'Far', 1)"), "");
    ASSERT_TRUE(file->ChangeContactState(big, Proto::MemberState::Online));
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(raw.Scalar("select state from users where id = 5000000000"), "2");
    file.Reopen();
    std::lock_guard lock(file->Mutex());
    EXPECT_EQ(file->GetContacts()[1].state, Proto::MemberState::InConference);
}

TEST(StorageContacts, DeleteAndClear)
{
    StoreFile file;
    AddGroups(*file);
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann"), Contact(6, "Bob"), Contact(7, "Cid")}));
    std::vector<std::vector<Proto::Member>> told;
    file->SubscribeContactsReceiver([&](const std::vector<Proto::Member>& list) { told.push_back(list); });

    ASSERT_TRUE(file->DeleteContact(6));
    ASSERT_TRUE(file->DeleteContact(99)); // not listed: told all the same
    EXPECT_EQ(Order(*file), (std::vector<int64_t>{5, 7}));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].size(), 1u);
    EXPECT_EQ(told[1][0].id, 99);
    EXPECT_EQ(told[1][0].name, "");
    SqliteFile raw(file.path);
    EXPECT_EQ(raw.Scalar("select deleted from users where id = 6"), "1");
    EXPECT_EQ(raw.Scalar("select count(*) from client_groups where client_id = 6"), "0");
    file.Reopen();
    EXPECT_EQ(Order(*file), (std::vector<int64_t>{5, 7}));

    ASSERT_TRUE(file->ClearContacts());
    EXPECT_TRUE(Order(*file).empty());
    EXPECT_EQ(raw.Scalar("select count(*) from users"), "0");
    EXPECT_EQ(raw.Scalar("select count(*) from client_groups"), "2");
    file.Reopen();
    EXPECT_TRUE(Order(*file).empty());
}

// A list whose write fails halfway changes nothing: no row, no list entry, no setting,
// no receiver.
TEST(StorageContacts, FailedWriteChangesNothing)
{
    StoreFile file;
    AddGroups(*file);
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann")}));
    SqliteFile raw(file.path);
    ASSERT_EQ(raw.Exec("create trigger refuse before insert on client_groups when new.client_id = 7 "
                       "begin select raise(fail, 'no room'); end"),
              "");
    int told = 0;
    file->SubscribeContactsReceiver([&](const std::vector<Proto::Member>&) { ++told; });
    tqtest::LogCapture errors("Error");

    EXPECT_FALSE(file->UpdateContacts(SortBy(2), true, {Contact(6, "Bob"), Contact(7, "Cid"), Removed(5)}));
    EXPECT_TRUE(errors.Contains("Storage :: UpdateContacts"));
    EXPECT_TRUE(errors.Contains("no room"));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(Order(*file), (std::vector<int64_t>{5}));
    EXPECT_EQ(raw.Rows("select id, deleted from users"), (Rows{{"5", SqliteFile::kNull}}));
    EXPECT_EQ(raw.Scalar("select value from settings where key = 'users_sort_type'"), "0");
    EXPECT_EQ(static_cast<int>(file->GetContactSortType()), 1);
    EXPECT_FALSE(file->GetShowNumbers());
}

// Another process holding the file's write lock past the busy timeout: the change is
// refused, logged, and memory keeps the state of the file.
TEST(StorageContacts, BusyFileRefusesTheChange)
{
    StoreFile file;
    AddGroups(*file);
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann")}));
    SqliteFile other(file.path);
    ASSERT_EQ(other.Exec("begin exclusive"), "");
    tqtest::LogCapture errors("Error");
    EXPECT_FALSE(file->ChangeContactState(5, Proto::MemberState::Offline));
    EXPECT_TRUE(errors.Contains("Storage :: ChangeContactState"));
    ASSERT_EQ(other.Exec("rollback"), "");
    std::lock_guard lock(file->Mutex());
    EXPECT_EQ(file->GetContacts()[0].state, Proto::MemberState::Online);
}

// Another writer holding the file for a second, as a long list's transaction does on a
// loaded machine: the change waits for it rather than being lost.
TEST(StorageContacts, AChangeWaitsForAWriterThatHoldsTheFileForASecond)
{
    StoreFile file;
    AddGroups(*file);
    ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann")}));
    SqliteFile other(file.path);
    ASSERT_EQ(other.Exec("begin exclusive"), "");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(other.Exec("rollback"), "");
    });
    EXPECT_TRUE(file->ChangeContactState(5, Proto::MemberState::Offline));
    release.join();
    {
        std::lock_guard lock(file->Mutex());
        EXPECT_EQ(file->GetContacts()[0].state, Proto::MemberState::Offline);
    }
    file.Reopen();
    std::lock_guard lock(file->Mutex());
    EXPECT_EQ(file->GetContacts()[0].state, Proto::MemberState::Offline);
}

// The file side of a contact list runs before the store's lock is taken, so the UI's
// readers never wait for a directory's transaction; only the merge into the list does.
// These tests hold the lock on the test's thread (as a reader) while a writer thread
// stores a list.
namespace
{

// UpdateContacts on a thread of its own while the caller holds the store's lock.
class ListWriter : public tqtest::LockedWriter
{
public:
    ListWriter(Storage::Storage& store, std::unique_lock<std::recursive_mutex>& reader,
               std::vector<Proto::Member> members)
        : LockedWriter(reader, [&store, members = std::move(members)] {
              return store.UpdateContacts(SortBy(1), false, members);
          })
    {
    }
};

std::string Count(const std::string& path, const std::string& where)
{
    return SqliteFile(path).Scalar("select count(*) from users where " + where);
}

} // namespace

TEST(StorageContactsWrite, TheFileIsWrittenWhileAReaderHoldsTheLock)
{
    StoreFile file;
    AddGroups(*file);
    std::vector<std::vector<int64_t>> told;
    file->SubscribeContactsReceiver([&](const std::vector<Proto::Member>& list) {
        told.emplace_back();
        for (const auto& c : list)
            told.back().push_back(c.id);
    });
    std::vector<Proto::Member> list;
    for (int64_t id = 10; id < 60; ++id)
        list.push_back(Contact(id, "Name " + std::to_string(100 - id)));

    std::unique_lock reader(file->Mutex());
    ListWriter writer(*file, reader, list);
    // The whole transaction commits while the reader still walks the old list.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Count(file.path, "deleted is null") == "50"; }, std::chrono::seconds(20)));
    EXPECT_TRUE(file->GetContacts().empty());
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(writer.Join());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].size(), 50u);
    EXPECT_EQ(Order(*file).front(), 59); // by name: "Name 41" first
    file.Reopen();
    EXPECT_EQ(Order(*file).size(), 50u);
}

// Another change of the contacts lands between the list's commit and its merge: the list
// then shows the file, where both changes stand in the order they were committed, rather
// than the list merged over the other change.
TEST(StorageContactsWrite, AChangeBetweenCommitAndMergeIsReadBackFromTheFile)
{
    struct Case
    {
        const char* name;
        std::function<bool(Storage::Storage&)> change;
        std::vector<int64_t> order;             // the list afterwards, by name
        Proto::MemberState stateOf7;            // in the list and in the file
    };
    const std::vector<Case> cases = {
        {"a contact deleted", [](Storage::Storage& s) { return s.DeleteContact(6); }, {5, 7},
         Proto::MemberState::Online},
        {"a presence change", [](Storage::Storage& s) { return s.ChangeContactState(7, Proto::MemberState::Offline); },
         {5, 6, 7}, Proto::MemberState::Offline},
        {"the contacts cleared", [](Storage::Storage& s) { return s.ClearContacts(); }, {}, Proto::MemberState::Online},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        AddGroups(*file);
        ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann"), Contact(6, "Bob")}));

        std::unique_lock reader(file->Mutex());
        ListWriter writer(*file, reader, {Contact(6, "Bob B."), Contact(7, "Cid")});
        ASSERT_TRUE(tqtest::WaitUntil([&] { return Count(file.path, "id = 7") == "1"; }, std::chrono::seconds(20)));
        ASSERT_TRUE(c.change(*file)); // the lock is recursive: the reader's thread may write
        EXPECT_TRUE(writer.Join());

        EXPECT_EQ(Order(*file), c.order);
        {
            std::lock_guard lock(file->Mutex());
            for (const auto& contact : file->GetContacts())
                if (contact.id == 7)
                {
                    EXPECT_EQ(contact.state, c.stateOf7);
                }
        }
        file.Reopen();
        EXPECT_EQ(Order(*file), c.order);
    }
}

// A presence change is written to the file before the store's lock is taken; another change
// of the same contact that commits after it but reaches the list first must not be undone by
// it: the list then shows what the file holds.
TEST(StorageContactsWrite, APresenceChangeOvertakenByALaterOneKeepsTheLaterState)
{
    struct Case
    {
        const char* name;
        std::function<bool(Storage::Storage&)> later;
        Proto::MemberState stateOf7;
    };
    const std::vector<Case> cases = {
        {"a list bringing the contact back online",
         [](Storage::Storage& s) { return s.UpdateContacts(SortBy(1), false, {Contact(7, "Cid")}); },
         Proto::MemberState::Online},
        {"another presence change",
         [](Storage::Storage& s) { return s.ChangeContactState(7, Proto::MemberState::InConference); },
         Proto::MemberState::InConference},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        AddGroups(*file);
        ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {Contact(5, "Ann"), Contact(7, "Cid")}));

        std::unique_lock reader(file->Mutex());
        tqtest::LockedWriter presence(reader, [&] { return file->ChangeContactState(7, Proto::MemberState::Offline); });
        ASSERT_TRUE(tqtest::WaitUntil([&] { return Count(file.path, "id = 7 and state = 1") == "1"; },
                                      std::chrono::seconds(20)));
        ASSERT_TRUE(c.later(*file)); // the lock is recursive: the reader's thread may write
        EXPECT_TRUE(presence.Join());

        const std::string stored = std::to_string(static_cast<int>(c.stateOf7));
        EXPECT_EQ(SqliteFile(file.path).Scalar("select state from users where id = 7"), stored);
        std::lock_guard lock(file->Mutex());
        const auto& list = file->GetContacts();
        const auto cid = std::find_if(list.begin(), list.end(), [](const Proto::Member& m) { return m.id == 7; });
        ASSERT_NE(cid, list.end());
        EXPECT_EQ(cid->state, c.stateOf7);
    }
}

// The store moved to another account's file while the list was written: the list stays in
// the file it was written to, and the new account's list is not touched.
TEST(StorageContactsWrite, AListForTheFileTheStoreLeftIsNotMerged)
{
    StoreFile file;
    AddGroups(*file);
    StoreFile other;
    AddGroups(*other);
    ASSERT_TRUE(other->UpdateContacts(SortBy(1), false, {Contact(8, "Dan")}));
    other.store.reset();
    tqtest::LogCapture errors("Error");

    std::unique_lock reader(file->Mutex());
    ListWriter writer(*file, reader, {Contact(5, "Ann")});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Count(file.path, "id = 5") == "1"; }, std::chrono::seconds(20)));
    file->Connect(other.path);
    EXPECT_FALSE(writer.Join());
    EXPECT_TRUE(errors.Contains("Storage :: UpdateContacts"));
    EXPECT_EQ(Order(*file), (std::vector<int64_t>{8}));
    EXPECT_EQ(Count(file.path, "id = 5"), "1");
}

// The new list is built outside the lock from a share of the old one, the records a list
// names replaced and the rest copied: what stands in memory afterwards is what the file gives
// back after a restart, record for record and in the same order, whatever the list brings.
namespace
{

constexpr int64_t kBuiltFirstId = 1000;
constexpr int kBuiltContacts = 300;

Proto::Member BuiltContact(int64_t id, const std::string& name_prefix, std::vector<Proto::Group> groups = In({1}))
{
    return Contact(id, name_prefix + std::to_string(kBuiltFirstId + kBuiltContacts - id), std::to_string(id * 7 % 1000),
                   std::move(groups), id % 2 ? Proto::MemberState::Online : Proto::MemberState::Offline);
}

} // namespace

TEST(StorageContactsWrite, AListBuiltOutsideTheLockShowsWhatTheFileHolds)
{
    struct Case
    {
        const char* name;
        int sort;
        std::function<std::vector<Proto::Member>()> list;
    };
    const auto every = [](int step, const std::string& prefix) {
        std::vector<Proto::Member> list;
        for (int64_t id = kBuiltFirstId; id < kBuiltFirstId + kBuiltContacts; id += step)
            list.push_back(BuiltContact(id, prefix));
        return list;
    };
    const std::vector<Case> cases = {
        {"names changed across the list", 1, [&] { return every(7, "Renamed "); }},
        {"the whole list again, every record replaced", 1, [&] { return every(1, "Again "); }},
        {"the order switched to numbers", 2, [&] { return every(1, "Numbered "); }},
        {"some deleted, some new, some unchanged",
         1,
         [&] {
             std::vector<Proto::Member> list;
             for (int64_t id = kBuiltFirstId; id < kBuiltFirstId + 60; id += 3)
                 list.push_back(Removed(id));
             list.push_back(Removed(kBuiltFirstId + 299)); // one with unread messages goes too
             for (int64_t id = 5000; id < 5040; ++id)
                 list.push_back(BuiltContact(id, "New "));
             list.push_back(BuiltContact(kBuiltFirstId + 100, "Contact "));
             return list;
         }},
        {"contacts moved between groups",
         1,
         [&] {
             std::vector<Proto::Member> list;
             for (int64_t id = kBuiltFirstId; id < kBuiltFirstId + kBuiltContacts; id += 5)
                 list.push_back(BuiltContact(id, "Contact ", id % 2 ? In({2, 3}) : In({3})));
             return list;
         }},
        {"one id twice, the later record wins",
         1,
         [&] {
             return std::vector<Proto::Member>{BuiltContact(kBuiltFirstId + 150, "First "),
                                               BuiltContact(kBuiltFirstId + 150, "Second ")};
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        AddGroups(*file);
        ASSERT_TRUE(file->SetMyClientId(kMe));
        ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, every(1, "Contact ")));
        // Unread counts reorder the list and must survive the copy.
        ASSERT_TRUE(file->UpdateMessages({UnreadMessage("u1", kBuiltFirstId + 3), UnreadMessage("u2", kBuiltFirstId + 3),
                                          UnreadMessage("u3", kBuiltFirstId + 150),
                                          UnreadMessage("u4", kBuiltFirstId + 299)}));
        ASSERT_TRUE(file->UpdateContacts(SortBy(1), false, {}));
        const std::vector<std::string> before = tqtest::StoredContacts(*file);

        ASSERT_TRUE(file->UpdateContacts(SortBy(c.sort), false, c.list()));
        const std::vector<std::string> memory = tqtest::StoredContacts(*file);
        EXPECT_NE(memory, before);
        file.Reopen();
        EXPECT_EQ(memory, tqtest::StoredContacts(*file));
    }
}
