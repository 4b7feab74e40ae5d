// The member list's ordering rule on rows that count what placing them costs: every read of a
// row's key (a comparison's half) and every move of a row. A thousand members arriving in
// descending order, each going to the top, must cost what they cost in ascending order, each
// going to the bottom: a few steps per member, growing with the logarithm of the list at most.

#include "client/contacts/OrderedRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace
{

struct Work
{
    std::size_t reads = 0;
    std::size_t moves = 0;
};

Work g_work;

// A row that counts its moves; it cannot be copied, as the member rows cannot.
struct Row
{
    Row(uint32_t o, int i) : order(o), id(i) {}
    Row(Row&& other) noexcept : order(other.order), id(other.id) { ++g_work.moves; }
    Row& operator=(Row&& other) noexcept
    {
        order = other.order;
        id = other.id;
        ++g_work.moves;
        return *this;
    }
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

    uint32_t order;
    int id;
};

using Rows = std::deque<Row>;

uint32_t KeyOf(const Row& r)
{
    ++g_work.reads;
    return r.order;
}

// Sets `id`'s row to `order`, adding it when it is new, as the member model does.
void Put(Rows& rows, int id, uint32_t order)
{
    auto it = rows.begin();
    while (it != rows.end() && it->id != id)
        ++it;
    Client::PlaceInOrder(rows, it, Row(order, id), KeyOf);
}

// The rows' ids in order; the ids of equal orders must come in the order the test expects.
std::vector<int> Ids(const Rows& rows)
{
    std::vector<int> ids;
    for (const Row& r : rows)
        ids.push_back(r.id);
    return ids;
}

constexpr int kMembers = 1000;

struct Case
{
    std::string name;
    // Fills the rows; returns the ids in the order the rows must end in.
    std::function<std::vector<int>(Rows&)> fill;
    // Changes made (placements), for the work per change.
    int changes;
};

} // namespace

TEST(OrderedRowsTest, EachPlacementCostsAFewStepsWhereverTheRowGoes)
{
    const std::vector<Case> cases = {
        {"ascending: each newcomer goes to the bottom",
         [](Rows& rows) {
             std::vector<int> ids;
             for (int i = 0; i < kMembers; ++i)
             {
                 Put(rows, i, static_cast<uint32_t>(i + 1));
                 ids.push_back(i);
             }
             return ids;
         },
         kMembers},
        {"descending: each newcomer goes to the top",
         [](Rows& rows) {
             std::vector<int> ids;
             for (int i = 0; i < kMembers; ++i)
             {
                 Put(rows, i, static_cast<uint32_t>(kMembers - i));
                 ids.insert(ids.begin(), i);
             }
             return ids;
         },
         kMembers},
        {"alternating: newcomers to the top and the bottom in turns",
         [](Rows& rows) {
             std::deque<int> ids;
             for (int i = 0; i < kMembers; ++i)
             {
                 const bool top = i % 2 == 1;
                 Put(rows, i, static_cast<uint32_t>(top ? kMembers - i : kMembers + i));
                 if (top)
                     ids.push_front(i);
                 else
                     ids.push_back(i);
             }
             return std::vector<int>(ids.begin(), ids.end());
         },
         kMembers},
        {"equal orders: each newcomer goes behind those of its order",
         [](Rows& rows) {
             std::vector<int> ids;
             for (int i = 0; i < kMembers; ++i)
             {
                 Put(rows, i, 7);
                 ids.push_back(i);
             }
             return ids;
         },
         kMembers},
        {"moving down: each member in turn from the top to the bottom",
         [](Rows& rows) {
             for (int i = 0; i < kMembers; ++i)
                 Put(rows, i, static_cast<uint32_t>(i + 1));
             std::vector<int> ids;
             for (int i = 0; i < kMembers; ++i)
             {
                 Put(rows, i, static_cast<uint32_t>(2 * kMembers + i));
                 ids.push_back(i);
             }
             return ids;
         },
         2 * kMembers},
    };
    // A binary search reads about log2(n) keys, and a row going to either end of a deque moves
    // itself alone (into the call and into its place); twice that, and a little more, is room.
    const double budget = 2 * std::ceil(std::log2(kMembers)) + 8;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rows rows;
        g_work = {};
        const std::vector<int> expected = c.fill(rows);
        const Work work = g_work;
        EXPECT_EQ(Ids(rows), expected);
        const double perChange = static_cast<double>(work.reads + work.moves) / c.changes;
        EXPECT_LE(perChange, budget) << work.reads << " key reads and " << work.moves << " moves for " << c.changes
                                     << " changes";
    }
}

TEST(OrderedRowsTest, EqualOrdersKeepTheirArrivalOrderAsMembersMove)
{
    // Each step sets one member's order; then the ids must stand so.
    struct Step
    {
        const char* what;
        int id;
        uint32_t order;
        std::vector<int> ids;
    };
    const std::vector<Step> steps = {
        {"a first member", 1, 2, {1}},
        {"a newcomer goes behind those of its order", 2, 2, {1, 2}},
        {"a newcomer of a lower order goes ahead", 3, 1, {3, 1, 2}},
        {"a newcomer of a higher order goes behind", 4, 3, {3, 1, 2, 4}},
        {"moving down goes ahead of its new equals, passing none of them", 3, 2, {3, 1, 2, 4}},
        {"moving up goes behind its new equals, who were there first", 4, 2, {3, 1, 2, 4}},
        {"an unchanged order keeps its place", 1, 2, {3, 1, 2, 4}},
        {"moving to the top", 2, 0, {2, 3, 1, 4}},
        {"moving to the bottom", 2, 9, {3, 1, 4, 2}},
    };
    Rows rows;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        Put(rows, step.id, step.order);
        EXPECT_EQ(Ids(rows), step.ids);
    }
}
