#pragma once

#include "toolkit/system_event.h"

namespace Client
{

// The style every dialog of the application opens with: moved by dragging, close button,
// caption text, border lines on all four sides.
inline constexpr auto kDialogStyle = static_cast<lyr::window_style>(0x78406);

} // namespace Client
