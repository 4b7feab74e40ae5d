// The thin database layer: statement parameters and columns, NULL readings,
// transactions, failed opens and the dummy backend, on real SQLite files.
#include "storage/db/connection.h"
#include "storage/db/query.h"
#include "storage/db/sqlite/connection.h"
#include "storage/db/sqlite/query.h"
#include "storage/db/transaction.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <string>

namespace
{

// Any kind of entry counts, a folder too, which is how the missing-folder test uses it; a failed
// stat for whatever reason reads as absent.
bool Exists(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

// Runs one statement that must answer no rows: a select that finds a row would step to SQLITE_ROW
// and fail here. An ASSERT in a helper leaves only the helper, so the calling test goes on after
// the failure.
void Exec(db::connection& conn, std::string_view sql)
{
    db::query q(conn);
    ASSERT_EQ(q.prepare(sql), SQLITE_OK) << conn.get_error_message();
    q.step();
    ASSERT_EQ(q.get_step_result(), SQLITE_DONE) << conn.get_error_message();
}

} // namespace

TEST(DbWrapper, ParametersAndColumnsCountFromZero)
{
    tqtest::TempDir dir;
    const auto path = dir.file("t.db");
    db::connection conn(db::dbms::sqlite, path);
    ASSERT_TRUE(conn.is_ok());
    EXPECT_EQ(conn.get_result(), 0);
    EXPECT_EQ(conn.get_dbms(), db::dbms::sqlite);
    Exec(conn, "create table t (a INTEGER, b INTEGER, c REAL, d TEXT)");

    db::query ins(conn);
    ASSERT_EQ(ins.prepare("insert into t (a, b, c, d) values (?, ?, ?, ?)"), SQLITE_OK);
    EXPECT_EQ(ins.set(0, 7), SQLITE_OK);
    // Too large for 32 bits: a binding or reading cut to 32 bits would give 705032704 (5000000000
    // - 4294967296) instead.
    EXPECT_EQ(ins.set(1, int64_t{5000000000}), SQLITE_OK);
    EXPECT_EQ(ins.set(2, 2.5), SQLITE_OK);
    // Bound text is never parsed as SQL, so the quotes and the drop stay plain data; the select
    // below would not even prepare if table t had gone.
    EXPECT_EQ(ins.set(3, std::string_view("text 'quoted'; drop table t;")), SQLITE_OK);
    // step() is true only when a row is ready, so a successful insert answers false just as a
    // failure does. The step result is what tells the two apart.
    EXPECT_FALSE(ins.step());
    EXPECT_EQ(ins.get_step_result(), SQLITE_DONE);
    // Bindings stay over a reset: the same row goes in again.
    EXPECT_EQ(ins.reset(), SQLITE_OK);
    EXPECT_FALSE(ins.step());
    EXPECT_EQ(ins.get_step_result(), SQLITE_DONE);

    db::query sel(conn);
    ASSERT_EQ(sel.prepare("select a, b, c, d from t"), SQLITE_OK);
    // Counted because the checks inside the loop would all pass unnoticed if no row came back.
    int rows = 0;
    while (sel.step())
    {
        ++rows;
        EXPECT_EQ(sel.get_int32(0), 7);
        EXPECT_EQ(sel.get_int64(1), 5000000000);
        EXPECT_DOUBLE_EQ(sel.get_double(2), 2.5);
        EXPECT_EQ(sel.get_string(3), "text 'quoted'; drop table t;");
    }
    EXPECT_EQ(rows, 2);
    // The loop ends on an error as well as after the last row; SQLITE_DONE shows it was the
    // latter.
    EXPECT_EQ(sel.get_step_result(), SQLITE_DONE);
}

TEST(DbWrapper, NullAndEmptyReadings)
{
    db::connection conn(db::dbms::sqlite, "");
    ASSERT_TRUE(conn.is_ok());
    Exec(conn, "create table messages (dt INTEGER, s TEXT)");

    // An aggregate over an empty table answers one row holding NULL.
    db::query max(conn);
    ASSERT_EQ(max.prepare("select max(dt) from messages"), SQLITE_OK);
    EXPECT_TRUE(max.step());
    // NULL reads as 0, the same as a stored zero, so a caller that cares must ask get_null too.
    EXPECT_EQ(max.get_int64(0), 0);
    EXPECT_TRUE(max.get_null(0));
    EXPECT_FALSE(max.step());

    // Both rows read back as an empty string, and only get_null separates them. The dt values fix
    // the order: the NULL row first, the empty text second.
    Exec(conn, "insert into messages (dt, s) values (1, NULL), (2, '')");
    db::query sel(conn);
    ASSERT_EQ(sel.prepare("select s from messages order by dt"), SQLITE_OK);
    ASSERT_TRUE(sel.step());
    EXPECT_EQ(sel.get_string(0), "");
    EXPECT_TRUE(sel.get_null(0));
    ASSERT_TRUE(sel.step());
    EXPECT_EQ(sel.get_string(0), "");
    EXPECT_FALSE(sel.get_null(0));
}

TEST(DbWrapper, TextWithEmbeddedNulReadsBackWhole)
{
    db::connection conn(db::dbms::sqlite, "");
    Exec(conn, "create table t (s TEXT)");
    // The length is given because a string built from the literal alone would stop at the NUL and
    // hold just "a".
    const std::string value("a\0b", 3);
    db::query ins(conn);
    ASSERT_EQ(ins.prepare("insert into t values (?)"), SQLITE_OK);
    ins.set(0, std::string_view(value));
    ins.step();
    db::query sel(conn);
    ASSERT_EQ(sel.prepare("select s from t"), SQLITE_OK);
    ASSERT_TRUE(sel.step());
    // std::string compares by length as well, so a reading that stopped at the NUL would give "a"
    // and fail.
    EXPECT_EQ(sel.get_string(0), value);
}

TEST(DbWrapper, SetNullBindsNull)
{
    db::connection conn(db::dbms::sqlite, "");
    Exec(conn, "create table t (a INTEGER)");
    db::query ins(conn);
    ASSERT_EQ(ins.prepare("insert into t values (?)"), SQLITE_OK);
    EXPECT_EQ(ins.set_null(0), SQLITE_OK);
    ins.step();
    db::query sel(conn);
    // count(*) answers one row even when nothing matches, so the step succeeds either way and the
    // number decides: a bound 0 would count as 0 rows here.
    ASSERT_EQ(sel.prepare("select count(*) from t where a is null"), SQLITE_OK);
    ASSERT_TRUE(sel.step());
    EXPECT_EQ(sel.get_int32(0), 1);
}

TEST(DbWrapper, PreparingAgainReleasesTheEarlierStatement)
{
    // The concrete SQLite classes are used because sqlite3_next_stmt needs the raw handle. The
    // inner block ends the query's life before the last check, while the connection is still open.
    db::sqlite::connection conn("");
    {
        db::sqlite::query q(conn);
        ASSERT_EQ(q.prepare("select 1"), SQLITE_OK);
        ASSERT_EQ(q.prepare("select 2"), SQLITE_OK);
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.get_int32(0), 2);
        // Only one statement is held by the connection.
        sqlite3_stmt* first = sqlite3_next_stmt(conn.handle(), nullptr);
        ASSERT_NE(first, nullptr);
        // Given a null statement, sqlite3_next_stmt answers the connection's first one, and given
        // a statement, the one after it. Null here means that "select 1" was finalized when
        // "select 2" was prepared.
        EXPECT_EQ(sqlite3_next_stmt(conn.handle(), first), nullptr);
        q.close();
        EXPECT_EQ(sqlite3_next_stmt(conn.handle(), nullptr), nullptr);
        // Closing twice and reading without a statement are harmless.
        q.close();
        EXPECT_FALSE(q.step());
        EXPECT_EQ(q.get_int64(0), 0);
        EXPECT_EQ(q.get_string(0), "");
    }
    EXPECT_EQ(sqlite3_next_stmt(conn.handle(), nullptr), nullptr);
}

