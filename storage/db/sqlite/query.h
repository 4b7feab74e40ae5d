/*
 * Declares the SQLite side of the query front, holding a compiled statement between calls. The
 * object owns that statement and frees it on close, on the next prepare or on destruction, which
 * is why copying is disabled.
 */
#pragma once

#include "storage/db/query.h"

struct sqlite3_stmt;

namespace db::sqlite
{

class connection;

// One prepared SQLite statement; used by the connection's thread.
class query final : public i_query
{
public:
    explicit query(connection& conn);
    ~query() override;
    query(const query&) = delete;
    query& operator=(const query&) = delete;

    using i_query::set;
    int prepare(std::string_view sql) override;
    int set(unsigned index, int value) override;
    int set(unsigned index, int64_t value) override;
    int set(unsigned index, double value) override;
    int set(unsigned index, std::string_view value) override;
    int set_null(unsigned index) override;
    bool step() override;
    int reset() override;
    int get_int32(unsigned column) override;
    int64_t get_int64(unsigned column) override;
    double get_double(unsigned column) override;
    std::string get_string(unsigned column) override;
    bool get_null(unsigned column) override;
    void close() override;
    int get_step_result() const override;

private:
    // Not owned; prepare takes the database handle from it.
    connection& connection_;
    sqlite3_stmt* stmt_ = nullptr;
    // Written by step and zeroed by prepare; reset and close leave it alone.
    int step_result_ = 0;
};

} // namespace db::sqlite
