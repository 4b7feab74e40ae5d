#pragma once

#include <string>

namespace Storage
{

// A new random identifier: a version-4 UUID in its 36-character lower-case form
// (8-4-4-4-12). Message identifiers come from here; never fails, thread-safe.
std::string GUID();

} // namespace Storage
