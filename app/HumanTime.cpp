/*
 * Turns second counts and time stamps into display text. For a time stamp, both it and "now" are
 * broken into local calendar fields; the clock is built first, and then as much of the date as the
 * distance from today calls for is put in front. Month names and the word for yesterday are looked
 * up in the locale under "date_time".
 */
#include "app/HumanTime.h"

#include "toolkit/locale.h"

#include <time.h>

#include <cstdio>

namespace Common
{

namespace
{

std::string two_digits(long long value)
{
    char buffer[32];
    // The width pads but never cuts: 5 gives "05" and 100 gives "100".
    std::snprintf(buffer, sizeof(buffer), "%02lld", value);
    return buffer;
}

const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};

} // namespace

std::string toHumanDuration(std::int64_t seconds)
{
    const long long s = seconds;
    if (s < 60)
        return "00:00:" + two_digits(s);
    if (s < 3600)
        return "00:" + two_digits(s / 60) + ":" + two_digits(s % 60);
    // For 3725 seconds: 3725 / 3600 is 1, the remaining 125 / 60 is 2, and 5 are left, giving
    // "01:02:05".
    return two_digits(s / 3600) + ":" + two_digits((s % 3600) / 60) + ":" + two_digits(s % 60);
}

std::string toHumanTime(std::int64_t time, const std::shared_ptr<lyr::i_locale>& locale)
{
    return toHumanTime(time, locale, static_cast<std::int64_t>(::time(nullptr)));
}

std::string toHumanTime(std::int64_t time, const std::shared_ptr<lyr::i_locale>& locale, std::int64_t now)
{
    const time_t t_value = static_cast<time_t>(time);
    const time_t now_value = static_cast<time_t>(now);
    tm t{};
    tm today{};
    localtime_r(&t_value, &t);
    localtime_r(&now_value, &today);

    // Without a locale the 24-hour, day-first form is used.
    const bool english = locale && locale->get_name().find("en") != std::string::npos;

    std::string clock;
    if (english)
    {
        // Hours 0 and 12 both show as 12, told apart by the suffix: 0 is "12 a.m.", 12 is "12
        // p.m." and 13 is "01 p.m.", with minutes and seconds between.
        const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
        clock = two_digits(hour12) + ":" + two_digits(t.tm_min) + ":" + two_digits(t.tm_sec) +
                (t.tm_hour < 12 ? " a.m." : " p.m.");
    }
    else
    {
        clock = two_digits(t.tm_hour) + ":" + two_digits(t.tm_min) + ":" + two_digits(t.tm_sec);
    }

    // The year is compared too, so the same day and month of another year does not pass for today.
    const bool same_month = t.tm_mon == today.tm_mon && t.tm_year == today.tm_year;
    if (same_month && t.tm_mday == today.tm_mday)
        return clock;

    // Static because the lambda returns a reference, which must stay valid after the call when
    // there is no locale.
    static const std::string kEmpty;
    const auto text = [&](const char* key) -> const std::string& {
        return locale ? locale->get("date_time", key) : kEmpty;
    };

    // Day numbers are compared within one month only, so on 1 March the last day of February is
    // written as a date.
    if (same_month && t.tm_mday + 1 == today.tm_mday)
        return text("yesterday") + " " + clock;

    const std::string day = std::to_string(t.tm_mday);
    const std::string& month = text(kMonths[t.tm_mon]);
    const bool other_year = t.tm_year != today.tm_year;
    // tm_year counts from 1900, so 124 means 2024.
    const std::string year = std::to_string(t.tm_year + 1900);
    if (english)
        return month + " " + day + (other_year ? ", " + year : "") + ", " + clock;
    return day + " " + month + (other_year ? " " + year : "") + ", " + clock;
}

} // namespace Common
