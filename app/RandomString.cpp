#include "app/RandomString.h"

#include <openssl/rand.h>

#include <array>
#include <random>
#include <string_view>

namespace Common
{

namespace
{

constexpr std::string_view kAlphabet = "aceimnorstuvwxz";
// Bytes at or above this are discarded so that each letter is equally likely.
constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();

void FillRandom(unsigned char* data, size_t size)
{
    if (RAND_bytes(data, static_cast<int>(size)) == 1)
        return;
    // The kernel's generator behind random_device is a CSPRNG too.
    std::random_device device;
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>(device());
}

} // namespace

std::string RandomString(std::uint64_t length)
{
    std::string out;
    out.reserve(length);
    std::array<unsigned char, 64> pool{};
    size_t used = pool.size();
    while (out.size() < length)
    {
        if (used == pool.size())
        {
            FillRandom(pool.data(), pool.size());
            used = 0;
        }
        const unsigned byte = pool[used++];
        if (byte >= kLimit)
            continue;
        out += kAlphabet[byte % kAlphabet.size()];
    }
    return out;
}

} // namespace Common
