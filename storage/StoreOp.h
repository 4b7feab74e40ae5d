#pragma once

// One store operation's connection to the account's file, shared by the store's sources.
// Private to storage/: not part of the store's interface.

#include "storage/Storage.h"
#include "storage/db/connection.h"
#include "storage/db/query.h"
#include "storage/db/transaction.h"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Storage::detail
{

// Logs one failure of a store operation on "Error".
void LogError(std::string_view method, std::string_view what);

// One operation's connection to the account's file. It keeps the statements it has
// prepared, keyed by their text, so that a list of thousands of records compiles only
// the few distinct statements it needs; and it logs each failure with SQLite's own
// text. Lives on the stack of one store operation, on that operation's thread.
class Op
{
public:
    enum class Result
    {
        Done,
        Rejected, // a constraint of the table refused this record
        Failed,
    };

    Op(const std::string& path, std::string_view method) : conn_(db::dbms::sqlite, path), method_(method) {}
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;

    db::connection& conn() { return conn_; }
    const std::string& last_error() const { return last_error_; }

    bool Open()
    {
        if (conn_.is_ok())
            return true;
        return Fail("open the database");
    }

    bool Begin()
    {
        tr_.emplace(conn_);
        if (tr_->start() == SQLITE_OK)
            return true;
        Fail("start a transaction");
        tr_.reset();
        return false;
    }

    bool Commit()
    {
        if (tr_->commit() == SQLITE_OK)
            return true;
        Fail("commit");
        tr_->rollback();
        return false;
    }

    void Rollback()
    {
        if (tr_)
            tr_->rollback();
    }

    // A statement ready for binding: compiled once per text, reset on every fetch.
    db::query* Prepare(std::string_view sql)
    {
        auto it = queries_.find(sql);
        if (it != queries_.end())
        {
            it->second->reset();
            return it->second.get();
        }
        auto q = std::make_unique<db::query>(conn_);
        if (q->prepare(sql) != SQLITE_OK)
        {
            Fail("prepare \"" + std::string(sql) + "\"");
            return nullptr;
        }
        return queries_.emplace(std::string(sql), std::move(q)).first->second.get();
    }

    bool Bind(db::query& q, const SQLValues& values, unsigned first = 0)
    {
        unsigned index = first;
        for (const auto& v : values)
        {
            int rc;
            if (std::holds_alternative<int64_t>(v))
                rc = q.set(index, std::get<int64_t>(v));
            else if (std::holds_alternative<std::string>(v))
                rc = q.set(index, std::string_view(std::get<std::string>(v)));
            else
                rc = q.set_null(index);
            if (rc != SQLITE_OK)
                return Fail("bind a value");
            ++index;
        }
        return true;
    }

    // Runs a statement that yields no rows and resets it. A refusal by a table
    // constraint is a result of its own only where the caller can drop the one record
    // (`may_refuse`); otherwise it is a failure like any other.
    Result Run(db::query& q, std::string_view what, bool may_refuse = false)
    {
        q.step();
        const int rc = q.get_step_result();
        if (rc == SQLITE_DONE || rc == SQLITE_ROW)
        {
            q.reset();
            return Result::Done;
        }
        last_error_ = conn_.get_error_message();
        q.reset();
        if (may_refuse && (rc & 0xff) == SQLITE_CONSTRAINT)
            return Result::Rejected;
        LogError(method_, "cannot " + std::string(what) + " (" + last_error_ + ")");
        return Result::Failed;
    }

    // Runs a statement that yields no rows; true when it ran.
    bool Exec(std::string_view sql, const SQLValues& values, std::string_view what)
    {
        db::query* q = Prepare(sql);
        return q != nullptr && Bind(*q, values) && Run(*q, what) == Result::Done;
    }

    // Runs a statement that gives at most one row: `found` tells whether it did, and
    // the row stays readable until the next fetch. False (logged) when it failed.
    bool Lookup(db::query& q, bool& found, std::string_view what)
    {
        found = q.step();
        if (found || q.get_step_result() == SQLITE_DONE)
            return true;
        return Fail(what);
    }

    // After the last step() of a row loop: true when the rows ended normally.
    bool RowsDone(db::query& q, std::string_view what)
    {
        if (q.get_step_result() == SQLITE_DONE)
            return true;
        return Fail(what);
    }

    bool Fail(std::string_view what)
    {
        last_error_ = conn_.get_error_message();
        LogError(method_, "cannot " + std::string(what) + " (" + last_error_ + ")");
        return false;
    }

private:
    // Destroyed in reverse order: statements, then the transaction, then the connection.
    db::connection conn_;
    std::string method_;
    std::optional<db::transaction> tr_;
    std::map<std::string, std::unique_ptr<db::query>, std::less<>> queries_;
    std::string last_error_;
};

} // namespace Storage::detail
