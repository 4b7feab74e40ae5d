#pragma once

#include "storage/db/connection.h"

struct sqlite3;

namespace db::sqlite
{

// An SQLite database handle, open from construction to destruction. Used by one thread
// at a time; SQLite's file locks with a 5 s busy timeout arbitrate between the
// connections of different threads and processes. The wait is long enough for another
// writer's transaction on a starved machine (a contact list's write can hold the file for
// seconds there); a change that gave up sooner would be lost.
class connection final : public i_connection
{
public:
    explicit connection(std::string_view path);
    ~connection() override;
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    bool is_ok() const override;
    int get_result() const override;
    const char* get_error_message() override;
    dbms get_dbms() override;

    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
    int result_ = 0;
};

} // namespace db::sqlite
