// The chat message text: the writers' exact bytes, the reader over what other clients and
// broken stores may hold, and the wrapping of shown texts on a real X surface.

#include "app/HumanTime.h"
#include "client/contacts/MessageText.h"
#include "tests/support/ClientResources.h"
#include "tests/support/ControlWindow.h"
#include "tests/support/TextSamples.h"
#include "toolkit/graphic.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

namespace
{

using Client::ParseMessageJSON;

// Checks chat message text in two halves. The first half turns typed text into stored JSON with
// the writers, feeds stored strings back through ParseMessageJSON and compares what would be
// shown, with notice texts looked up in the loaded client resources. The second half hands texts
// to SplitLines together with a window's graphic object and compares the lines with widths
// measured in the same font. Both fixtures load the client resources in SetUp, because the locale
// texts and the theme font used in the expectations come from there.
class MessageTextTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(tqtest::UseClientResources()); }
};

// Starts from an empty string and asks for neither author nor quote, so an empty result can mean
// that the reader wrote nothing at all. A test that must tell "untouched" from "cleared" has to
// call ParseMessageJSON itself with a filled string.
std::string Shown(std::string_view stored)
{
    std::string shown;
    ParseMessageJSON(stored, shown);
    return shown;
}

// Expected notice texts are looked up at run time, so the tests hold whichever wording the loaded
// resources carry.
std::string Locale(std::string_view key)
{
    return lyr::locale("content_panel", key);
}

TEST_F(MessageTextTest, SimpleMessagesAreWrittenByteForByteAndReadBackAsTyped)
{
    struct Case
    {
        std::string typed;
        std::string written;
    };
    // Outer white space is dropped while inner line feeds survive as escapes, and a slash is
    // written as \/. The control character case is joined from pieces because a std::string built
    // from a plain literal would end at the first NUL. A text of spaces alone still gives a valid
    // message with an empty body.
    const std::vector<Case> cases = {
        {"Hello", R"({"type":"simple","message":"Hello"})"},
        {" \t\r\n Hello there \n\r\t ", R"({"type":"simple","message":"Hello there"})"},
        {"say \"hi\"", R"({"type":"simple","message":"say \"hi\""})"},
        {"C:\\path\\file", R"({"type":"simple","message":"C:\\path\\file"})"},
        {"a/b", R"({"type":"simple","message":"a\/b"})"},
        {"first\nsecond", R"({"type":"simple","message":"first\nsecond"})"},
        {std::string("bell\x07 esc\x1b nul") + '\0' + "end\x1f",
         R"({"type":"simple","message":"bell\u0007 esc\u001b nul\u0000end\u001f"})"},
        {"tab\tff\fbs\b", R"({"type":"simple","message":"tab\tff\fbs\b"})"},
        {"Привет, мир", R"({"type":"simple","message":"Привет, мир"})"},
        {"   ", R"({"type":"simple","message":""})"},
    };
    for (const auto& c : cases)
    {
        const std::string written = Client::WriteSimpleMessageJSON(c.typed);
        EXPECT_EQ(written, c.written) << "typed: " << c.typed;
        // Compared with the trimmed text, not the typed one: the writer has already dropped the
        // outer white space, so " \t\r\n Hello there \n\r\t " comes back as "Hello there".
        EXPECT_EQ(Shown(written), Client::TrimMessageText(c.typed)) << "typed: " << c.typed;
    }
}

TEST_F(MessageTextTest, ReplyCarriesTheRepliedMessageInItsFixedKeyOrder)
{
    Proto::Message replied;
    replied.guid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    replied.author_id = 11;
    replied.author_name = "Ann \"the\" Lee";
    replied.dt = 1700000000;
    // The replied text is in its stored JSON form, as the reply writer expects. The writer has to
    // unpack it, so reply_text below holds the plain words and not JSON inside JSON.
    replied.text = Client::WriteSimpleMessageJSON("Is 3/4 \\ ok?\nМожно");

    const std::string written = Client::WriteReplyMessageJSON(replied, "  Yes, \"fine\"\n");
    EXPECT_EQ(written, R"({"type":"reply","guid":"0f8fad5b-d9cb-469f-a165-70867728950e","author_id":11,)"
                       R"("author_name":"Ann \"the\" Lee","dt":1700000000,"reply_text":"Is 3\/4 \\ ok?\nМожно",)"
                       R"("message":"Yes, \"fine\""})");

    std::string shown, author, quote;
    ParseMessageJSON(written, shown, &author, &quote);
    EXPECT_EQ(shown, "Yes, \"fine\"");
    EXPECT_EQ(author, "Ann \"the\" Lee");
    EXPECT_EQ(quote, "Is 3/4 \\ ok?\nМожно");

    // Quotes never nest: a reply to that reply quotes its own words only.
    Proto::Message second = replied;
    second.text = written;
    // A negative id and a zero time must still be written out as plain numbers, not dropped as if
    // they were unset.
    second.author_id = -5;
    second.dt = 0;
    const std::string again = Client::WriteReplyMessageJSON(second, "ok");
    EXPECT_NE(again.find(R"("author_id":-5,)"), std::string::npos) << again;
    EXPECT_NE(again.find(R"("dt":0,)"), std::string::npos) << again;
    std::string quote2;
    ParseMessageJSON(again, shown, nullptr, &quote2);
    EXPECT_EQ(quote2, "Yes, \"fine\"");

    // A replied notice is quoted as the chat shows it.
    Proto::Message notice;
    notice.text = R"({"type":"system_notice","event":"missed_call"})";
    std::string quote3;
    ParseMessageJSON(Client::WriteReplyMessageJSON(notice, "sorry"), shown, nullptr, &quote3);
    EXPECT_EQ(quote3, Locale("missed_call"));
}

