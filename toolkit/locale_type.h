#pragma once

#include <string_view>

namespace lyr
{

// Languages by their number in the toolkit's language table; the program uses three.
enum class locale_type : int
{
    eng = 40, // English
    kaz = 81, // Kazakh
    rus = 135, // Russian
};

// The language's three-letter code ("eng", "kaz", "rus"); empty for a number the table lacks.
std::string_view str(locale_type type);

} // namespace lyr
