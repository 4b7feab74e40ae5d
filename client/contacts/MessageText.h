#pragma once

// The text of every chat message: a compact JSON object that says what kind of message it is
// and carries what the chat shows. The chat pane writes "simple" and "reply" objects; the
// session controller and the local store write "system_notice" objects. Texts written by other
// clients reach the store unchanged, so the reader accepts anything and shows a text it cannot
// read exactly as stored.
//
//   typed text --Write*MessageJSON--> Proto::Message::text --(store, wire)--> ParseMessageJSON
//                                                                          --> shown text
//   shown text --SplitLines--> lines no wider than the chat's column
//
// The writers keep a fixed key order (not alphabetical) and no white space outside strings,
// byte for byte as other clients expect, so no JSON library writes them.
//
// Threads: the writers and ParseMessageJSON keep no state and may run on any thread; the
// locale texts and SplitLines's theme and surface belong to the UI thread.

#include "proto/Message.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{
class graphic;
}

namespace Client
{

// The typed text without spaces, tabs, carriage returns and line feeds at its two ends; inner
// line feeds stay.
std::string TrimMessageText(std::string_view typed);

// {"type":"simple","message":<trimmed typed text>}.
std::string WriteSimpleMessageJSON(std::string_view typed);

// {"type":"reply","guid":..,"author_id":..,"author_name":..,"dt":..,"reply_text":..,"message":..}:
// the replied message's guid, author and time, the text it shows (its own "message" for a
// replied reply, so quotes never nest) and the trimmed typed text.
std::string WriteReplyMessageJSON(const Proto::Message& replied, std::string_view typed);

// Turns a stored text into the words shown and, for a reply, its quoted author and text
// (written only when the pointer is given). A text that is not one of the known objects, or
// lacks a key it needs, is shown exactly as stored; an unknown "type" or notice event leaves
// `shown` untouched, so callers pass it empty. A call's duration is read only as a whole
// number of seconds from 0 to 2^63-1 (a fraction is cut off); anything else shows the stored
// text.
void ParseMessageJSON(std::string_view stored, std::string& shown, std::string* author = nullptr,
                      std::string* quote = nullptr);

// Cuts `text` at its line feeds into lines and each line too wide for `width` pixels after
// whole words (a line keeps the word that makes it too wide, and ends with a space); a word
// wider than `width` alone is broken inside, between whole user-perceived characters (an
// accent, a skin tone or a joined emoji stays with its character), into lines that fit (the
// last part goes on with the words after it). Lines are appended, at most `maxLines` of them
// (0: no limit); laying out stops there, so its cost follows the lines made, not the text's
// length. `width` comes back as the widest line produced and `lineHeight` as the
// message font's size x 1.3. Measures in the theme's "content_box" "message_font" on `surface`.
void SplitLines(std::string_view text, std::vector<std::string>& lines, int& width, int& lineHeight,
                lyr::graphic& surface, std::size_t maxLines = 0);

// The reply strip's quote of a message's shown text, in the theme's "text" "font" (the quote's
// own: wrapped in the message font, each line came out too wide and was cut on its own), at
// `width` pixels: as many lines as `height` holds, each ending with a line feed, the last with
// "…" before it when the text goes on. One line more than fits is laid out, to know that it
// goes on, never the rest: a long message costs the lines shown, not its length.
std::string QuoteText(std::string_view shown, int width, int height, lyr::graphic& surface);

} // namespace Client
