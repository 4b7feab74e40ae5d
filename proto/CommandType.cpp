#include "proto/CommandType.h"

#include <algorithm>

namespace Proto
{

namespace
{

constexpr size_t LongestName()
{
    size_t longest = 0;
    for (auto name : detail::kCommandNames)
        longest = std::max(longest, name.size());
    return longest;
}

constexpr size_t kLongestName = LongestName();

} // namespace

CommandType GetCommandType(std::string_view text)
{
    const auto open = text.find('"');
    if (open == std::string_view::npos || open + 1 >= text.size())
        return CommandType::Unknown;
    const auto close = text.find('"', open + 1);
    if (close == std::string_view::npos)
        return CommandType::Unknown;

    const auto token = text.substr(open + 1, close - open - 1);
    // A word longer than every name can't match; this also keeps the lowered copy on
    // the stack whatever the sender put between the quotes.
    if (token.empty() || token.size() > kLongestName)
        return CommandType::Unknown;

    char lowered[kLongestName];
    for (size_t i = 0; i < token.size(); ++i)
    {
        const char c = token[i];
        lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view word(lowered, token.size());

    for (int32_t i = 1; i <= kCommandCount; ++i)
    {
        if (detail::kCommandNames[static_cast<size_t>(i)] == word)
            return static_cast<CommandType>(i);
    }
    return CommandType::Unknown;
}

} // namespace Proto
