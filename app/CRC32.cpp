/*
 * Continues a CRC-32 over one block through zlib.
 */
#include "app/CRC32.h"

#include <zlib.h>

namespace Common
{

std::uint32_t crc32(std::uint32_t seed, const void* data, std::uint32_t length)
{
    // zlib returns 0 for a null buffer, which would lose the seed.
    if (data == nullptr || length == 0)
        return seed;
    return static_cast<std::uint32_t>(::crc32(seed, static_cast<const Bytef*>(data), length));
}

} // namespace Common
