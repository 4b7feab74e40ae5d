#pragma once

// Codec numbers as the signalling records and the codec facades carry them.
// Header-only so the protocol library can use them without linking the codecs.

#include <cstdint>

namespace Video
{
enum class CodecType : int32_t
{
    None = 0,
    VP8 = 1,
};
} // namespace Video

namespace Audio
{
enum class CodecType : int32_t
{
    None = 0,
    Opus = 1,
};
} // namespace Audio
