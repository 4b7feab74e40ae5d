#pragma once

// The language the user chose: [User] Locale, or the system's language when none is saved.
// The start, the settings window and the restart check read it through this one function, so
// a missing key means the same language everywhere and a settings window confirmed with
// nothing changed never finds a language to switch to. Any thread (the settings store's rule).

#include "toolkit/locale_type.h"

namespace Client
{

lyr::locale_type StoredLocale();

} // namespace Client
