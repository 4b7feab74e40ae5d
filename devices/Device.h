#pragma once

// The record that names one local device (camera, screen, microphone, loudspeaker), the
// picture sizes a camera offers, the device lists and the choice of size and format, and
// the notification through which devices and sessions report conditions to their owner.
//
// Threads: the listing and choice functions run synchronously on the caller's thread (the
// UI thread); the microphone listing keeps no process-wide state, but one listing at a
// time is what the client does anyway.

#include "media/ColorSpace.h"
#include "proto/DeviceType.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Video
{

// One picture size of a camera with the frame formats offered at it: no duplicates,
// ascending numeric order (MJPG before YUYV). Possibly empty: a size offered only in
// formats the client cannot name keeps its entry.
struct VideoFormat
{
    unsigned resolution = 0; // packed, height x 65536 + width
    std::vector<ColorSpace> color_spaces;

    bool operator==(const VideoFormat&) const = default;
};

} // namespace Video

namespace Client
{

struct Device
{
    Proto::DeviceType type = Proto::DeviceType::Undefined;
    std::string name;      // what the user sees
    std::string system_id; // what opens it: device path, sound-server source or sink name
    std::vector<Video::VideoFormat> formats; // cameras only

    // A device remembered in the settings by name or system id is found again in a fresh
    // list this way; an empty text matches nothing, not even an empty system id.
    bool operator==(std::string_view text) const
    {
        return !text.empty() && (text == name || text == system_id);
    }
};

// The numbers are fixed: the main window maps each to an event of its own.
enum class DeviceNotifyType : int32_t
{
    LoudspeakerError = 1,
    CameraError = 2,
    MicrophoneError = 3,
    DeviceEnded = 4,
    OutOfMemory = 5,
    Ignored = 6,
    Overload = 7,
    RendererTooSlow = 8,
    BackToNormal = 9,
    Reserved = 10,
    ResolutionChanged = 11,
    VoiceDetected = 12,
    SilenceDetected = 13,
};

// (device name, code, device type, device id, 0, empty text). Runs on the reporter's own
// thread; it must not block, and it copies the texts it keeps (they live for the call only).
using DeviceNotifyCallback = std::function<void(std::string_view, DeviceNotifyType, Proto::DeviceType, unsigned int,
                                                int, std::string_view)>;

// Appends the cameras and then, always last, the screen entry (type 2, the localised
// "device"/"screen_capturer" text, no system id).
void LoadCameras(std::vector<Device>& list);
// Appends the sound server's microphones; always true.
bool LoadMicrophones(std::vector<Device>& list);

// For a wanted picture height: the first size of that height wider than 4:3, else the last
// size of that height, else 0.
unsigned GetBestResolution(const std::vector<Video::VideoFormat>& formats, unsigned short height);
// The lowest-numbered format offered at that size; Unsupported when there is none.
Video::ColorSpace GetBestColorSpace(const std::vector<Video::VideoFormat>& formats, unsigned int resolution);

} // namespace Client
