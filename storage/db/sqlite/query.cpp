/*
 * Runs one SQL statement at a time through SQLite's C API: prepare compiles it, the set calls bind
 * parameters, step advances to a row and the get calls read that row. They share stmt_, which is
 * null before prepare, after a failed one and after close.
 */
#include "storage/db/sqlite/query.h"

#include "storage/db/sqlite/connection.h"

#include <sqlite3.h>

namespace db::sqlite
{

query::query(connection& conn) : connection_(conn) {}

query::~query()
{
    if (stmt_ != nullptr)
        sqlite3_finalize(stmt_);
}

int query::prepare(std::string_view sql)
{
    if (stmt_ != nullptr)
    {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    // Forgets the previous statement's outcome, so an old 101 can't pass for this one's.
    step_result_ = 0;
    // The explicit length means sql needs no terminating NUL.
    return sqlite3_prepare_v3(connection_.handle(), sql.data(), static_cast<int>(sql.size()), 0, &stmt_, nullptr);
}

int query::set(unsigned index, int value)
{
    // SQLite numbers parameters from 1, so index 0 here binds parameter 1; result columns need no
    // such shift.
    return sqlite3_bind_int(stmt_, static_cast<int>(index) + 1, value);
}

int query::set(unsigned index, int64_t value)
{
    return sqlite3_bind_int64(stmt_, static_cast<int>(index) + 1, value);
}

int query::set(unsigned index, double value)
{
    return sqlite3_bind_double(stmt_, static_cast<int>(index) + 1, value);
}

int query::set(unsigned index, std::string_view value)
{
    // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer may go at once.
    return sqlite3_bind_text64(stmt_, static_cast<int>(index) + 1, value.data(), value.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
}

int query::set_null(unsigned index)
{
    return sqlite3_bind_null(stmt_, static_cast<int>(index) + 1);
}

bool query::step()
{
    // sqlite3_step on a null statement answers SQLITE_MISUSE without harm.
    step_result_ = sqlite3_step(stmt_);
    return step_result_ == SQLITE_ROW;
}

int query::reset()
{
    // Bindings survive a reset, so a rerun needs to set just the values that change.
    return sqlite3_reset(stmt_);
}

int query::get_int32(unsigned column)
{
    // SQLite keeps the low 32 bits of a larger integer: 4294967297 reads as 1.
    return sqlite3_column_int(stmt_, static_cast<int>(column));
}

int64_t query::get_int64(unsigned column)
{
    return sqlite3_column_int64(stmt_, static_cast<int>(column));
}

double query::get_double(unsigned column)
{
    return sqlite3_column_double(stmt_, static_cast<int>(column));
}

std::string query::get_string(unsigned column)
{
    // Fetched before the size, because this call may convert the value to text and the byte count
    // must describe the converted form.
    const auto* text = sqlite3_column_text(stmt_, static_cast<int>(column));
    if (text == nullptr)
        return {};
    // The whole stored value, so that a text bound with an embedded NUL reads back
    // exactly as it was written.
    const int size = sqlite3_column_bytes(stmt_, static_cast<int>(column));
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

bool query::get_null(unsigned column)
{
    return sqlite3_column_type(stmt_, static_cast<int>(column)) == SQLITE_NULL;
}

void query::close()
{
    if (stmt_ != nullptr)
    {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}

int query::get_step_result() const
{
    return step_result_;
}

} // namespace db::sqlite
