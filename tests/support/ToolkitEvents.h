#pragma once

// Toolkit events as the window hands them to its controls, for tests that drive a control
// directly (no X server in between) or replay one event on the event thread.

#include "toolkit/system_event.h"

#include <cstdint>

namespace tqtest
{

// A pointer event at (x, y) in the receiver's coordinates; `wheel` is the wheel's delta.
inline lyr::event MouseEvent(lyr::mouse_event_type type, int x, int y, int wheel = 0)
{
    lyr::event e{};
    e.type = lyr::event_type::mouse;
    e.mouse_event = {type, x, y, wheel};
    return e;
}

// A key event carrying the X key code in its first byte, as the window reports a key that
// is not text (arrows, Escape, Return, ...).
inline lyr::event KeyEvent(int keycode, lyr::keyboard_event_type type = lyr::keyboard_event_type::down)
{
    lyr::event e{};
    e.type = lyr::event_type::keyboard;
    e.keyboard_event.type = type;
    e.keyboard_event.key[0] = static_cast<char>(keycode);
    return e;
}

} // namespace tqtest
