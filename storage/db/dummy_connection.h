#pragma once

#include "storage/db/connection.h"

namespace db
{

// A connection to nothing: every answer is fixed and no file is touched.
// Any thread; it has no state.
class dummy_connection final : public i_connection
{
public:
    bool is_ok() const override { return false; }
    int get_result() const override { return 1; }
    const char* get_error_message() override { return ""; }
    dbms get_dbms() override { return dbms::dummy; }
};

} // namespace db
