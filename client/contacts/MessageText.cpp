#include "client/contacts/MessageText.h"

#include "app/HumanTime.h"
#include "app/JSONSymbolsScreener.h"
#include "toolkit/graphic.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace Client
{

namespace
{

constexpr std::string_view kTrimmed = " \t\r\n";

// The notice events the chat shows, each under the locale key of its own name.
constexpr std::array<std::string_view, 10> kPlainEvents = {
    "added_to_conference", "created_conference",        "invoice",         "call_start",      "missed_call",
    "subscriber_offline",  "subscriber_reject_call", "subscriber_answer_timeout", "you_reject_call", "subscriber_busy",
};

void AppendKey(std::string& out, std::string_view key)
{
    out += '"';
    out += key;
    out += "\":";
}

void AppendString(std::string& out, std::string_view key, std::string_view value)
{
    AppendKey(out, key);
    out += '"';
    out += Common::JSON::Screen(value);
    out += '"';
}

void AppendInteger(std::string& out, std::string_view key, std::int64_t value)
{
    AppendKey(out, key);
    out += std::to_string(value);
}

// The string value of `key`, or nothing when it is missing or not a string.
const std::string* StringAt(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return &it->get_ref<const std::string&>();
}

// A duration in whole seconds, when the value is a number from 0 to 2^63-1 (a fraction cut
// off). Anything else would make the conversion undefined, so it is refused.
std::optional<std::int64_t> Seconds(const nlohmann::json& value)
{
    if (value.is_number_unsigned())
    {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer())
    {
        const auto v = value.get<std::int64_t>();
        if (v < 0)
            return std::nullopt;
        return v;
    }
    if (value.is_number_float())
    {
        const double v = value.get<double>();
        // 2^63 is exactly representable; every double below it fits in an int64 once cut.
        if (!std::isfinite(v) || v < 0 || v >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

} // namespace

std::string TrimMessageText(std::string_view typed)
{
    const auto first = typed.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos)
        return {};
    const auto last = typed.find_last_not_of(kTrimmed);
    return std::string(typed.substr(first, last - first + 1));
}

std::string WriteSimpleMessageJSON(std::string_view typed)
{
    std::string out = "{";
    AppendString(out, "type", "simple");
    out += ',';
    AppendString(out, "message", TrimMessageText(typed));
    out += '}';
    return out;
}

std::string WriteReplyMessageJSON(const Proto::Message& replied, std::string_view typed)
{
    std::string quoted;
    ParseMessageJSON(replied.text, quoted);

    std::string out = "{";
    AppendString(out, "type", "reply");
    out += ',';
    AppendString(out, "guid", replied.guid);
    out += ',';
    AppendInteger(out, "author_id", replied.author_id);
    out += ',';
    AppendString(out, "author_name", replied.author_name);
    out += ',';
    AppendInteger(out, "dt", replied.dt);
    out += ',';
    AppendString(out, "reply_text", quoted);
    out += ',';
    AppendString(out, "message", TrimMessageText(typed));
    out += '}';
    return out;
}

void ParseMessageJSON(std::string_view stored, std::string& shown, std::string* author, std::string* quote)
{
    const auto asStored = [&] { shown.assign(stored); };

    const nlohmann::json value = nlohmann::json::parse(stored, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object())
        return asStored();

    const std::string* type = StringAt(value, "type");
    if (!type)
        return asStored();

    if (*type == "simple")
    {
        const std::string* message = StringAt(value, "message");
        if (!message)
            return asStored();
        shown = *message;
        return;
    }

    if (*type == "reply")
    {
        const std::string* message = StringAt(value, "message");
        if (!message)
            return asStored();
        shown = *message;
        if (author)
        {
            const std::string* name = StringAt(value, "author_name");
            if (!name)
                return asStored();
            *author = *name;
        }
        if (quote)
        {
            const std::string* text = StringAt(value, "reply_text");
            if (!text)
                return asStored();
            *quote = *text;
        }
        return;
    }

    if (*type == "system_notice")
    {
        const std::string* event = StringAt(value, "event");
        if (!event)
            return asStored();
        if (*event == "call_ended")
        {
            const auto duration = value.find("duration");
            if (duration == value.end())
                return asStored();
            const auto seconds = Seconds(*duration);
            if (!seconds)
                return asStored();
            shown = lyr::locale("content_panel", "call_ended");
            shown += ' ';
            shown += Common::toHumanDuration(*seconds);
            return;
        }
        for (const std::string_view known : kPlainEvents)
        {
            if (*event == known)
            {
                shown = lyr::locale("content_panel", known);
                return;
            }
        }
        return; // an event of a newer client: nothing to show for it
    }
    // Any other type: a kind of message this client does not know; nothing to show.
}

namespace
{

// A text longer than this is first judged by its starts (see WidthIfFits): more bytes than a
// line of a chat's width holds unless its characters take next to no room.
constexpr std::size_t kProbeBytes = 256;

// The start of the character that holds byte `at` of `text` (`at` itself at the end).
std::size_t CharStart(std::string_view text, std::size_t at)
{
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// The end of the character that starts at byte `at` of `text`.
std::size_t CharEnd(std::string_view text, std::size_t at)
{
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

// The width of `text` when it is at most `limit` pixels wide, else nothing. A text far longer
// than a line is judged by its starts first, each twice as long as the one before: the first
// that is too wide settles it, so a run of half a million characters costs about a line's
// measuring, not its whole length's.
template <class Measure>
std::optional<int> WidthIfFits(std::string_view text, int limit, const Measure& measure)
{
    for (std::size_t probe = kProbeBytes; probe < text.size(); probe *= 2)
        if (measure(text.substr(0, CharStart(text, probe))) > limit)
            return std::nullopt;
    const int width = measure(text);
    if (width > limit)
        return std::nullopt;
    return width;
}

// The length of the longest start of `text`, ending on a character boundary, that is at most
// `limit` pixels wide; at least one character, so that a line always takes something. The
// search goes up from `guess` bytes (the previous line's length), doubling until a start is
// too wide, then halves the gap: it measures about a line's characters a few times, whatever
// length of text follows.
template <class Measure>
std::size_t FittingPrefix(std::string_view text, int limit, std::size_t guess, const Measure& measure)
{
    std::size_t fits = CharEnd(text, 0); // taken even when it alone is too wide
    if (fits >= text.size() || measure(text.substr(0, fits)) > limit)
        return fits;
    std::size_t wide = text.size() + 1; // no start known too wide yet
    for (std::size_t probe = std::max(guess, fits + 1);;)
    {
        std::size_t at = CharStart(text, std::min(probe, text.size()));
        if (at <= fits)
            at = CharEnd(text, fits);
        if (measure(text.substr(0, at)) > limit)
        {
            wide = at;
            break;
        }
        fits = at;
        if (at >= text.size())
            return fits;
        probe = at * 2;
    }
    while (true)
    {
        std::size_t mid = CharStart(text, fits + (wide - fits) / 2);
        if (mid <= fits)
            mid = CharEnd(text, fits);
        if (mid >= wide)
            return fits;
        if (measure(text.substr(0, mid)) <= limit)
            fits = mid;
        else
            wide = mid;
    }
}

} // namespace

void SplitLines(std::string_view text, std::vector<std::string>& lines, int& width, int& lineHeight,
                lyr::graphic& surface, std::size_t maxLines)
{
    const lyr::font font = lyr::theme_font("content_box", "message_font");
    lineHeight = static_cast<int>(font.size * 1.3);
    const auto measure = [&](std::string_view line) { return lyr::measure_text(line, font, &surface).width(); };

    const int limit = width;
    int widest = 0;
    const std::size_t before = lines.size();
    // Lines past what the caller shows are never made: laying out the rest of a huge text
    // would hold the UI thread for nothing.
    const auto full = [&] { return maxLines != 0 && lines.size() - before >= maxLines; };
    std::size_t start = 0;
    while (start < text.size() && !full())
    {
        // One line as a line-by-line read gives it: up to the next line feed, which is dropped;
        // a final line feed starts no further line.
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        if (const auto lineWidth = WidthIfFits(line, limit, measure))
        {
            lines.emplace_back(line);
            widest = std::max(widest, *lineWidth);
            continue;
        }

        std::string piece;
        int measured = 0;
        const auto endLine = [&] {
            lines.push_back(std::move(piece));
            widest = std::max(widest, measured);
            piece.clear();
            measured = 0;
        };
        // The last cut's length: the next cut of the same word is searched near it.
        std::size_t guess = kProbeBytes / 4;
        // Words at every single space: two spaces in a row give an empty word.
        for (std::size_t from = 0; from <= line.size() && !full();)
        {
            std::size_t space = line.find(' ', from);
            if (space == std::string_view::npos)
                space = line.size();
            std::string_view rest = line.substr(from, space - from);
            from = space + 1;
            // A word wider than a whole line alone (a link, a long file name) is broken inside
            // at the width, so none of it runs past the bubble's edge; the line before it ends
            // first, and its last part starts the next line.
            if (!WidthIfFits(rest, limit, measure))
            {
                if (!piece.empty())
                    endLine();
                while (!full())
                {
                    const std::size_t cut = FittingPrefix(rest, limit, guess, measure);
                    if (cut >= rest.size())
                        break;
                    piece = std::string(rest.substr(0, cut));
                    measured = measure(piece);
                    endLine();
                    rest.remove_prefix(cut);
                    guess = cut;
                }
                if (full())
                    break;
            }
            piece += rest;
            piece += ' ';
            measured = measure(piece);
            // A line keeps the word that makes it too wide.
            if (measured > limit)
                endLine();
        }
        if (!piece.empty() && !full())
            endLine();
    }
    width = widest;
}

} // namespace Client
