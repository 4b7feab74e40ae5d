#pragma once

#include "storage/db/dbms.h"

#include <memory>
#include <string_view>

namespace db
{

// One open database. Used by one thread at a time; a transaction or query built on a
// connection must not outlive it.
class i_connection
{
public:
    virtual bool is_ok() const = 0;
    virtual int get_result() const = 0;
    virtual const char* get_error_message() = 0;
    virtual dbms get_dbms() = 0;
    virtual ~i_connection() = default;
};

// Front that picks its backend at construction and forwards every call to it, so that
// callers keep plain objects on the stack.
class connection final : public i_connection
{
public:
    // `path` must be followed by a NUL byte: it is handed on as a C file name.
    connection(dbms kind, std::string_view path);
    ~connection() override;
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    bool is_ok() const override;
    int get_result() const override;
    const char* get_error_message() override;
    dbms get_dbms() override;

    // The backend, for the transaction and query fronts built on this connection.
    i_connection& backend() { return *impl_; }

private:
    std::unique_ptr<i_connection> impl_;
};

} // namespace db
