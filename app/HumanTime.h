#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lyr
{
class i_locale;
}

namespace Common
{

// "hh:mm:ss" for a number of seconds; the hours take as many digits as they need.
std::string toHumanDuration(std::int64_t seconds);

// A time stamp (seconds since 1970 UTC) as the chat shows it, in the local time zone:
// the clock alone for today, "yesterday" and the clock for the day before in the same
// month, else the date (with the year when it is not this year) and the clock. Locales
// whose name contains "en" use the 12-hour clock and month-first dates. UI thread.
std::string toHumanTime(std::int64_t time, const std::shared_ptr<lyr::i_locale>& locale);
// The same against a given "now" (tests).
std::string toHumanTime(std::int64_t time, const std::shared_ptr<lyr::i_locale>& locale, std::int64_t now);

} // namespace Common