TEST(DbWrapper, TransactionLifecycle)
{
    tqtest::TempDir dir;
    const auto path = dir.file("t.db");
    {
        db::connection conn(db::dbms::sqlite, path);
        // Created outside any transaction, so that the rollbacks below cannot take the table away
        // with the row.
        Exec(conn, "create table t (a INTEGER)");
        {
            db::transaction tr(conn);
            ASSERT_EQ(tr.start(), SQLITE_OK);
            Exec(conn, "insert into t values (1)");
            // Destroyed while open: the insert is rolled back.
        }
        {
            db::transaction tr(conn);
            ASSERT_EQ(tr.start(), SQLITE_OK);
            Exec(conn, "insert into t values (2)");
            ASSERT_EQ(tr.commit(), SQLITE_OK);
            // Destroyed after commit: no ROLLBACK, the row stays.
        }
        {
            db::transaction tr(conn);
            ASSERT_EQ(tr.start(), SQLITE_OK);
            Exec(conn, "insert into t values (3)");
            ASSERT_EQ(tr.rollback(), SQLITE_OK);
        }
        // The connection is not left inside a transaction.
        EXPECT_NE(sqlite3_get_autocommit(static_cast<db::sqlite::connection&>(conn.backend()).handle()), 0);
    }
    tqtest::SqliteFile file(path);
    // Read after the connection has closed. Row 1 went with the destructor, row 3 with the
    // explicit rollback, and only the committed 2 is left.
    EXPECT_EQ(file.Rows("select a from t"), (std::vector<std::vector<std::string>>{{"2"}}));
}

