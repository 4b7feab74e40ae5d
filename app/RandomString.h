#pragma once

#include <cstdint>
#include <string>

namespace Common
{

// `length` letters drawn uniformly from "aceimnorstuvwxz". Conference tags are built from it
// and must not be guessable, so the letters come from the operating system's CSPRNG.
// Thread-safe.
std::string RandomString(std::uint64_t length);

} // namespace Common
