#include "storage/db/sqlite/transaction.h"

#include "storage/db/sqlite/connection.h"

#include <sqlite3.h>

namespace db::sqlite
{

transaction::transaction(connection& conn) : connection_(conn) {}

transaction::~transaction()
{
    if (open_)
    {
        open_ = false;
        Exec("ROLLBACK;");
    }
}

int transaction::start()
{
    open_ = true;
    return Exec("BEGIN TRANSACTION;");
}

int transaction::commit()
{
    // Cleared whatever SQLite answers: a COMMIT that failed is the caller's to roll
    // back, or ends when the connection closes.
    open_ = false;
    return Exec("COMMIT;");
}

int transaction::rollback()
{
    open_ = false;
    return Exec("ROLLBACK;");
}

int transaction::Exec(const char* sql)
{
    return sqlite3_exec(connection_.handle(), sql, nullptr, nullptr, nullptr);
}

} // namespace db::sqlite
