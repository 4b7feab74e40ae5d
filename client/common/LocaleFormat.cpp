/*
 * Fills the placeholders of a locale text in one pass from left to right, checking each against
 * the kind of the next value. The first mismatch sets the reason, which ends the pass; the
 * half-built result is then dropped for the original text. Either way CutUtf8 applies the byte
 * limit last.
 */
#include "client/common/LocaleFormat.h"

#include <spdlog/spdlog.h>

#include <vector>

namespace Client
{

std::string CutUtf8(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    std::size_t end = limit;
    // Back over continuation bytes (10xxxxxx) to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    // With "aé" (3 bytes) and limit 2, the end moves from the second byte of é back to 1, leaving
    // "a".
    return std::string(text.substr(0, end));
}

std::string FormatLocaleText(std::string_view text, std::initializer_list<LocaleArgument> args, std::size_t limit,
                             std::string* error)
{
    const std::vector<LocaleArgument> values(args);
    std::string out;
    std::string why;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size() && why.empty(); ++i)
    {
        if (text[i] != '%')
        {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size())
        {
            why = "a '%' ends the text";
            break;
        }
        // The check above keeps this read in range; this increment and the loop's own step past
        // both characters.
        const char conversion = text[++i];
        if (conversion == '%')
        {
            out += '%';
            continue;
        }
        if (conversion != 's' && conversion != 'u' && conversion != 'd')
        {
            why = std::string("unknown placeholder %") + conversion;
            break;
        }
        // Tested before a value is taken; a %% has already continued and uses up none.
        if (next == values.size())
        {
            why = "more placeholders than the " + std::to_string(values.size()) + " values";
            break;
        }
        const LocaleArgument& value = values[next++];
        if (conversion == 's')
        {
            if (const auto* s = std::get_if<std::string_view>(&value))
                out += *s;
            else
                why = "%s for a number";
        }
        else if (const auto* n = std::get_if<std::int64_t>(&value))
        {
            out += std::to_string(*n);
        }
        else
        {
            why = std::string("%") + conversion + " for a text";
        }
    }
    // Values left over are a mismatch too; an earlier reason is kept, not overwritten.
    if (why.empty() && next != values.size())
        why = std::to_string(values.size()) + " values for " + std::to_string(next) + " placeholders";

    if (why.empty())
        return CutUtf8(out, limit);
    if (auto log = spdlog::get("Error"))
        log->error("Locale text \"{0}\" shown as it stands: {1}", text, why);
    if (error != nullptr)
        *error = why;
    // A %% stays doubled here, since the text goes out as written.
    return CutUtf8(text, limit);
}

} // namespace Client