TEST_F(MessageTextTest, ReaderShowsWhatItCannotReadExactlyAsStored)
{
    // A hundred thousand unclosed brackets: a parser that goes one call deeper per bracket could
    // run out of stack here, while the reader has to give up and return the text.
    const std::string deep(100000, '[');
    // Three sorts of input: text that is no JSON object, objects whose needed key is absent or of
    // the wrong type, and broken encoding. In the last, \xC3 opens a two-byte UTF-8 character but
    // \x28 is no continuation byte.
    const std::vector<std::string> stored = {
        "just words",
        "",
        "[1,2,3]",
        "42",
        "null",
        "\"a string\"",
        "{\"type\":\"simple\",\"message\":\"unterminated",
        R"({"type":"simple"})",
        R"({"type":"simple","message":5})",
        R"({"type":5,"message":"x"})",
        R"({"message":"no type"})",
        R"({"type":"system_notice"})",
        R"({"type":"system_notice","event":7})",
        R"({"type":"reply"})",
        "{\"type\":\"simple\",\"message\":\"bad \xC3\x28 utf8\"}",
        deep,
    };
    for (const auto& text : stored)
        EXPECT_EQ(Shown(text), text) << text.substr(0, 80);
}

TEST_F(MessageTextTest, UnknownKindsAndEventsShowNothing)
{
    // Well-formed JSON of an unknown kind or event is treated differently from unreadable text:
    // the raw JSON is not shown to the user.
    EXPECT_EQ(Shown(R"({"type":"sticker","message":"x"})"), "");
    EXPECT_EQ(Shown(R"({"type":"system_notice","event":"from_a_newer_client"})"), "");
    // Untouched rather than cleared: what the caller had stays.
    std::string shown = "kept";
    ParseMessageJSON(R"({"type":"sticker"})", shown);
    EXPECT_EQ(shown, "kept");
}

TEST_F(MessageTextTest, ReaderDependsOnNeitherKeyOrderNorSpacingNorEscapes)
{
    EXPECT_EQ(Shown(" { \"message\" : \"x\" ,\n \"type\" : \"simple\" , \"extra\": [1] } "), "x");
    EXPECT_EQ(Shown(R"({"type":"simple","message":"\u041f\u0440\u0438\/"})"), "При/");
}

TEST_F(MessageTextTest, NoticesShowTheirLocaleTexts)
{
    for (const char* event : {"added_to_conference", "created_conference", "invoice", "call_start", "missed_call",
                              "subscriber_offline", "subscriber_reject_call", "subscriber_answer_timeout",
                              "you_reject_call", "subscriber_busy"})
    {
        // Without this check a notice lacking a locale text would pass unnoticed: the lookup and
        // the reader could both give an empty string.
        ASSERT_FALSE(Locale(event).empty()) << event;
        EXPECT_EQ(Shown(std::string(R"({"type":"system_notice","event":")") + event + "\"}"), Locale(event)) << event;
    }
}

