#include "controller/Grants.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

// The nine flags with their bits, as the server numbers them.
struct FlagBit
{
    bool License::Grants::*flag;
    unsigned bit;
    const char* name;
};

constexpr FlagBit kFlags[] = {
    {&License::Grants::bit0, 0, "bit0"},
    {&License::Grants::bit2, 2, "bit2"},
    {&License::Grants::bit3, 3, "bit3"},
    {&License::Grants::bit10, 10, "bit10"},
    {&License::Grants::bit11, 11, "bit11"},
    {&License::Grants::bit12, 12, "bit12"},
    {&License::Grants::conference_creating, 17, "conference_creating"},
    {&License::Grants::tcp_media, 30, "tcp_media"},
    {&License::Grants::used_consolidator, 31, "used_consolidator"},
};

constexpr uint32_t kKnownBits = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 10) | (1u << 11) | (1u << 12) |
                                (1u << 17) | (1u << 30) | (1u << 31);

int CountSet(const License::Grants& g)
{
    int n = 0;
    for (const FlagBit& f : kFlags)
        n += (g.*f.flag) ? 1 : 0;
    return n;
}

// Each bit alone sets its flag alone, and the flag alone encodes to that bit: the top bit
// is read as a bit, never as a sign.
TEST(Grants, EachFlagStandsForItsBitAlone)
{
    for (const FlagBit& f : kFlags)
    {
        SCOPED_TRACE(f.name);
        const uint32_t mask = 1u << f.bit;
        const License::Grants decoded = License::Parse(mask);
        EXPECT_TRUE(decoded.*f.flag);
        EXPECT_EQ(CountSet(decoded), 1);

        License::Grants single;
        single.*f.flag = true;
        EXPECT_EQ(License::Serialize(single), mask);
        EXPECT_EQ(License::Parse(License::Serialize(single)), single);
    }
}

TEST(Grants, OtherBitsAreIgnoredBothWays)
{
    EXPECT_EQ(CountSet(License::Parse(0)), 0);
    EXPECT_EQ(License::Serialize(License::Grants{}), 0u);

    const License::Grants all = License::Parse(0xFFFFFFFFu);
    EXPECT_EQ(CountSet(all), 9);
    EXPECT_EQ(License::Serialize(all), kKnownBits);

    // Bits 4 to 9 and 13 to 16 name no flag.
    const uint32_t unknown = 0x3F0u | 0x1E000u;
    EXPECT_EQ(CountSet(License::Parse(unknown)), 0);
    EXPECT_EQ(License::Serialize(License::Parse(~kKnownBits)), 0u);
}

// Every combination of the nine flags survives the round trip, and any mask comes back
// with exactly its known bits.
TEST(Grants, RoundTripsEveryCombination)
{
    for (uint32_t combo = 0; combo < (1u << 9); ++combo)
    {
        License::Grants g;
        uint32_t mask = 0;
        for (unsigned i = 0; i < 9; ++i)
        {
            if (combo & (1u << i))
            {
                g.*kFlags[i].flag = true;
                mask |= 1u << kFlags[i].bit;
            }
        }
        ASSERT_EQ(License::Serialize(g), mask) << combo;
        ASSERT_EQ(License::Parse(mask | ~kKnownBits), g) << combo;
    }
}

} // namespace
