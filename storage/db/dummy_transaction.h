#pragma once

#include "storage/db/transaction.h"

namespace db
{

// A transaction on the dummy connection; every call answers 1 (generic error).
// Any thread; it has no state.
class dummy_transaction final : public i_transaction
{
public:
    int start() override { return 1; }
    int commit() override { return 1; }
    int rollback() override { return 1; }
};

} // namespace db
