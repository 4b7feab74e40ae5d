#pragma once

#include "storage/db/query.h"

namespace db
{

// A statement on the dummy connection: it never prepares, never yields a row and
// reads zeros. Any thread; it has no state.
class dummy_query final : public i_query
{
public:
    using i_query::set;
    int prepare(std::string_view) override { return 1; }
    int set(unsigned, int) override { return 1; }
    int set(unsigned, int64_t) override { return 1; }
    int set(unsigned, double) override { return 1; }
    int set(unsigned, std::string_view) override { return 1; }
    int set_null(unsigned) override { return 1; }
    bool step() override { return false; }
    int reset() override { return 1; }
    int get_int32(unsigned) override { return 0; }
    int64_t get_int64(unsigned) override { return 0; }
    double get_double(unsigned) override { return 0.0; }
    std::string get_string(unsigned) override { return {}; }
    bool get_null(unsigned) override { return false; }
    void close() override {}
    int get_step_result() const override { return 1; }
};

} // namespace db
