/*
 * Returns a copy of the name, or looks up the locale's text when empty.
 */
#include "client/common/ConferenceTitle.h"

#include "toolkit/locale_selector.h"

namespace Client
{

std::string ConferenceTitle(std::string_view name)
{
    if (name.empty())
        return lyr::locale("conference", "temp_conference");
    return std::string(name);
}

} // namespace Client
