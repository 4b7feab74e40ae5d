#pragma once

#include <memory>

namespace db
{

class connection;

// One transaction on a connection. Used by the thread that owns the connection.
class i_transaction
{
public:
    virtual int start() = 0;
    virtual int commit() = 0;
    virtual int rollback() = 0;
    virtual ~i_transaction() = default;
};

// Front over the backend matching the connection's dbms. Destroying it after `start`
// without `commit` or `rollback` rolls the work back.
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
    std::unique_ptr<i_transaction> impl_;
};

} // namespace db
