// The account file's layout: creation of a new file, migration of every earlier version
// with all rows kept, and steps that fail leaving the file where it was.
#include "storage/DBSchema.h"
#include "storage/db/connection.h"
#include "tests/support/LegacyStoreFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PassableFolders.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/StoreFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>

using tqtest::LegacyStoreFile;
using tqtest::SqliteFile;
using Rows = std::vector<std::vector<std::string>>;

namespace
{

// Returns what the schema update returns for the database at `path`. The connection is local to
// the call, so it is destroyed before the caller compares the file's bytes or opens it through
// SqliteFile.
bool Update(const std::string& path)
{
    db::connection conn(db::dbms::sqlite, path);
    return Storage::DBSchema::Update(conn);
}

// Counts matching lines, not matches: a line that holds the fragment twice still adds 1, so one
// log line per step gives the number of steps.
size_t CountLines(const tqtest::LogCapture& log, std::string_view fragment)
{
    size_t n = 0;
    for (const auto& line : log.Lines())
        n += line.find(fragment) != std::string::npos;
    return n;
}

// Runs `fn` in a child process that cannot write `dir` or the files in it (as root the
// child drops to an unprivileged user, since root ignores permission bits, and that user
// must pass through the folders above `dir`), and returns its exit code.
int RunWithoutWriteAccess(const std::string& dir, const std::string& file, const std::function<int()>& fn)
{
    const bool root = geteuid() == 0;
    // Declared outside the branch so that it lives until the function returns, after the child has
    // ended. The child leaves through _exit, so the destructor runs in the parent alone.
    std::optional<tqtest::PassableFolders> passable;
    if (root)
    {
        passable.emplace(dir);
        // Root still owns both, so for the child's user the modes leave reading and entering the
        // folder but no writing.
        chmod(dir.c_str(), 0755);
        chmod(file.c_str(), 0644);
    }
    else
    {
        chmod(file.c_str(), 0444);
        // The folder is closed to writing too, because SQLite puts its journal beside the database
        // and would need to create a file there.
        chmod(dir.c_str(), 0555);
    }
    const pid_t pid = fork();
    if (pid == 0)
    {
        // The group goes first: once setuid has given up root, setgid would be refused. Code 90
        // keeps a failed drop apart from the 0 or 1 that `fn` returns.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(90);
        // _exit skips destructors and exit handlers, so the child does not clean up the temporary
        // folder or the test state it shares by copy with the parent. An exit status carries 8
        // bits, so `fn` should return small values.
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Write access comes back once the child is done, so that later steps of the test can change
    // the file and the folder can be emptied.
    chmod(dir.c_str(), 0700);
    chmod(file.c_str(), 0600);
    // A child ended by a signal has no exit code and is reported as 99, which a caller expecting 0
    // sees as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

} // namespace

// Starts from a path with no file, so Update has to create the database as well as its layout. The
// lists below are compared whole: an extra table, index or column fails the test just as a missing
// one does.
TEST(DBSchema, NewFileHoldsExactlyTheCurrentLayout)
{
    tqtest::TempDir dir;
    const auto path = dir.file("local.db");
    tqtest::LogCapture errors("Error");
    ASSERT_TRUE(Update(path));
    EXPECT_EQ(errors.Count(), 0u);

    SqliteFile file(path);
    // The rows stand in the order of the query, by type and then by name, so a new index or table
    // has to be entered at its sorted place. Plain INTEGER PRIMARY KEY columns have no entry,
    // since SQLite keeps them in the table itself.
    const Rows expected = {
        {"index", "conferences_tag_index", "conferences"},
        {"index", "messages_author_id_index", "messages"},
        {"index", "messages_conference_tag_index", "messages"},
        {"index", "messages_dt_index", "messages"},
        {"index", "messages_guid_index", "messages"},
        {"index", "messages_sender_id_index", "messages"},
        {"index", "messages_subscriber_id_index", "messages"},
        // Indexes SQLite makes for the UNIQUE and composite key constraints.
        {"index", "sqlite_autoindex_conference_members_1", "conference_members"},
        {"index", "sqlite_autoindex_messages_1", "messages"},
        {"index", "sqlite_autoindex_settings_1", "settings"},
        {"table", "client_groups", "client_groups"},
        {"table", "conference_members", "conference_members"},
        {"table", "conference_rolled", "conference_rolled"},
        {"table", "conferences", "conferences"},
        {"table", "db_version", "db_version"},
        {"table", "group_rolled", "group_rolled"},
        {"table", "groups", "groups"},
        {"table", "messages", "messages"},
        {"table", "settings", "settings"},
        // AUTOINCREMENT keys keep their counters here.
        {"table", "sqlite_sequence", "sqlite_sequence"},
        {"table", "users", "users"},
    };
    EXPECT_EQ(file.Rows("select type, name, tbl_name from sqlite_master order by type, name"), expected);

    // Columns are compared as ordered lists, so a column that moves within its table fails here
    // too.
    EXPECT_EQ(file.Columns("users"), (std::vector<std::string>{"id", "login", "name", "number", "email", "bio", "icon",
                                                               "avatar", "state", "deleted"}));
    EXPECT_EQ(file.Columns("groups"), (std::vector<std::string>{"id", "parent_id", "tag", "name", "password", "grants",
                                                                "owner_id", "deleted"}));
    EXPECT_EQ(file.Columns("client_groups"), (std::vector<std::string>{"id", "client_id", "group_id", "deleted"}));
    EXPECT_EQ(file.Columns("conferences"),
              (std::vector<std::string>{"id", "tag", "name", "descr", "founder_id", "type", "grants", "duration",
                                        "connect_members", "deleted"}));
    EXPECT_EQ(file.Columns("conference_members"), (std::vector<std::string>{"conference_id", "user_id", "grants"}));
    EXPECT_EQ(file.Columns("messages"),
              (std::vector<std::string>{"id", "guid", "dt", "type", "author_id", "sender_id", "subscriber_id",
                                        "conference_tag", "text_value", "call_duration", "call_result",
                                        "data_preview", "data_url", "data_local_path", "status"}));
    EXPECT_EQ(file.Columns("settings"), (std::vector<std::string>{"id", "key", "value"}));
    EXPECT_EQ(file.Columns("db_version"), (std::vector<std::string>{"db_version"}));
    // The dt index runs newest first.
    EXPECT_EQ(file.Scalar("select desc from pragma_index_xinfo('messages_dt_index') where name = 'dt'"), "1");

    // Ordering by id shows the order of insertion. A new file gets show_number_on_contact_list
    // before my_client_id; a file migrated from the oldest version gets these two the other way
    // round.
    EXPECT_EQ(file.Rows("select key, value from settings order by id"),
              (Rows{{"users_sort_type", "0"}, {"show_number_on_contact_list", "0"}, {"my_client_id", "0"}}));
    EXPECT_EQ(file.Rows("select db_version from db_version"), (Rows{{"2.0.230304"}}));
    EXPECT_EQ(file.Scalar("pragma integrity_check"), "ok");
}

TEST(DBSchema, CurrentFileIsNotTouched)
{
    tqtest::TempDir dir;
    const auto path = dir.file("local.db");
    ASSERT_TRUE(Update(path));
    const auto bytes = tqtest::ReadFile(path);
    // The capture starts after the first run, whose own log lines would otherwise spoil the count
    // of 0.
    tqtest::LogCapture system("System");
    EXPECT_TRUE(Update(path));
    // Comparing bytes is stricter than comparing rows: it also catches a rewrite that leaves the
    // same values in the tables.
    EXPECT_EQ(tqtest::ReadFile(path), bytes);
    EXPECT_EQ(CountLines(system, "Storage :: UpdateDB"), 0u);
}

// Every earlier version, filled with rows in every table, ends at the current version
// with every row and value kept and only the missing steps run.
TEST(DBSchema, EveryEarlierVersionMigratesKeepingEveryRow)
{
    const auto& versions = LegacyStoreFile::Versions();
    // The last entry is the current version, which has nothing to migrate, so the loop stops
    // before it. Writing the bound as v + 1 also avoids the wrap-around that size() - 1 would give
    // on an empty list.
    for (size_t v = 0; v + 1 < versions.size(); ++v)
    {
        SCOPED_TRACE(versions[v]);
        tqtest::TempDir dir;
        const auto path = dir.file("local.db");
        ASSERT_EQ(LegacyStoreFile::Build(path, versions[v]), "");
        LegacyStoreFile::Snapshot before;
        {
            SqliteFile file(path);
            LegacyStoreFile::Fill(file, 3);
            // The snapshot is taken from the filled file before the migration, and the block then
            // ends the helper's use of the file before Update opens it.
            before = LegacyStoreFile::Take(file);
        }

        tqtest::LogCapture system("System");
        tqtest::LogCapture errors("Error");
        ASSERT_TRUE(Update(path));
        EXPECT_EQ(errors.Count(), 0u);
        // One line is logged per step, and a file at index v has the versions after it to go
        // through: in a list of 10, index 7 needs 10 - 1 - 7 = 2 steps.
        EXPECT_EQ(CountLines(system, "Storage :: UpdateDB :: migrated"), versions.size() - 1 - v);

        SqliteFile file(path);
        EXPECT_EQ(file.Scalar("select db_version from db_version"), "2.0.230304");
        // A step must replace the version row; adding a second one would leave it open which
        // version the file has.
        EXPECT_EQ(file.Scalar("select count(*) from db_version"), "1");
        EXPECT_EQ(file.Scalar("pragma integrity_check"), "ok");
        // Old rows unchanged; the only new rows are the settings the steps add.
        const auto after = LegacyStoreFile::Reread(file, before);
        for (size_t t = 0; t < before.tables.size(); ++t)
        {
            SCOPED_TRACE(before.tables[t]);
            // This has to stop the test, not just record a failure: with fewer rows than before,
            // the range in the next check would run past the end of the vector.
            ASSERT_GE(after.rows[t].size(), before.rows[t].size());
            // Old rows are expected as a prefix, in their old order, so rows added by a step must
            // come after them.
            EXPECT_EQ(Rows(after.rows[t].begin(), after.rows[t].begin() + before.rows[t].size()), before.rows[t]);
            if (before.tables[t] != "settings")
            {
                EXPECT_EQ(after.rows[t].size(), before.rows[t].size());
            }
        }

        // Every column the store reads or writes is there, whatever the start.
        const auto user_columns = file.Columns("users");
        // The names are looked up in a set because column order depends on the version the file
        // started from. The icon and avatar columns of a new file are not demanded of a migrated
        // one.
        const std::set<std::string> users(user_columns.begin(), user_columns.end());
        for (const char* c : {"id", "login", "name", "number", "email", "bio", "state", "deleted"})
            EXPECT_TRUE(users.count(c)) << c;
        const auto groups = file.Columns("groups");
        EXPECT_NE(std::find(groups.begin(), groups.end(), "owner_id"), groups.end());
        const auto members = file.Columns("conference_members");
        EXPECT_NE(std::find(members.begin(), members.end(), "grants"), members.end());
        for (const char* table : {"client_groups", "group_rolled", "conference_rolled", "settings"})
            EXPECT_NE(file.Scalar(std::string("select count(*) from sqlite_master where name = '") + table + "'"),
                      "0");

        // Each settings key exists exactly once.
        for (const char* key : {"users_sort_type", "my_client_id", "show_number_on_contact_list"})
            EXPECT_EQ(file.Scalar(std::string("select count(*) from settings where key = '") + key + "'"), "1")
                << key;
    }
}

// The rows follow the order in which the steps ran, which differs from the order in a new file, so
// code that reads settings must go by key and not by id.
TEST(DBSchema, OldestFileGetsTheSettingsRowsInStepOrder)
{
    tqtest::TempDir dir;
    const auto path = dir.file("local.db");
    ASSERT_EQ(LegacyStoreFile::Build(path, "1.4.190606"), "");
    ASSERT_TRUE(Update(path));
    SqliteFile file(path);
    EXPECT_EQ(file.Rows("select key, value from settings order by id"),
              (Rows{{"users_sort_type", "0"}, {"my_client_id", "0"}, {"show_number_on_contact_list", "0"}}));
    // The extra column of the old layout stays.
    const auto users = file.Columns("users");
    EXPECT_NE(std::find(users.begin(), users.end(), "group_id"), users.end());
}

// A step whose change an older client already made (without moving the version)
// counts as done instead of failing.
TEST(DBSchema, ChangesAlreadyInTheFileCountAsDone)
{
    // `version` is the layout the file is built with, and `already` is the SQL run on it to make a
    // later step's change ahead of time.
    struct Case
    {
        std::string version;
        std::string already;
    };
    // The third entry is used again by index after the loop, so a new case belongs at the end.
    const std::vector<Case> cases = {
        {"1.4.191016", "alter table users add column login TEXT"},
        {"1.5.210615", "create table group_rolled (id INTEGER NOT NULL PRIMARY KEY)"},
        {"1.6.211122", "insert into settings (key, value) values ('my_client_id', '42')"},
        {"2.0.221122", "alter table users add column bio TEXT"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        tqtest::TempDir dir;
        const auto path = dir.file("local.db");
        ASSERT_EQ(LegacyStoreFile::Build(path, c.version), "");
        {
            SqliteFile file(path);
            ASSERT_EQ(file.Exec(c.already), "");
        }
        EXPECT_TRUE(Update(path));
        SqliteFile file(path);
        EXPECT_EQ(file.Scalar("select db_version from db_version"), "2.0.230304");
        // In the third case the row was there before the step ran, so a step that inserted without
        // looking would either leave 2 rows or fail.
        EXPECT_EQ(file.Scalar("select count(*) from settings where key = 'my_client_id'"), "1");
    }
    // The value an older client stored is kept.
    tqtest::TempDir dir;
    const auto path = dir.file("local.db");
    ASSERT_EQ(LegacyStoreFile::Build(path, "1.6.211122"), "");
    {
        SqliteFile file(path);
        ASSERT_EQ(file.Exec(cases[2].already), "");
    }
    ASSERT_TRUE(Update(path));
    SqliteFile file(path);
    // The step's own default is 0, so reading 42 shows that the existing row was neither
    // overwritten nor replaced.
    EXPECT_EQ(file.Scalar("select value from settings where key = 'my_client_id'"), "42");
}

// A step that fails is rolled back whole and the version stays at the last step that
// committed; the next run starts from there again.
TEST(DBSchema, FailingStepKeepsVersionAndData)
{
    struct Case
    {
        std::string version;
        std::string damage;
        std::string stays_absent; // a table the failed step would have created
    };
    // A dropped table makes a step fail on a missing name. A view in a table's place can still be
    // read, but SQLite refuses to add a column to it. The second case names `groups`, which the
    // failing step creates, to show that the creation is undone along with the rest.
    const std::vector<Case> cases = {
        {"1.4.191016", "drop table users", ""},
        {"1.4.200506", "drop table users", "groups"},
        {"1.6.211107",
         "alter table conference_members rename to cm_old;"
         "create view conference_members as select * from cm_old",
         ""},
        {"1.5.210426", "drop table groups; create view groups as select 1 as id", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version + ": " + c.damage);
        tqtest::TempDir dir;
        const auto path = dir.file("local.db");
        ASSERT_EQ(LegacyStoreFile::Build(path, c.version), "");
        LegacyStoreFile::Snapshot before;
        {
            SqliteFile file(path);
            LegacyStoreFile::Fill(file, 2);
            // Rows go in before the damage, while the tables are still whole, and the snapshot is
            // taken after it, so the later comparison is with the damaged file and not with the
            // healthy one.
            ASSERT_EQ(file.Exec(c.damage), "");
            before = LegacyStoreFile::Take(file);
        }
        tqtest::LogCapture errors("Error");
        EXPECT_FALSE(Update(path));
        // The log names a step by the version it starts from. Here that is the version the file
        // was built with, since the first step to run is the one that fails.
        EXPECT_TRUE(errors.Contains("Storage :: UpdateDB :: step " + c.version)) << errors.Lines().size();

        SqliteFile file(path);
        EXPECT_EQ(file.Scalar("select db_version from db_version"), c.version);
        EXPECT_EQ(LegacyStoreFile::Take(file).rows, before.rows);
        if (!c.stays_absent.empty())
        {
            EXPECT_EQ(file.Scalar("select count(*) from sqlite_master where name = '" + c.stays_absent + "'"), "0");
        }
        EXPECT_EQ(file.Scalar("pragma integrity_check"), "ok");
    }
}

TEST(DBSchema, ReadOnlyFileKeepsVersionAndData)
{
    tqtest::TempDir dir;
    const auto path = dir.file("local.db");
    ASSERT_EQ(LegacyStoreFile::Build(path, "1.4.190606"), "");
    {
        SqliteFile file(path);
        LegacyStoreFile::Fill(file, 2);
    }
    const auto bytes = tqtest::ReadFile(path);
    // The lambda turns the result round: 0 means that Update refused, as it should, and 1 that it
    // claimed success. The codes 90 and 99 of the helper therefore fail the check below as well.
    const int code = RunWithoutWriteAccess(dir.path(), path, [&] { return Update(path) ? 1 : 0; });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tqtest::ReadFile(path), bytes);
    SqliteFile file(path);
    EXPECT_EQ(file.Scalar("select db_version from db_version"), "1.4.190606");
    // A later run with write access migrates as usual.
    EXPECT_TRUE(Update(path));
    // This connection was opened before the migration, so the read also shows that the new version
    // was committed and is visible to others.
    EXPECT_EQ(file.Scalar("select db_version from db_version"), "2.0.230304");
}

TEST(DBSchema, UnknownVersionsAndForeignFilesAreLeftAlone)
{
    // One version is later than the current one, one is no version at all, and one is a day below
    // the oldest known, 1.4.190606. A version has to match a known one; the nearest is not taken
    // instead.
    for (const std::string version : {"2.1.240101", "garbage", "1.4.190605"})
    {
        SCOPED_TRACE(version);
        tqtest::TempDir dir;
        const auto path = dir.file("local.db");
        ASSERT_EQ(LegacyStoreFile::Build(path, "1.4.190606"), "");
        {
            SqliteFile file(path);
            // The layout stays a valid one and just the version text changes, so the refusal can
            // come from nothing but that text.
            ASSERT_EQ(file.Exec("update db_version set db_version = '" + version + "'"), "");
        }
        const auto bytes = tqtest::ReadFile(path);
        tqtest::LogCapture errors("Error");
        EXPECT_FALSE(Update(path));
        EXPECT_TRUE(errors.Contains("unknown database version"));
        EXPECT_EQ(tqtest::ReadFile(path), bytes);
    }

    tqtest::TempDir dir;
    const auto path = dir.file("local.db");
    // SQLite does not look at the content when it opens a file, so junk is noticed at the first
    // read. That is why the message expected here is about reading the version and not about
    // opening.
    const std::string junk(4096, 'x');
    tqtest::WriteFile(path, junk);
    tqtest::LogCapture errors("Error");
    EXPECT_FALSE(Update(path));
    EXPECT_TRUE(errors.Contains("cannot read the version"));
    EXPECT_EQ(tqtest::ReadFile(path), junk);

    // SQLite creates a missing file but not a missing folder, so this fails at the opening. The
    // same capture serves both cases, and their different messages keep them apart.
    EXPECT_FALSE(Update(dir.file("missing/local.db")));
    EXPECT_TRUE(errors.Contains("cannot open the database"));
}
