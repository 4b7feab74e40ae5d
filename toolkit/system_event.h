#pragma once

// The events windows hand to their subscribers and controls, and the flag sets built with
// flags_map. Producers build an event on the stack and pass it by const reference.

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace lyr
{

enum class event_type : std::uint32_t
{
    system = 1,
    mouse = 2,
    keyboard = 4,
    internal = 8,
};

// The kinds together, as one subscription mask.
constexpr event_type mask_of(std::initializer_list<event_type> kinds)
{
    std::uint32_t bits = 0;
    for (const auto k : kinds)
        bits |= static_cast<std::uint32_t>(k);
    return static_cast<event_type>(bits);
}

enum class mouse_event_type : std::int32_t
{
    move = 0,
    enter = 1,
    leave = 2,
    right_down = 3,
    right_up = 4,
    left_down = 7,
    left_up = 8,
    left_double = 9,
    wheel = 10,
};

struct mouse_event
{
    mouse_event_type type;
    std::int32_t x;
    std::int32_t y;
    std::int32_t wheel_delta;
};

enum class keyboard_event_type : std::int32_t
{
    down = 0,
    up = 1,
    key = 2,
};

struct keyboard_event
{
    keyboard_event_type type;
    std::uint8_t modifier;
    char key[4];
    std::uint8_t key_size;
};

enum class internal_event_type : std::int32_t
{
    window_created = 0,
    set_focus = 1,
    remove_focus = 2,
    execute_focused = 3,
    size_changed = 4,
    position_changed = 5,
    window_expanded = 6,
    window_normalized = 7,
    window_minimized = 8,
    user_emitted = 9,
    window_mapped = 10, // a top-level window is on the screen (each time it is mapped)
};

struct internal_event
{
    internal_event_type type;
    std::int32_t x;
    std::int32_t y;
};

enum class system_event_type : std::int32_t
{
    device_connected = 1,
    device_disconnected = 2,
    device_reordered = 3,
};

enum class device_type : std::int32_t
{
    usb = 1,
    monitor = 2,
    camera = 3,
    microphone = 4,
    speaker = 5,
    media = 6,
    storage = 7,
    smartcard = 8,
    network = 9,
    keyboard = 10,
    mouse = 11,
    hid = 12,
};

struct system_event
{
    system_event_type type;
    device_type device;
};

struct event
{
    event_type type;
    union
    {
        ::lyr::system_event system_event;
        ::lyr::mouse_event mouse_event;
        ::lyr::keyboard_event keyboard_event;
        ::lyr::internal_event internal_event;
    };
};

using event_callback = std::function<void(const event&)>;

// "device_connected", ...; "undefined" for any other value.
std::string to_string(system_event_type type);
// "usb", "monitor", ...; "undefined" for any other value.
std::string to_string(device_type type);

enum window_style : std::uint32_t
{
    resizable = 0x1,
    moving = 0x2,
    close_button = 0x4,
    expand_button = 0x8,
    minimize_button = 0x10,
    pin_button = 0x20,
    switch_theme_button = 0x40,
    switch_lang_button = 0x80,
    title_showed = 0x400,
    topmost = 0x800,
    border_left = 0x8000,
    border_top = 0x10000,
    border_right = 0x20000,
    border_bottom = 0x40000,
    frame = 0x41F,
};

// ORs `count` further int arguments, each one flag, into a T; a count of 0 gives 0.
template <class T>
T flags_map(int count, ...)
{
    std::uint32_t result = 0;
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i)
        result |= static_cast<std::uint32_t>(va_arg(args, int));
    va_end(args);
    return static_cast<T>(result);
}

} // namespace lyr