TEST_F(MessageTextTest, CallDurationIsReadOnlyAsAWholeNumberOfSecondsInRange)
{
    // The duration is spliced in without quotes, so a case chooses its own JSON type: 65 is a
    // number, "\"65\"" a string, and NaN makes the whole text invalid.
    const auto ended = [](std::string_view duration) {
        return std::string(R"({"type":"system_notice","event":"call_ended","duration":)") + std::string(duration) +
               "}";
    };
    const auto showsDuration = [](std::int64_t seconds) {
        return Locale("call_ended") + " " + Common::toHumanDuration(seconds);
    };
    struct Case
    {
        std::string duration;
        std::optional<std::int64_t> seconds; // nullopt: shown as stored
    };
    // Fractions are cut, not rounded (65.9 gives 65), and an exponent is accepted (3.9e2 gives
    // 390). INT64_MAX must survive exactly, which a detour through double would spoil by rounding
    // it up to 2^63. One more than that is refused, as is 2^64-1, which fits an unsigned integer
    // but would turn into -1 when cast. -0.5 is refused although cutting it would give 0: the sign
    // is judged before the fraction goes.
    const std::vector<Case> cases = {
        {"65", 65},
        {"0", 0},
        {"65.9", 65},
        {"3.9e2", 390},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"9.3e18", std::nullopt},
        {"1e300", std::nullopt},
        {"-1", std::nullopt},
        {"-0.5", std::nullopt},
        {"NaN", std::nullopt}, // not JSON at all
        {"\"65\"", std::nullopt},
        {"null", std::nullopt},
        {"[65]", std::nullopt},
    };
    for (const auto& c : cases)
    {
        const std::string stored = ended(c.duration);
        EXPECT_EQ(Shown(stored), c.seconds ? showsDuration(*c.seconds) : stored) << c.duration;
    }
    EXPECT_EQ(Shown(R"({"type":"system_notice","event":"call_ended"})"),
              R"({"type":"system_notice","event":"call_ended"})");
}

TEST_F(MessageTextTest, ReplyWithoutAKeyTheCallerAsksForIsShownAsStored)
{
    // The same stored text is readable or not depending on what the caller asks for: without an
    // author pointer the absent author_name does not matter, with one the whole text falls back to
    // its stored form.
    const std::string noAuthor = R"({"type":"reply","reply_text":"q","message":"m"})";
    EXPECT_EQ(Shown(noAuthor), "m");
    std::string shown, author = "before";
    ParseMessageJSON(noAuthor, shown, &author);
    EXPECT_EQ(shown, noAuthor);
    EXPECT_EQ(author, "before");

    // The author is written before the quote is found missing, and stays.
    const std::string noQuote = R"({"type":"reply","author_name":"Ann","message":"m"})";
    std::string quote = "before";
    shown.clear();
    ParseMessageJSON(noQuote, shown, &author, &quote);
    EXPECT_EQ(shown, noQuote);
    EXPECT_EQ(author, "Ann");
    EXPECT_EQ(quote, "before");

    // Cleared because shown still holds the stored text from the call before; with the quote no
    // longer asked for, the same message reads normally.
    shown.clear();
    ParseMessageJSON(noQuote, shown, &author);
    EXPECT_EQ(shown, "m");
}

// ---- Wrapping, measured on a real X surface ----

class SplitLinesTest : public tqtest::ControlWindow
{
protected:
    void SetUp() override
    {
        ControlWindow::SetUp();
        ASSERT_TRUE(tqtest::UseClientResources());
        OpenWindow(400, 200);
    }

    // The width goes in as the room available and comes back as the width of the widest line. The
    // line height starts at -1 so that a call that failed to set it would show.
    struct Result
    {
        std::vector<std::string> lines;
        int width = 0;
        int lineHeight = -1;
    };

    // The lambda fills r by reference and r is returned straight after, so this relies on OnUi
    // having finished the call before it returns.
    Result Split(std::string_view text, int width)
    {
        Result r;
        r.width = width;
        OnUi([&] { Client::SplitLines(text, r.lines, r.width, r.lineHeight, window_->get_graphic()); });
        return r;
    }

    // Uses the font that the line height expectation is taken from. Comparing with measured widths
    // rather than fixed pixel counts keeps the tests independent of the font installed.
    int Measure(std::string_view text)
    {
        int width = 0;
        OnUi([&] {
            width = window_->get_graphic().measure_text(text, lyr::theme_font("content_box", "message_font")).width();
        });
        return width;
    }
};

