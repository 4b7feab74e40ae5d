#pragma once

// The look of the settings window's device error texts: the default theme with the text in
// red (CD0F14) and its font at size 26, so a missing or failing device stands out from the
// section's labels. UI thread.

#include "toolkit/theme.h"

#include <memory>

namespace Client
{

std::shared_ptr<lyr::i_theme> MakeErrorTextTheme();

} // namespace Client
