#include "client/settings/ConnectionEntries.h"

#include <vector>

namespace Client
{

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
    if (parts.size() < 3 || (parts[0] != "http:" && parts[0] != "https:") || !parts[1].empty() || parts[2].empty())
        return std::nullopt;
    return ServerUrl{parts[0] == "https:", std::string(parts[2])};
}

std::optional<std::int64_t> ParseSpeed(std::string_view text, std::int64_t largest)
{
    std::int64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > largest)
            return std::nullopt;
    }
    return value;
}

} // namespace Client
