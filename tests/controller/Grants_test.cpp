#include "controller/Grants.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

// The nine flags with their masks, as the server's grants word carries them.
struct FlagBit
{
    bool License::Grants::*flag;
    uint32_t mask;
    const char* name;
};

constexpr FlagBit kFlags[] = {
    {&License::Grants::bit0, 0x00000001u, "bit0"},
    {&License::Grants::bit2, 0x00000004u, "bit2"},
    {&License::Grants::bit3, 0x00000008u, "bit3"},
    {&License::Grants::bit10, 0x00000400u, "bit10"},
    {&License::Grants::bit11, 0x00000800u, "bit11"},
    {&License::Grants::bit12, 0x00001000u, "bit12"},
    {&License::Grants::conference_creating, 0x00020000u, "conference_creating"},
    {&License::Grants::tcp_media, 0x40000000u, "tcp_media"},
    {&License::Grants::used_consolidator, 0x80000000u, "used_consolidator"},
};

constexpr uint32_t kKnownBits = 0xC0021C0Du;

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
        const uint32_t mask = f.mask;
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
                mask |= kFlags[i].mask;
            }
        }
        ASSERT_EQ(License::Serialize(g), mask) << combo;
        ASSERT_EQ(License::Parse(mask | ~kKnownBits), g) << combo;
    }
}

} // namespace
