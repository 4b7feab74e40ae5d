/*
 * Lets callers run statements without knowing the backend: the constructor picks an implementation
 * to match the connection, and the other methods pass their arguments and results through
 * unchanged. On a dummy connection the same calling code still runs, but prepare answers 1 and
 * step yields no row.
 */
#include "storage/db/query.h"

#include "storage/db/connection.h"
#include "storage/db/dummy_query.h"
#include "storage/db/sqlite/connection.h"
#include "storage/db/sqlite/query.h"

namespace db
{

query::query(connection& conn)
{
    // The connection forwards get_dbms to its backend, and of the two backends just the SQLite one
    // answers sqlite, so the downcast below matches the object's real type.
    if (conn.get_dbms() == dbms::sqlite)
        impl_ = std::make_unique<sqlite::query>(static_cast<sqlite::connection&>(conn.backend()));
    else
        impl_ = std::make_unique<dummy_query>();
}

query::~query() = default;

int query::prepare(std::string_view sql)
{
    return impl_->prepare(sql);
}

int query::set(unsigned index, int value)
{
    return impl_->set(index, value);
}

int query::set(unsigned index, int64_t value)
{
    return impl_->set(index, value);
}

int query::set(unsigned index, double value)
{
    return impl_->set(index, value);
}

int query::set(unsigned index, std::string_view value)
{
    return impl_->set(index, value);
}

int query::set_null(unsigned index)
{
    return impl_->set_null(index);
}

bool query::step()
{
    return impl_->step();
}

int query::reset()
{
    return impl_->reset();
}

int query::get_int32(unsigned column)
{
    return impl_->get_int32(column);
}

int64_t query::get_int64(unsigned column)
{
    return impl_->get_int64(column);
}

double query::get_double(unsigned column)
{
    return impl_->get_double(column);
}

std::string query::get_string(unsigned column)
{
    return impl_->get_string(column);
}

bool query::get_null(unsigned column)
{
    return impl_->get_null(column);
}

void query::close()
{
    impl_->close();
}

// Starts at 0 on SQLite, while the dummy answers 1 even before a step.
int query::get_step_result() const
{
    return impl_->get_step_result();
}

} // namespace db
