#include "client/contacts/MessageText.h"

#include "app/HumanTime.h"
#include "app/JSONSymbolsScreener.h"
#include "toolkit/graphic.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"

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

void SplitLines(std::string_view text, std::vector<std::string>& lines, int& width, int& lineHeight,
                lyr::graphic& surface, std::size_t maxLines)
{
    const lyr::font font = lyr::theme_font("content_box", "message_font");
    lineHeight = static_cast<int>(font.size * 1.3);
    const auto measure = [&](std::string_view line) { return lyr::measure_text(line, font, &surface).width(); };
    // Lines and words far longer than a line are judged by their starts (lyr::width_if_fits),
    // and a word is cut near the last cut's length (lyr::fitting_prefix), between whole
    // user-perceived characters.
    const int limit = width;
    const auto widthIfFits = [&](std::string_view line) { return lyr::width_if_fits(line, &surface, font, limit); };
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

        if (const auto lineWidth = widthIfFits(line))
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
        std::size_t guess = 64;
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
            if (!widthIfFits(rest))
            {
                if (!piece.empty())
                    endLine();
                while (!full())
                {
                    const std::size_t cut = lyr::fitting_prefix(rest, &surface, font, limit, guess);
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

std::string QuoteText(std::string_view shown, int width, int height, lyr::graphic& surface)
{
    const lyr::font font = lyr::theme_font("text", "font");
    const int step = std::max(1, static_cast<int>(font.size * 1.2));
    const auto fit = static_cast<std::size_t>(std::max(1, (height - font.size) / step + 1));
    std::vector<std::string> lines = lyr::wrap_lines(shown, &surface, font, width, fit + 1);
    if (lines.size() > fit)
    {
        lines.resize(fit);
        std::string& last = lines.back();
        const int ellipsis = lyr::measure_text("…", font, &surface).width();
        lyr::truncate_line(last, surface, font, width - ellipsis, "");
        last += "…";
    }
    std::string quote;
    for (const std::string& line : lines)
        quote += line + "\n";
    return quote;
}

} // namespace Client
