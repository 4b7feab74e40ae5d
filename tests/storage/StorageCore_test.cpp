// The store object itself: opening an account file, its own client id, receivers and the
// lock they run under, the column builders, and writes that the file refuses.
#include "storage/DBSchema.h"
#include "storage/Storage.h"
#include "tests/support/LegacyStoreFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PassableFolders.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/StoreFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>

using tqtest::SqliteFile;
using tqtest::StoreFile;
using Rows = std::vector<std::vector<std::string>>;

namespace
{

// The 0777 mask drops the file-type bits that stat reports along with the permissions: a regular
// file's 0100600 becomes 0600, so the result can be compared directly with the expected mode.
mode_t Mode(const std::string& path)
{
    struct stat st{};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// Seeds group 1 and, after it, online contact 5 who belongs to that group, with sort type 1 and
// numbers hidden; later checks rely on these values. A failed ASSERT returns from this helper
// alone, not from the test that called it.
void Directory(Storage::Storage& store)
{
    ASSERT_TRUE(store.UpdateGroups({Proto::Group(1, 0, "g", "G", -1, "", 0, -1, false)}));
    ASSERT_TRUE(store.UpdateContacts(tqtest::SortBy(1), false,
                                     {Proto::Member(5, Proto::MemberState::Online, "ann", "Ann", "5",
                                                    {Proto::Group(1, false)})}));
}

// Runs `fn` in a child process that can read but not write the file (as root the child
// drops to an unprivileged user, since root ignores permission bits); returns its exit
// code. That user must also pass through the folders above `dir` (a test run's own are
// private).
int RunWithReadOnlyFile(const std::string& dir, const std::string& file, const std::function<int()>& fn)
{
    const bool root = geteuid() == 0;
    std::vector<std::string> paths;
    // Walks upward from the file, cutting one path component per step. With dir "/t/x" and file
    // "/t/x/a/local.db" it collects the file and "/t/x/a", then stops because "/t/x" is no longer
    // than dir. The file must therefore lie under `dir`, which is added separately.
    for (std::string p = file; p.size() > dir.size(); p = p.substr(0, p.find_last_of('/')))
        paths.push_back(p);
    paths.push_back(dir);
    // As root the child becomes another user, so the bits for others decide: 0644 and 0755 give it
    // reading and passing but no writing. Otherwise the child still owns the file, so the owner's
    // own write bit has to go. The folders lose write access too, which keeps SQLite from creating
    // a journal beside the file.
    for (const auto& p : paths)
        chmod(p.c_str(), p == file ? (root ? 0644 : 0444) : (root ? 0755 : 0555));
    // Declared outside the `if` so that the object lives until the function returns, and so
    // outlasts the child.
    std::optional<tqtest::PassableFolders> passable;
    if (root)
        passable.emplace(dir);
    // The child works on a copy of the memory. Whatever `fn` changes in captured variables stays
    // in the child, and its exit code is the only result that comes back.
    const pid_t pid = fork();
    if (pid == 0)
    {
        // The group is dropped first, because once the user id is no longer root the process may
        // not change its group. If either call fails the child exits with 90 instead of running
        // `fn` with root's rights.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(90);
        // _exit ends the child without running exit handlers or returning into the test runner,
        // which would otherwise carry on in two processes. Only the low 8 bits of the result reach
        // the parent, so `fn` must stay within 0 to 255.
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Runs after the child has ended, and gives the owner write access again so that the temporary
    // folder can be read and removed.
    for (const auto& p : paths)
        chmod(p.c_str(), p == file ? 0600 : 0700);
    // A child killed by a signal has no exit code; 99 stands in for it, so a crash is not taken
    // for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

} // namespace

TEST(StorageCore, ConnectCreatesAPrivateFileWithTheFullLayout)
{
    tqtest::TempDir dir;
    // Two folder levels are missing here, so Connect has to create both, and each one's mode is
    // checked.
    const auto path = dir.file("code1/deeper/local.db");
    Storage::Storage store;
    tqtest::LogCapture errors("Error");
    store.Connect(path);
    EXPECT_EQ(errors.Count(), 0u);

    EXPECT_EQ(Mode(dir.file("code1")), 0700u);
    EXPECT_EQ(Mode(dir.file("code1/deeper")), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    SqliteFile raw(path);
    EXPECT_EQ(raw.Scalar("select db_version from db_version"), "2.0.230304");
    EXPECT_EQ(raw.Rows("select key, value from settings order by id"),
              (Rows{{"users_sort_type", "0"}, {"show_number_on_contact_list", "0"}, {"my_client_id", "0"}}));
    EXPECT_EQ(raw.Scalar("pragma integrity_check"), "ok");
    // The name filter leaves out tables that SQLite keeps for itself, such as sqlite_sequence.
    EXPECT_EQ(raw.Scalar("select count(*) from sqlite_master where type = 'table' and name not like 'sqlite_%'"),
              "10");
    // An existing folder is left as it is.
    EXPECT_EQ(Mode(dir.path()), 0700u);
}

TEST(StorageCore, ConnectMigratesAnOldFileAndLoadsIt)
{
    tqtest::TempDir dir;
    const auto path = dir.file("local.db");
    ASSERT_EQ(tqtest::LegacyStoreFile::Build(path, "1.5.210426"), "");
    {
        // The inner block ends this raw connection before the store opens the same file and
        // migrates it.
        SqliteFile raw(path);
        ASSERT_EQ(raw.Exec("insert into groups (id, parent_id, tag, name) values (1, 0, 'g', 'Group');"
                           "insert into users (id, login, name, number, state) values (5, 'ann', 'Ann', '5', 2);"
                           "insert into client_groups (client_id, group_id) values (5, 1);"
                           "insert into conferences (id, tag, name) values (10, 'tag', 'Conf');"
                           "insert into conference_members (conference_id, user_id) values (10, 5);"
                           "insert into messages (guid, dt, type, author_id, sender_id, subscriber_id, text_value, "
                           "status) values ('m1', 100, 1, 5, 5, 5, 'hi', 2);"
                           "update settings set value = '0' where key = 'users_sort_type';"),
                  "");
    }
    Storage::Storage store;
    store.Connect(path);
    SqliteFile raw(path);
    EXPECT_EQ(raw.Scalar("select db_version from db_version"), "2.0.230304");
    std::lock_guard lock(store.Mutex());
    ASSERT_EQ(store.GetContacts().size(), 1u);
    EXPECT_EQ(store.GetContacts()[0].name, "Ann");
    ASSERT_EQ(store.GetGroups().size(), 1u);
    ASSERT_EQ(store.GetConferences().size(), 1u);
    ASSERT_EQ(store.GetConferences()[0].members.size(), 1u);
    // The conference_members row holds only the two ids, so this name must have been looked up
    // from user 5.
    EXPECT_EQ(store.GetConferences()[0].members[0].name, "Ann");
    EXPECT_EQ(store.LoadMessages(0, 5, "", 20), 1u);
    // The inserted message has no author name, only author_id 5; the name is filled in from the
    // contact.
    EXPECT_EQ(store.GetMessages()[0].author_name, "Ann");
}

TEST(StorageCore, OwnClientIdLivesInTheFile)
{
    StoreFile file;
    EXPECT_EQ(file->GetMyClientId(), 0);
    // The id is too large for 32 bits: cut to that width, 5000000001 would come back as 705032705.
    ASSERT_TRUE(file->SetMyClientId(5000000001));
    EXPECT_EQ(file->GetMyClientId(), 5000000001);
    EXPECT_EQ(SqliteFile(file.path).Scalar("select value from settings where key = 'my_client_id'"), "5000000001");
    file.Reopen();
    EXPECT_EQ(file->GetMyClientId(), 5000000001);

    // Another account's file brings its own settings.
    tqtest::TempDir other;
    // Connect on a store that is already open switches files. The id read from the first file must
    // not linger, so the fresh file yields 0, and going back yields the stored id again.
    file->Connect(other.file("local.db"));
    EXPECT_EQ(file->GetMyClientId(), 0);
    file->Connect(file.path);
    EXPECT_EQ(file->GetMyClientId(), 5000000001);
}

TEST(StorageCore, GuidTexts)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
    {
        const std::string g = Storage::GUID();
        // An ASSERT rather than an EXPECT, because the checks below index the string at fixed
        // positions.
        ASSERT_EQ(g.size(), 36u);
        for (size_t p : {8u, 13u, 18u, 23u})
            EXPECT_EQ(g[p], '-');
        // In a random (version 4) GUID the character at 14 is the version digit. The one at 19
        // carries the variant in its top bits, binary 10xx, which leaves 8, 9, a or b.
        EXPECT_EQ(g[14], '4');
        EXPECT_NE(std::string("89ab").find(g[19]), std::string::npos);
        for (size_t p = 0; p < g.size(); ++p)
        {
            if (p != 8 && p != 13 && p != 18 && p != 23)
            {
                EXPECT_NE(std::string("0123456789abcdef").find(g[p]), std::string::npos);
            }
        }
        seen.insert(g);
    }
    // The set drops duplicates, so a size of 1000 means that no two texts were equal.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(StorageCore, SubscriptionsAreCountedPerId)
{
    StoreFile file;
    Directory(*file);
    int calls = 0;
    const Storage::ContactsReceiver receiver = [&](const std::vector<Proto::Member>&) { ++calls; };
    // The same callback is subscribed twice and gets two ids, so one change adds 2 to `calls`.
    // With `a` removed the next change adds 1, making 3, and with `b` gone too the count stays at
    // 3. The state flips on each call, so each is a real change.
    const auto a = file->SubscribeContactsReceiver(receiver);
    const auto b = file->SubscribeContactsReceiver(receiver);
    EXPECT_NE(a, b);
    ASSERT_TRUE(file->ChangeContactState(5, Proto::MemberState::Offline));
    EXPECT_EQ(calls, 2);
    file->UnsubscribeContactsReceiver(a);
    // An unknown id is ignored and leaves `b` subscribed, which the count of 3 below confirms.
    file->UnsubscribeContactsReceiver("no such id");
    ASSERT_TRUE(file->ChangeContactState(5, Proto::MemberState::Online));
    EXPECT_EQ(calls, 3);
    file->UnsubscribeContactsReceiver(b);
    // An empty callback is refused rather than called.
    tqtest::LogCapture errors("Error");
    EXPECT_EQ(file->SubscribeContactsReceiver(nullptr), "");
    EXPECT_TRUE(errors.Contains("empty receiver refused"));
    ASSERT_TRUE(file->ChangeContactState(5, Proto::MemberState::Offline));
    EXPECT_EQ(calls, 3);
}

// Receivers run on the thread that wrote, while the store's lock is held: another thread
// cannot take it meanwhile.
TEST(StorageCore, ReceiversRunOnTheWritersThreadUnderTheLock)
{
    StoreFile file;
    Directory(*file);
    ASSERT_TRUE(file->SetMyClientId(1));
    std::vector<std::pair<std::thread::id, bool>> seen; // (thread, another thread could lock)
    auto probe = [&] {
        // The attempt has to come from another thread, since the writer may take the store's lock
        // again itself. launch::async forces that; a deferred task would run inside get() on the
        // writer's own thread.
        auto other = std::async(std::launch::async, [&] {
            const bool locked = file->Mutex().try_lock();
            if (locked)
                file->Mutex().unlock();
            return locked;
        });
        // get() waits for the attempt to finish while the receiver is still running, so the answer
        // describes the lock during the call. Only the writer's thread appends to `seen`, and the
        // test reads it after join().
        seen.emplace_back(std::this_thread::get_id(), other.get());
    };
    file->SubscribeMessagesReceiver([&](Storage::MessageAction, const std::vector<Proto::Message>&) { probe(); });
    file->SubscribeContactsReceiver([&](const std::vector<Proto::Member>&) { probe(); });
    file->SubscribeGroupsReceiver([&](const std::vector<Proto::Group>&) { probe(); });
    file->SubscribeConferencesReceiver([&](const std::vector<Proto::Conference>&) { probe(); });

    std::thread::id writer;
    // Writing from a thread other than the one that subscribed lets the id comparison tell the two
    // apart.
    std::thread([&] {
        writer = std::this_thread::get_id();
        Proto::Message m;
        m.guid = "g1";
        m.subscriber_id = 5;
        m.author_id = 5;
        m.dt = 1;
        file->UpdateMessages({m});
        file->ChangeContactState(5, Proto::MemberState::InConference);
        file->UpdateGroups({Proto::Group(2, 0, "h", "H", -1, "", 0, -1, false)});
        file->UpdateConferences({Proto::Conference(10, "t", "T", "", "", 2, Proto::ConferenceType::Symmetric, 0, 0,
                                                   {}, false, false, false, true)});
    }).join();
    // messages, contacts, groups, conferences, and the conference's notice
    ASSERT_EQ(seen.size(), 5u);
    for (const auto& [thread, other_could_lock] : seen)
    {
        EXPECT_EQ(thread, writer);
        EXPECT_FALSE(other_could_lock);
    }
}

// A receiver may read and write the store from inside its call, and subscribe another
// receiver; a reader holding the lock may call a writer. None of it deadlocks.
TEST(StorageCore, ReentrantCallsDoNotDeadlock)
{
    StoreFile file;
    Directory(*file);
    ASSERT_TRUE(file->SetMyClientId(1));
    int nested = 0;
    file->SubscribeContactsReceiver([&](const std::vector<Proto::Member>& list) {
        // Takes the lock on a thread that already holds it for this call, so the mutex has to
        // allow repeated locking by its owner.
        std::lock_guard lock(file->Mutex());
        EXPECT_FALSE(list.empty());
        EXPECT_EQ(file->GetMyClientId(), 1);
        file->ChangeGroupRolled(1);
        file->LoadMessages(0, 5, "", 20);
        // Adds a receiver while the store is going through its receivers, on each contacts notice,
        // so that walk has to cope with the list growing.
        file->SubscribeContactsReceiver([&](const std::vector<Proto::Member>&) { ++nested; });
    });
    file->SubscribeMessagesReceiver([&](Storage::MessageAction, const std::vector<Proto::Message>&) {
        file->UpdateUnreadedContacts();
        file->GetConference("t");
    });

    auto done = std::async(std::launch::async, [&] {
        Proto::Member ann(5, Proto::MemberState::Online, "ann", "Ann", "5", {Proto::Group(1, false)});
        EXPECT_TRUE(file->UpdateContacts(tqtest::SortBy(1), false, {ann}));
        // From here on the writes run with the lock already held by the caller, and their
        // receivers lock it again further down the same call chain.
        std::lock_guard lock(file->Mutex());
        const size_t size = file->GetContacts().size();
        Proto::Message m;
        m.guid = "g1";
        m.subscriber_id = 5;
        m.author_id = 5;
        EXPECT_TRUE(file->UpdateMessages({m}));
        // The author is 1, the store's own client id set above, so this is an outgoing message,
        // whereas g1 came from contact 5.
        EXPECT_TRUE(file->AddMessage([] {
            Proto::Message own;
            own.guid = "g2";
            own.subscriber_id = 5;
            own.author_id = 1;
            return own;
        }()));
        EXPECT_EQ(file->GetContacts().size(), size);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
    // Passes on any exception thrown inside the task, which would otherwise go unnoticed.
    done.get();
    EXPECT_EQ(nested, 0); // subscribed during the walk: not called for that change
    // The earlier contacts notice left one counting receiver behind. This change calls it once,
    // giving 1, while the first receiver adds another that again has to wait for the next change.
    ASSERT_TRUE(file->ChangeContactState(5, Proto::MemberState::Offline));
    EXPECT_EQ(nested, 1);
}

TEST(StorageCore, ColumnBuilders)
{
    using Storage::SQLValue;
    using Storage::SQLValues;
    const SQLValue null{};
    struct Case
    {
        const char* name;
        std::function<void(std::string&, std::string&, SQLValues&, bool)> add;
        // Whether the builder writes the column at all; `bound` is compared only when it does.
        bool adds;
        SQLValue bound;
    };
    // The quote in "x'y" must arrive unchanged, because the value travels as a bind and not inside
    // the SQL text. 4000000000 does not fit a signed 32-bit int and would turn into -294967296 if
    // narrowed. The "only data" builders skip empty text and 0 entirely, where AddSQLValue binds
    // NULL or 0.
    const std::vector<Case> cases = {
        {"text", [](auto& c, auto& v, auto& b, bool u) { Storage::AddSQLValue("col", "x'y", c, v, b, u); }, true,
         std::string("x'y")},
        {"empty text is NULL", [](auto& c, auto& v, auto& b, bool u) { Storage::AddSQLValue("col", "", c, v, b, u); },
         true, null},
        {"int 0 kept", [](auto& c, auto& v, auto& b, bool u) { Storage::AddSQLValue("col", 0, c, v, b, u, false); },
         true, int64_t{0}},
        {"int 0 as NULL", [](auto& c, auto& v, auto& b, bool u) { Storage::AddSQLValue("col", 0, c, v, b, u, true); },
         true, null},
        {"unsigned keeps its value",
         [](auto& c, auto& v, auto& b, bool u) { Storage::AddSQLValue("col", 4000000000u, c, v, b, u, true); }, true,
         int64_t{4000000000}},
        {"64-bit", [](auto& c, auto& v, auto& b, bool u) { Storage::AddSQLValue("col", int64_t{-5}, c, v, b, u, true); },
         true, int64_t{-5}},
        {"bool false as NULL",
         [](auto& c, auto& v, auto& b, bool u) { Storage::AddSQLValue("col", false, c, v, b, u, true); }, true, null},
        {"bool false kept",
         [](auto& c, auto& v, auto& b, bool u) { Storage::AddSQLValue("col", false, c, v, b, u, false); }, true,
         int64_t{0}},
        {"bool true", [](auto& c, auto& v, auto& b, bool u) { Storage::AddSQLValue("col", true, c, v, b, u, true); },
         true, int64_t{1}},
        {"only data: text", [](auto& c, auto& v, auto& b, bool u) { Storage::AddOnlyDataSQLValue("col", "t", c, v, b, u); },
         true, std::string("t")},
        {"only data: empty text",
         [](auto& c, auto& v, auto& b, bool u) { Storage::AddOnlyDataSQLValue("col", "", c, v, b, u); }, false, null},
        {"only data: 0", [](auto& c, auto& v, auto& b, bool u) { Storage::AddOnlyDataSQLValue("col", 0, c, v, b, u); },
         false, null},
        {"only data: 64-bit 0",
         [](auto& c, auto& v, auto& b, bool u) { Storage::AddOnlyDataSQLValue("col", int64_t{0}, c, v, b, u); }, false,
         null},
        {"only data: 64-bit",
         [](auto& c, auto& v, auto& b, bool u) { Storage::AddOnlyDataSQLValue("col", int64_t{7}, c, v, b, u); }, true,
         int64_t{7}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool update : {false, true})
        {
            // Starts from one existing column and bind, so the check shows that the builder
            // appends and keeps what was there.
            std::string columns = "a,", values = update ? "a=?," : "?,";
            SQLValues binds{int64_t{1}};
            c.add(columns, values, binds, update);
            if (!c.adds)
            {
                EXPECT_EQ(columns, "a,");
                EXPECT_EQ(binds.size(), 1u);
                continue;
            }
            // An insert grows both lists, to "a,col," and "?,?,". An update leaves `columns` alone
            // and puts the name into the other list, "a=?,col=?,". Both keep the trailing comma.
            EXPECT_EQ(columns, update ? "a," : "a,col,");
            EXPECT_EQ(values, update ? "a=?,col=?," : "?,?,");
            ASSERT_EQ(binds.size(), 2u);
            EXPECT_EQ(binds[1], c.bound);
        }
    }
}

// A file the process may read but not write: the store shows what is there, and every
// change is refused and logged without touching the lists or calling receivers.
TEST(StorageCore, ReadOnlyFileRefusesChangesAndKeepsMemory)
{
    StoreFile file;
    Directory(*file);
    ASSERT_TRUE(file->SetMyClientId(1));
    // Closes the connection before the fork, since an SQLite connection must not be carried into a
    // child process, and before the bytes are read for the later comparison.
    file.store.reset();
    const auto bytes = tqtest::ReadFile(file.path);

    const int code = RunWithReadOnlyFile(file.dir.path(), file.path, [&] {
        // Test failures recorded in the child would not reach the parent, so each check sets its
        // own bit: an exit code of 12, for instance, means that checks 4 and 8 failed. The eight
        // bits add up to at most 255, which just fits an exit code.
        int fails = 0;
        Storage::Storage store;
        tqtest::LogCapture errors("Error");
        store.Connect(file.path);
        int told = 0;
        store.SubscribeContactsReceiver([&](const std::vector<Proto::Member>&) { ++told; });
        store.SubscribeMessagesReceiver([&](Storage::MessageAction, const std::vector<Proto::Message>&) { ++told; });
        std::lock_guard lock(store.Mutex());
        if (store.GetContacts().size() != 1)
            fails |= 1;
        // Differs from the seeded data in sort type, number display and contact, so the checks
        // further down can tell if any part of the refused change stuck in memory.
        if (store.UpdateContacts(tqtest::SortBy(2), true,
                                 {Proto::Member(6, Proto::MemberState::Online, "bob", "Bob", "6", {})}))
            fails |= 2;
        if (store.ChangeContactState(5, Proto::MemberState::Offline))
            fails |= 4;
        Proto::Message m;
        m.guid = "g";
        m.subscriber_id = 5;
        // Loads the messages for contact 5, the same subscriber as in `m`, before the refused
        // writes, so that the list checked next is the one `m` would belong to.
        store.LoadMessages(0, 5, "", 20);
        if (store.UpdateMessages({m}) || store.AddMessage(m) || !store.GetMessages().empty())
            fails |= 8;
        if (store.GetContacts().size() != 1 || store.GetContacts()[0].state != Proto::MemberState::Online)
            fails |= 16;
        if (told != 0)
            fails |= 32;
        // "readonly" comes from SQLite's own error text, so the log must give the cause as well as
        // the operation.
        if (!errors.Contains("Storage :: UpdateContacts") || !errors.Contains("readonly"))
            fails |= 64;
        // Sort type 1 and hidden numbers are what Directory stored; the refused call asked for 2
        // and true.
        if (static_cast<int>(store.GetContactSortType()) != 1 || store.GetShowNumbers())
            fails |= 128;
        return fails;
    });
    EXPECT_EQ(code, 0);
    // Byte equality also covers changes that a query would not show, such as a rewritten header.
    EXPECT_EQ(tqtest::ReadFile(file.path), bytes);
}

TEST(StorageCore, FileThatCannotBeOpenedLeavesEmptyListsAndFailsWrites)
{
    tqtest::TempDir dir;
    // A regular file in place of a folder blocks the path even for root, whom permission bits
    // would not stop.
    tqtest::WriteFile(dir.file("plain"), "not a folder");
    Storage::Storage store;
    tqtest::LogCapture errors("Error");
    store.Connect(dir.file("plain/local.db"));
    EXPECT_TRUE(errors.Contains("cannot open the database"));
    EXPECT_FALSE(store.UpdateGroups({Proto::Group(1, 0, "g", "G", -1, "", 0, -1, false)}));
    EXPECT_FALSE(store.SetMyClientId(3));
    // The refused id 3 must not remain in memory either, so the getter still returns 0.
    EXPECT_EQ(store.GetMyClientId(), 0);
    EXPECT_EQ(store.LoadMessages(0, 5, "", 20), 0u);
    std::lock_guard lock(store.Mutex());
    EXPECT_TRUE(store.GetGroups().empty());
    EXPECT_TRUE(store.GetContacts().empty());
    EXPECT_TRUE(store.GetConferences().empty());
}
