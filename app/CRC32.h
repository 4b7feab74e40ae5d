#pragma once

#include <cstdint>

namespace Common
{

// The standard reflected CRC-32 (IEEE 802.3, the one zlib computes). Continuing from the
// CRC of block A over block B gives the CRC of A followed by B; every caller starts from 0.
// A zero length or a null pointer returns `seed` unchanged. Re-entrant, any thread.
std::uint32_t crc32(std::uint32_t seed, const void* data, std::uint32_t length);

} // namespace Common
