#pragma once

// Rows kept in ascending order of a key, equal keys in the order the rows took their places:
// the member list's rule for its members' `order`. Any thread; the caller guards the rows.

#include <algorithm>
#include <iterator>
#include <utility>

namespace Client
{

// Puts `row` into `rows` at its place by `keyOf(row)`. `current` is the row it replaces, or
// rows.end() for a newcomer. The place is found by a binary search and made by the container's
// insert, so with a deque a row going to either end moves no other row, and the cost of
// placing one does not grow with how far it moves.
//
// A newcomer, or a row moving up, goes behind the rows of its key (they were there first); a
// row moving down goes ahead of them, as it passes nobody of its key. A row keeping its key
// keeps its place.
template <class Rows, class KeyOf>
void PlaceInOrder(Rows& rows, typename Rows::iterator current, typename Rows::value_type row, const KeyOf& keyOf)
{
    const auto key = keyOf(row);
    if (current != rows.end() && keyOf(*current) == key)
    {
        *current = std::move(row);
        return;
    }
    bool behindEquals = true;
    if (current != rows.end())
    {
        behindEquals = key < keyOf(*current);
        rows.erase(current);
    }
    using Row = typename Rows::value_type;
    const auto at = behindEquals
                        ? std::upper_bound(rows.begin(), rows.end(), key,
                                           [&](const auto& k, const Row& r) { return k < keyOf(r); })
                        : std::lower_bound(rows.begin(), rows.end(), key,
                                           [&](const Row& r, const auto& k) { return keyOf(r) < k; });
    rows.insert(at, std::move(row));
}

} // namespace Client
