#pragma once

// The one kind of box the account dialogs show after a refused entry or a failed request:
// a locale text, the error caption, the alert icon and a single OK button. The dialog stays
// open with the entries as typed; `after` usually gives the focus back to the input at fault.
// UI thread only.

#include "toolkit/message.h"

#include <functional>
#include <string_view>

namespace Client
{

// Shows `text` (a locale text) with the caption ("message", "title_error"); `after` runs once
// when the box closes, whichever way it closed.
void ShowError(lyr::message& box, std::string_view text, std::function<void()> after);

} // namespace Client
