#pragma once

// What a conference is called to the user: its name, or, for a call's conference, which the
// server gives no name, the language's "Temporary conference". Never its tag: a call's tag is
// ten random letters that mean nothing to anyone. The name itself stays as the server gave it
// wherever it is stored or sent.
//
// UI thread (reads the current locale).

#include <string>
#include <string_view>

namespace Client
{

std::string ConferenceTitle(std::string_view name);

} // namespace Client
