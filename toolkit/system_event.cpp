/*
 * Turns device event kinds and device types into fixed lower-case names. Both functions are plain
 * lookups with no shared state, and hand back a new string each time.
 */
#include "toolkit/system_event.h"

namespace lyr
{

std::string to_string(system_event_type type)
{
    // No default case, so a compiler can warn when a new enumerator gets no name here. A value
    // outside the enum, such as 0, falls through to the last return.
    switch (type)
    {
    case system_event_type::device_connected: return "device_connected";
    case system_event_type::device_disconnected: return "device_disconnected";
    case system_event_type::device_reordered: return "device_reordered";
    }
    return "undefined";
}

std::string to_string(device_type type)
{
    switch (type)
    {
    case device_type::usb: return "usb";
    case device_type::monitor: return "monitor";
    case device_type::camera: return "camera";
    case device_type::microphone: return "microphone";
    case device_type::speaker: return "speaker";
    case device_type::media: return "media";
    case device_type::storage: return "storage";
    case device_type::smartcard: return "smartcard";
    case device_type::network: return "network";
    case device_type::keyboard: return "keyboard";
    case device_type::mouse: return "mouse";
    case device_type::hid: return "hid";
    }
    return "undefined";
}

} // namespace lyr
