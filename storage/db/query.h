#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace db
{

class connection;

// One prepared statement on a connection. Parameters and result columns are numbered
// from 0. Used by the thread that owns the connection.
class i_query
{
public:
    virtual int prepare(std::string_view sql) = 0;
    virtual int set(unsigned index, int value) = 0;
    virtual int set(unsigned index, int64_t value) = 0;
    virtual int set(unsigned index, double value) = 0;
    virtual int set(unsigned index, std::string_view value) = 0;
    virtual int set_null(unsigned index) = 0;
    // True only when a result row is ready; done, busy and errors all read as false
    // (`get_step_result` tells them apart).
    virtual bool step() = 0;
    virtual int reset() = 0;
    virtual int get_int32(unsigned column) = 0;
    virtual int64_t get_int64(unsigned column) = 0;
    virtual double get_double(unsigned column) = 0;
    virtual std::string get_string(unsigned column) = 0;
    virtual bool get_null(unsigned column) = 0;
    virtual void close() = 0;
    // Result code of the latest `step` (100 row, 101 done, anything else a failure);
    // lets a writer check that its statement really ran.
    virtual int get_step_result() const = 0;
    virtual ~i_query() = default;

    // Keeps a text literal from silently binding as the int overload.
    int set(unsigned index, const char* value) { return set(index, std::string_view(value)); }
    int set(unsigned index, const std::string& value) { return set(index, std::string_view(value)); }
};

// Front over the backend matching the connection's dbms.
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
    std::unique_ptr<i_query> impl_;
};

} // namespace db
