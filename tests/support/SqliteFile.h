#pragma once

// Raw access to an SQLite file for tests that check what a store really wrote, beside
// the code under test. Header-only, so only programs that include it need SQLite.

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tqtest
{

class SqliteFile
{
public:
    static constexpr const char* kNull = "<null>";

    // Opens an existing file (or creates it when `create` is set).
    explicit SqliteFile(const std::string& path, bool create = false)
    {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK)
        {
            const std::string error = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open " + path + ": " + error);
        }
        sqlite3_busy_timeout(db_, 5000);
    }
    ~SqliteFile() { sqlite3_close(db_); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Runs one or more statements; returns SQLite's error text, empty on success.
    std::string Exec(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
            return {};
        std::string text = error ? error : "error";
        sqlite3_free(error);
        return text;
    }

    // Every row of one statement, each column as text (kNull for NULL). Throws when
    // the statement does not compile or fails.
    std::vector<std::vector<std::string>> Rows(const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot prepare " + sql + ": " + sqlite3_errmsg(db_));
        std::vector<std::vector<std::string>> rows;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            {
                if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
                    row.emplace_back(kNull);
                else
                    row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                     static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error("cannot run " + sql + ": " + sqlite3_errmsg(db_));
        return rows;
    }

    // The first column of the first row, kNull when there is no row.
    std::string Scalar(const std::string& sql)
    {
        const auto rows = Rows(sql);
        if (rows.empty() || rows[0].empty())
            return kNull;
        return rows[0][0];
    }

    // The column names of a table, in table order.
    std::vector<std::string> Columns(const std::string& table)
    {
        std::vector<std::string> names;
        for (const auto& row : Rows("select name from pragma_table_info('" + table + "') order by cid"))
            names.push_back(row[0]);
        return names;
    }

    sqlite3* handle() { return db_; }

private:
    sqlite3* db_ = nullptr;
};

} // namespace tqtest
