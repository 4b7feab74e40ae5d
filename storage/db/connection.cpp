/*
 * Chooses the SQLite or dummy backend once, in the constructor, and passes later calls to it; a
 * failed open is kept as state that is_ok and get_result report.
 */
#include "storage/db/connection.h"

#include "storage/db/dummy_connection.h"
#include "storage/db/sqlite/connection.h"

namespace db
{

connection::connection(dbms kind, std::string_view path)
{
    if (kind == dbms::sqlite)
        impl_ = std::make_unique<sqlite::connection>(path);
    else
        impl_ = std::make_unique<dummy_connection>();
}

connection::~connection() = default;

bool connection::is_ok() const
{
    return impl_->is_ok();
}

int connection::get_result() const
{
    return impl_->get_result();
}

const char* connection::get_error_message()
{
    return impl_->get_error_message();
}

dbms connection::get_dbms()
{
    return impl_->get_dbms();
}

} // namespace db
