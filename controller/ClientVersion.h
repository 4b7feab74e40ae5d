#pragma once

// The version this build of the client announces at logon and compares offered updates
// with: an update is installed only when it is newer.

#include <cstdint>

namespace Controller
{

inline constexpr uint32_t kClientVersion = 594;

} // namespace Controller
