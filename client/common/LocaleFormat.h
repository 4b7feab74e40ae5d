#pragma once

// Locale texts that carry placeholders ("Single sign-on failed: %s (code %u)") filled with
// values the program has at hand: an error text from a library or the server, a code.
// Translators write these texts, so a text is never trusted to match its arguments: its
// placeholders are read one by one and checked against the kinds of the arguments given,
// and a text that asks for anything else (another count, another kind, a conversion this
// reader does not know) is logged and shown as it stands, never handed to printf.
//
// Placeholders: %s takes a text, %u and %d a number, %% is a percent sign. Nothing else is
// read (no widths, precisions or positions).
//
// Threads: no shared state; any thread.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace Client
{

// One value for a placeholder: a text for %s, a number for %u and %d.
using LocaleArgument = std::variant<std::string_view, std::int64_t>;

// The text with its placeholders filled, cut to `limit` bytes at a character boundary. When
// the placeholders do not match `args`, the text itself (cut the same way); `error`, when
// given, then says why.
std::string FormatLocaleText(std::string_view text, std::initializer_list<LocaleArgument> args,
                             std::size_t limit = 1023, std::string* error = nullptr);

// `text` cut to at most `limit` bytes without splitting a UTF-8 character.
std::string CutUtf8(std::string_view text, std::size_t limit);

} // namespace Client
