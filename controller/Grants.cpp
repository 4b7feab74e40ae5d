#include "controller/Grants.h"

namespace License
{

namespace
{

// One row per flag: which bit of the mask it stands for.
struct Row
{
    bool Grants::*flag;
    unsigned bit;
};

constexpr Row kRows[] = {
    {&Grants::bit0, 0},
    {&Grants::bit2, 2},
    {&Grants::bit3, 3},
    {&Grants::bit10, 10},
    {&Grants::bit11, 11},
    {&Grants::bit12, 12},
    {&Grants::conference_creating, 17},
    {&Grants::tcp_media, 30},
    {&Grants::used_consolidator, 31},
};

} // namespace

Grants Parse(uint32_t mask)
{
    Grants grants;
    for (const Row& row : kRows)
        grants.*row.flag = ((mask >> row.bit) & 1u) != 0;
    return grants;
}

uint32_t Serialize(Grants grants)
{
    uint32_t mask = 0;
    for (const Row& row : kRows)
        if (grants.*row.flag)
            mask |= 1u << row.bit;
    return mask;
}

} // namespace License
