/*
 * Gives callers one transaction type for both backends by choosing the implementation at
 * construction and forwarding to it.
 */
#include "storage/db/transaction.h"

#include "storage/db/connection.h"
#include "storage/db/dummy_transaction.h"
#include "storage/db/sqlite/connection.h"
#include "storage/db/sqlite/transaction.h"

namespace db
{

transaction::transaction(connection& conn)
{
    if (conn.get_dbms() == dbms::sqlite)
        impl_ = std::make_unique<sqlite::transaction>(static_cast<sqlite::connection&>(conn.backend()));
    else
        impl_ = std::make_unique<dummy_transaction>();
}

// Destroys the backend, whose own destructor rolls back a SQLite transaction left open.
transaction::~transaction() = default;

int transaction::start()
{
    return impl_->start();
}

int transaction::commit()
{
    return impl_->commit();
}

int transaction::rollback()
{
    return impl_->rollback();
}

} // namespace db
