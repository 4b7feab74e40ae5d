#include "storage/db/sqlite/connection.h"

#include <sqlite3.h>

#include <string>

namespace db::sqlite
{

namespace
{
constexpr int kBusyTimeoutMs = 5000;
}

connection::connection(std::string_view path)
{
    // The view is documented to be NUL-terminated, but a copy costs nothing here and
    // keeps a view into a longer buffer from naming the wrong file.
    const std::string name(path);
    result_ = sqlite3_open(name.c_str(), &db_);
    // SQLite hands back a handle even when opening failed; it carries the error text.
    if (db_ != nullptr)
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

connection::~connection()
{
    sqlite3_close(db_);
}

bool connection::is_ok() const
{
    return result_ == SQLITE_OK;
}

int connection::get_result() const
{
    return result_;
}

const char* connection::get_error_message()
{
    return sqlite3_errmsg(db_);
}

dbms connection::get_dbms()
{
    return dbms::sqlite;
}

} // namespace db::sqlite
