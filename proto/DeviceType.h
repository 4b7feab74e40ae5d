#pragma once

// The kind of a media device or stream, as the media negotiation commands, the
// controller's device records, the devices and the renderers carry it.
//
// Threads: a plain value; any thread.

#include <cstdint>

namespace Proto
{

// Written as a decimal number; values the server sends beyond these are carried unchanged.
enum class DeviceType : int32_t
{
    Undefined = 0, // names no device (a default-constructed command)
    Camera = 1,
    Demonstration = 2, // screen capture
    Avatar = 3,        // a member shown without video
    Microphone = 4,
    VideoRenderer = 5,
    AudioRenderer = 6, // loudspeaker
};

} // namespace Proto