TEST_F(SplitLinesTest, LinesFollowTheLineFeeds)
{
    const lyr::font font = lyr::theme_font("content_box", "message_font");
    ASSERT_GT(font.size, 0);

    const Result empty = Split("", 300);
    EXPECT_TRUE(empty.lines.empty());
    EXPECT_EQ(empty.width, 0);
    // The product is cut to a whole number: a size of 15 gives 19.5 and so a height of 19. Even an
    // empty text sets the height, though it yields no line.
    EXPECT_EQ(empty.lineHeight, static_cast<int>(font.size * 1.3));

    const Result three = Split("a\n\nb", 300);
    EXPECT_EQ(three.lines, (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(three.width, Measure("a") > Measure("b") ? Measure("a") : Measure("b"));

    // A line feed ends a line rather than opening another, so a trailing one adds nothing, and a
    // lone one gives a single empty line.
    EXPECT_EQ(Split("last\n", 300).lines, (std::vector<std::string>{"last"}));
    EXPECT_EQ(Split("\n", 300).lines, (std::vector<std::string>{""}));

    // Lines are appended to what the caller already holds.
    Result appended;
    appended.lines = {"earlier"};
    appended.width = 300;
    OnUi([&] { Client::SplitLines("x", appended.lines, appended.width, appended.lineHeight, window_->get_graphic()); });
    EXPECT_EQ(appended.lines, (std::vector<std::string>{"earlier", "x"}));
}

TEST_F(SplitLinesTest, TooWideLinesBreakAfterTheWordThatOverflows)
{
    // A word wider than the whole width is broken inside it: every part fits, and together
    // they give every character, a UTF-8 one never split.
    const std::string_view limitWord = "Supercalif";
    // Room for exactly the first ten letters, so the long words need several parts whatever the
    // font.
    const int limit = Measure(limitWord);
    struct Case
    {
        std::string text;
        std::string before; // the line the text starts with, ended before the long word
    };
    const std::vector<Case> cases = {
        {"Supercalifragilisticexpialidocious", ""},
        {"https://files.example/ÄÖÜäöü/ĀāĂăĄąĆćĈĉĊċČčĎď/a_very_long_file_name.tar.gz", ""},
        {"see Supercalifragilisticexpialidocious", "see "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const Result r = Split(c.text, limit);
        ASSERT_GT(r.lines.size(), 2u);
        std::string joined;
        for (std::size_t i = 0; i < r.lines.size(); ++i)
        {
            std::string line = r.lines[i];
            // The words ahead of the long one stand on a line of their own, trailing space
            // included. That line is compared whole and kept out of joined, then put back in front
            // for the final comparison.
            if (i == 0 && !c.before.empty())
            {
                EXPECT_EQ(line, c.before);
                continue;
            }
            // Splitting can end a line with a space that the text does not have, so one is taken
            // off before measuring and joining.
            if (!line.empty() && line.back() == ' ')
                line.pop_back();
            EXPECT_LE(Measure(line), limit) << line;
            joined += line;
        }
        EXPECT_EQ(c.before + joined, c.text);
    }

    // Just room for "aaa ": the next word still joins the line that it makes too wide.
    const Result wrapped = Split("aaa bbb ccc", Measure("aaa "));
    // "bbb" overflows but stays, and the break comes after it. "ccc " gains a space although the
    // text ends without one.
    EXPECT_EQ(wrapped.lines, (std::vector<std::string>{"aaa bbb ", "ccc "}));
    // The width returned may exceed the width passed in, since the overflowing word stays on its
    // line and the trailing spaces are measured too.
    EXPECT_EQ(wrapped.width, std::max(Measure("aaa bbb "), Measure("ccc ")));

    // Two spaces make an empty word, kept as a space of its own; a short line keeps its form.
    const Result spaced = Split("aaa  bbb\nok", Measure("aaa  b") - 1);
    // The room ends one pixel short of "aaa  b", so "bbb" is the word that overflows and the break
    // follows it. "ok" fits and gets no trailing space.
    EXPECT_EQ(spaced.lines, (std::vector<std::string>{"aaa  bbb ", "ok"}));
}

// A word too wide for the bubble is cut only between user-perceived characters (a letter and
// its accent, an emoji and its skin tone, a family joined by zero-width joiners, a flag, a
// syllable of jamo stay whole), at three widths; the parts give the word back.
TEST_F(SplitLinesTest, ALongWordIsCutOnlyBetweenWholeCharacters)
{
    for (const tqtest::ClusterWord& w : tqtest::ClusterWords())
    {
        for (const int width : {30, 70, 150})
        {
            SCOPED_TRACE(std::string(w.name) + " in " + std::to_string(width));
            const Result r = Split(w.word, width);
            // At least one cut is needed, otherwise the boundary check below would look at offset
            // 0 alone and prove nothing.
            ASSERT_GT(r.lines.size(), 1u);
            std::string joined;
            for (std::string line : r.lines)
            {
                // Before a line is added, the size of joined is the byte offset in the word where
                // that line starts. The binary search needs the sample's boundaries in ascending
                // order, with 0 among them for the first line.
                EXPECT_TRUE(std::binary_search(w.boundaries.begin(), w.boundaries.end(), joined.size()))
                    << "a line starts inside a character at byte " << joined.size() << ": " << line;
                if (!line.empty() && line.back() == ' ')
                    line.pop_back();
                joined += line;
            }
            EXPECT_EQ(joined, w.word);
        }
    }
}

} // namespace