TEST(DbWrapper, MissingFolderFailsQuietly)
{
    tqtest::TempDir dir;
    // SQLite creates a missing database file but not a missing folder, so this open fails.
    const auto path = dir.file("missing/t.db");
    db::connection conn(db::dbms::sqlite, path);
    EXPECT_FALSE(conn.is_ok());
    EXPECT_NE(conn.get_result(), 0);
    EXPECT_NE(std::string(conn.get_error_message()), "");

    // Objects built on a failed connection must stay usable: each call answers an error code,
    // false or an empty value, and none may crash.
    db::transaction tr(conn);
    EXPECT_NE(tr.start(), SQLITE_OK);
    db::query q(conn);
    EXPECT_NE(q.prepare("select 1"), SQLITE_OK);
    EXPECT_NE(q.set(0, 1), SQLITE_OK);
    EXPECT_FALSE(q.step());
    EXPECT_NE(q.get_step_result(), SQLITE_DONE);
    EXPECT_EQ(q.get_int32(0), 0);
    EXPECT_EQ(q.get_string(0), "");
    EXPECT_FALSE(Exists(dir.file("missing")));
}

TEST(DbWrapper, EmptyPathIsAPrivateTemporaryDatabase)
{
    {
        db::connection conn(db::dbms::sqlite, "");
        ASSERT_TRUE(conn.is_ok());
        Exec(conn, "create table t (a INTEGER)");
    }
    // The first database vanished with its connection, and an empty path names a new one each
    // time. SQLite looks up table names while preparing, so the missing table already shows there,
    // before any step.
    db::connection again(db::dbms::sqlite, "");
    db::query q(again);
    EXPECT_NE(q.prepare("select a from t"), SQLITE_OK);
}

TEST(DbWrapper, BusyDatabaseAnswersBusyAfterTheTimeout)
{
    tqtest::TempDir dir;
    const auto path = dir.file("t.db");
    db::connection a(db::dbms::sqlite, path);
    Exec(a, "create table t (a INTEGER)");
    // The uncommitted insert keeps the write lock with connection a until tr ends, which is after
    // everything declared below it has been destroyed.
    db::transaction tr(a);
    ASSERT_EQ(tr.start(), SQLITE_OK);
    Exec(a, "insert into t values (1)");

    db::connection b(db::dbms::sqlite, path);
    db::transaction tb(b);
    // Starting succeeds although a is writing, so the conflict only appears when b itself tries to
    // write.
    ASSERT_EQ(tb.start(), SQLITE_OK);
    db::query q(b);
    ASSERT_EQ(q.prepare("insert into t values (2)"), SQLITE_OK);
    // SQLite allows one writer per database file, so this step fails, and the step result must
    // name the lock and not some general error.
    EXPECT_FALSE(q.step());
    EXPECT_EQ(q.get_step_result(), SQLITE_BUSY);
}

TEST(DbWrapper, DummyBackendAnswersFixedValuesAndTouchesNoFile)
{
    tqtest::TempDir dir;
    const auto path = dir.file("never.db");
    // 7 matches no real backend, and the connection must then report itself as dummy and not echo
    // the 7.
    db::connection conn(static_cast<db::dbms>(7), path);
    EXPECT_FALSE(conn.is_ok());
    EXPECT_EQ(conn.get_result(), 1);
    EXPECT_STREQ(conn.get_error_message(), "");
    EXPECT_EQ(conn.get_dbms(), db::dbms::dummy);

    db::transaction tr(conn);
    EXPECT_EQ(tr.start(), 1);
    EXPECT_EQ(tr.commit(), 1);
    EXPECT_EQ(tr.rollback(), 1);

    db::query q(conn);
    EXPECT_EQ(q.prepare("select 1"), 1);
    // The argument types pick the overloads in turn: int, int64_t, double and string_view.
    EXPECT_EQ(q.set(0, 1), 1);
    EXPECT_EQ(q.set(0, int64_t{1}), 1);
    EXPECT_EQ(q.set(0, 1.0), 1);
    EXPECT_EQ(q.set(0, std::string_view("x")), 1);
    EXPECT_EQ(q.set_null(0), 1);
    EXPECT_FALSE(q.step());
    EXPECT_EQ(q.reset(), 1);
    EXPECT_EQ(q.get_int32(0), 0);
    EXPECT_EQ(q.get_int64(0), 0);
    EXPECT_EQ(q.get_double(0), 0.0);
    EXPECT_EQ(q.get_string(0), "");
    // Without a row the values read as zero or empty, yet not as NULL.
    EXPECT_FALSE(q.get_null(0));
    q.close();
    EXPECT_FALSE(Exists(path));
}
