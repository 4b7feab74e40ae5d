#pragma once

#include "storage/db/transaction.h"

namespace db::sqlite
{

class connection;

// BEGIN/COMMIT/ROLLBACK on one SQLite connection; used by the connection's thread.
class transaction final : public i_transaction
{
public:
    explicit transaction(connection& conn);
    ~transaction() override;
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;

    int start() override;
    int commit() override;
    int rollback() override;

private:
    int Exec(const char* sql);

    connection& connection_;
    bool open_ = false;
};

} // namespace db::sqlite
