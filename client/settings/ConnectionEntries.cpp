/*
 * Turns typed connection entries into checked values, and answers nullopt for text that is
 * refused. No state is kept between calls.
 */
#include "client/settings/ConnectionEntries.h"

#include <vector>

namespace Client
{

namespace
{

// `lower` must already be in lower case; just the ASCII letters of `text` are folded, so the
// result does not depend on the locale.
bool SameWithoutCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

constexpr std::int64_t kHighestProxyPort = 65535;

} // namespace

std::optional<ServerUrl> ParseServerUrl(std::string_view text)
{
    // Split at every "/", keeping empty parts: "https:", "", "host:port", path pieces...
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t slash = text.find('/', start);
        if (slash == std::string_view::npos)
        {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    if (parts.size() < 3 || !parts[1].empty() || parts[2].empty())
        return std::nullopt;
    if (SameWithoutCase(parts[0], "https:"))
        return ServerUrl{true, std::string(parts[2])};
    if (SameWithoutCase(parts[0], "http:"))
        return ServerUrl{false, std::string(parts[2])};
    return std::nullopt;
}

std::optional<int> ParseProxyPort(std::string_view text, int type)
{
    // Grows no further once past every port, so a long run of digits cannot overflow.
    std::int64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            break;
        // The value stops at 655359 at most: "99999999" stays at 99999 and is refused below.
        if (value <= kHighestProxyPort)
            value = value * 10 + (c - '0');
    }
    // "8080abc" gives 8080, while "abc" gives 0, which passes only for type 0.
    if (value > kHighestProxyPort || (type != 0 && value < 1))
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<std::int64_t> ParseSpeed(std::string_view text, std::int64_t largest)
{
    std::int64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after every digit, so the next multiplication starts from `largest` at most;
        // with a limit of 1000, "10000" is refused at its fifth digit.
        if (value > largest)
            return std::nullopt;
    }
    return value;
}

} // namespace Client
