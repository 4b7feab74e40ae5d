// Editing a text input with real keys and pointer on a desktop: typed text in any script,
// the limit and the content filters, and the key and mouse table as one list of cases. The
// caret search is also checked on its own against measuring every prefix.

#include "tests/support/InputWindow.h"
#include "tests/support/XClip.h"
#include "toolkit/input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// Runs column_at_x against a made-up width function, so no window or font is needed. The expected
// column comes from measuring every prefix in turn; the search must agree for each target while
// asking for far fewer widths.
TEST(InputColumns, BinarySearchFindsTheColumnEveryPrefixWouldGive)
{
    // Uneven widths per code point, as a proportional font gives, in several scripts.
    const std::string line = "Wi мир 😀 ab  тест iiiWWW";
    // Widths are summed per byte, so a two-byte Cyrillic letter is 8 wide and the four-byte emoji
    // 16. The bytes are taken as unsigned char because a signed char would never reach 0x80. Every
    // code point has a positive width, so longer prefixes are strictly wider, which a binary
    // search depends on.
    const auto width_of = [](std::string_view prefix) {
        int w = 0;
        for (const unsigned char c : prefix)
            w += c == 'W' ? 13 : c == 'i' ? 3 : c >= 0x80 ? 4 : 7;
        return w;
    };
    int calls = 0;
    // Only the function handed to column_at_x counts its calls; the reference loop uses width_of
    // directly and leaves the count alone.
    const auto counted = [&](std::string_view prefix) {
        ++calls;
        return width_of(prefix);
    };
    const std::size_t length = lyr::code_points(line);
    const int full = width_of(line);
    // Targets run from left of the text to beyond its right end. Below zero not even the empty
    // prefix fits, so the answer stays 0; from the full width on it is the last column, 24.
    for (int target = -5; target <= full + 20; ++target)
    {
        // The reference: the last prefix that still fits, found by measuring them all.
        std::size_t expected = 0;
        // The loop includes j == length, the position after the last letter, and keeps
        // overwriting, so the widest fitting prefix wins. For target 30, "Wi " is 13 + 3 + 7 = 23
        // and fits, while adding "м" gives 31, so column 3 is expected.
        for (std::size_t j = 0; j <= length; ++j)
            if (width_of(std::string_view(line).substr(0, lyr::get_byte_pos_for_char_pos(line, j))) <= target)
                expected = j;
        calls = 0;
        EXPECT_EQ(lyr::column_at_x(line, target, counted), expected) << "target " << target;
        EXPECT_LE(calls, 6) << "target " << target; // log2 of 25 columns, rounded up
    }
    EXPECT_EQ(lyr::column_at_x("", 50, counted), 0u);
}

// A column becomes a byte offset by walking whole code points: in "aжb" column 2 lies after 1 + 2
// bytes, at 3. A column past the end yields the byte length, 4 here, so the result can go straight
// to substr.
TEST(InputColumns, BytePositionsCountCodePoints)
{
    EXPECT_EQ(lyr::get_byte_pos_for_char_pos("", 3), 0u);
    EXPECT_EQ(lyr::get_byte_pos_for_char_pos("aжb", 1), 1u);
    EXPECT_EQ(lyr::get_byte_pos_for_char_pos("aжb", 2), 3u);
    EXPECT_EQ(lyr::get_byte_pos_for_char_pos("aжb", 9), 4u);
    EXPECT_EQ(lyr::code_points("мир😀"), 4u);
}

class InputEdit : public tqtest::InputWindow
{
protected:
    // xdotool types a letter the keyboard map lacks (Cyrillic here) by binding it to a spare
    // key code for one press and unbinding it half the delay later. The window reads the map
    // when it handles the press, so it must handle it before the unbinding: such letters go
    // with a delay that leaves a loaded machine time for that, the rest at typing speed.
    void Type(const std::string& text)
    {
        // Cuts the text into runs of ASCII and non-ASCII bytes and sends each with its own delay:
        // "hello мир" becomes "hello " at 40 ms and "мир" at 800 ms. In UTF-8 every byte of a
        // multi-byte letter is 0x80 or above, so a run boundary cannot split a letter. Each run
        // holds at least one byte, so the loop advances.
        std::size_t i = 0;
        while (i < text.size())
        {
            const bool ascii = static_cast<unsigned char>(text[i]) < 0x80;
            std::size_t j = i;
            while (j < text.size() && (static_cast<unsigned char>(text[j]) < 0x80) == ascii)
                ++j;
            // The "--" ends xdotool's options; without it, text such as "-1,5.2e+x" would be read
            // as one.
            Do({"type", "--delay", ascii ? "40" : "800", "--", text.substr(i, j - i)});
            i = j;
        }
    }
};

TEST_F(InputEdit, TypedKeysGiveTheirTextInAnyScript)
{
    const auto in = AddInput({20, 20, 320, 50});
    FocusAt(in, 30, 35);
    Type("hello мир");
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Text(in) == "hello мир"; }, 10s)) << Text(in);
    // The caret counts code points: nine here, although the text takes 12 bytes.
    EXPECT_EQ(Caret(in), (lyr::text_pos{0, 9}));
}

TEST_F(InputEdit, LimitCountsBytesOfTheTextAndFiltersRefuseKeys)
{
    struct Case
    {
        const char* name;
        lyr::input_content content;
        // In bytes; a negative value means no limit.
        int limit;
        const char* initial;
        bool select_all;
        const char* typed;
        const char* expected;
    };
    // The limit is compared with the text as it stands before the key. With limit 9, four "ж" make
    // 8 bytes, so a fifth still goes in and brings the text to 10; the sixth is refused. A
    // selection about to be replaced counts too: ten selected letters at limit 10 refuse "z",
    // while nine let it in.
    const Case cases[] = {
        {"ten letters and no more", lyr::input_content::any, 10, "", false, "abcdefghijkl", "abcdefghij"},
        {"Cyrillic letters count two bytes", lyr::input_content::any, 10, "", false, "жжжжжжж", "жжжжж"},
        {"the limit is tested before a letter of two bytes", lyr::input_content::any, 9, "", false, "жжжжжж",
         "жжжжж"},
        {"a line break counts one", lyr::input_content::any, 5, "ab\nc", false, "xyz", "xab\nc"},
        {"a full text selected whole stays", lyr::input_content::any, 10, "abcdefghij", true, "z", "abcdefghij"},
        {"one below the limit selected whole is replaced", lyr::input_content::any, 10, "abcdefghi", true, "z",
         "z"},
        {"a negative limit refuses nothing", lyr::input_content::any, -1, "", false, "abcdefghijkl",
         "abcdefghijkl"},
        {"digits take only digits, up to the limit", lyr::input_content::digits, 5, "", false, "1a2b3456789",
         "12345"},
        {"a number takes its signs", lyr::input_content::number, -1, "", false, "-1,5.2e+x", "-1,5.2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto in = AddInput({20, 20, 320, 50}, c.initial, lyr::input_view::single_line, c.content, c.limit);
        FocusAt(in, 21, 22);
        if (c.select_all)
            Do({"key", "ctrl+a"});
        Type(c.typed);
        EXPECT_TRUE(tqtest::WaitUntil([&] { return Text(in) == c.expected; }, 3s)) << Text(in);
        // The next case puts its input in the same rectangle, so this one has to leave the window
        // first.
        OnUi([&] { window_->remove_control(in); });
        inputs_.clear();
    }
}

// Each case gets a fresh multi-line input, plays its steps as real key and pointer events, then
// compares text, caret, selection and whether the change callback ran.
TEST_F(InputEdit, KeysAndPointerFollowTheEditingTable)
{
    using Steps = std::vector<std::vector<std::string>>;
    struct Case
    {
        const char* name;
        const char* initial;
        std::string clipboard; // offered by another client before the steps, when not empty
        Steps steps;           // xdotool arguments; "@double N" double-clicks on column N of line 0
        const char* expected;
        lyr::text_pos caret;
        // Start and end are both left at the default where no selection is expected. Shift+Up on
        // the first line instead leaves an empty one at the caret, {0, 1} to {0, 1}.
        lyr::text_pos start;
        lyr::text_pos end;
        bool callback; // the change callback ran
    };
    const std::string twelve = "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\nl11";
    // Typing over a selection, traced: Right puts the caret at {0, 1}, two Downs with Shift held
    // stretch the selection to {2, 1}, and "X" replaces "bc\ndef\ng", leaving "aXhi" with the
    // caret at {0, 2}.
    const Case cases[] = {
        {"BackSpace at the start of a line joins it to the one above", "abc\ndef", "",
         {{"key", "Down"}, {"key", "BackSpace"}}, "abcdef", {0, 3}, {}, {}, true},
        {"Delete at the end of the text changes nothing but still reports", "abc", "",
         {{"key", "End"}, {"key", "Delete"}}, "abc", {0, 3}, {}, {}, true},
        {"Shift held over three Rights selects three columns", "abcdefgh", "",
         {{"key", "Right", "Right"}, {"keydown", "shift"}, {"key", "Right", "Right", "Right"}, {"keyup", "shift"}},
         "abcdefgh", {0, 5}, {0, 2}, {0, 5}, false},
        {"a Shift release ends the selection: the next one starts at the caret", "abcdefgh", "",
         {{"key", "Right", "Right"}, {"keydown", "shift"}, {"key", "Right", "Right", "Right"}, {"keyup", "shift"},
          {"key", "shift+Right"}},
         "abcdefgh", {0, 6}, {0, 5}, {0, 6}, false},
        {"Shift+Down on the last line goes to its end", "ab\ncdef", "", {{"key", "Down"}, {"key", "shift+Down"}},
         "ab\ncdef", {1, 4}, {1, 0}, {1, 4}, false},
        {"Shift+Up on the first line moves nothing", "abc\ndef", "", {{"key", "Right"}, {"key", "shift+Up"}},
         "abc\ndef", {0, 1}, {0, 1}, {0, 1}, false},
        {"Page Down in 100 pixels with 16-pixel lines moves five lines", twelve.c_str(), "", {{"key", "Next"}},
         twelve.c_str(), {5, 0}, {}, {}, false},
        {"Page Up comes back by as many", twelve.c_str(), "", {{"key", "Next", "Next", "Prior"}}, twelve.c_str(),
         {5, 0}, {}, {}, false},
        {"Ctrl+Return breaks the line at the caret", "abcdef", "", {{"key", "Right", "Right", "Right"}, {"key", "ctrl+Return"}},
         "abc\ndef", {1, 0}, {}, {}, true},
        {"a double click selects the word under the pointer", "hello world", "",
         {{"@double", "6"}, {"mousemove_relative", "--", "25", "0"}}, "hello world", {0, 6}, {0, 6}, {0, 11}, false},
        {"pasting three lines splits the line at the caret", "abcdef", "1\n2\n3",
         {{"key", "Right", "Right", "Right"}, {"key", "ctrl+v"}}, "abc1\n2\n3def", {2, 1}, {}, {}, true},
        {"typing over a selection across lines replaces it", "abc\ndef\nghi", "",
         {{"key", "Right"}, {"keydown", "shift"}, {"key", "Down", "Down"}, {"keyup", "shift"}, {"type", "X"}},
         "aXhi", {0, 2}, {}, {}, true},
    };
    const lyr::rect place{20, 20, 420, 120};
    // Has to be the font the input draws with, since the double-click position is computed from
    // widths measured in it.
    const lyr::font f{"DejaVu Sans", 16, 0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared outside the if so the offering client lives until the paste: under X the owner
        // of a selection supplies its text when asked.
        std::unique_ptr<tqtest::XClip> clip;
        if (!c.clipboard.empty())
        {
            clip = std::make_unique<tqtest::XClip>(desktop_->name());
            ASSERT_TRUE(clip->Offer(c.clipboard));
        }
        const auto in = AddInput(place, c.initial, lyr::input_view::multi_line);
        FocusAt(in, place.left + 2, place.top + 5);
        // The counter runs on across cases, so only its growth during this case's steps is
        // compared.
        const int changes = changes_.load();
        for (const auto& step : c.steps)
        {
            if (step[0] == "@double")
            {
                // The text before column N gives the pointer's x: for column 6 of "hello world"
                // that is the width of "hello " plus a few pixels, which lands inside the "w".
                const std::string prefix =
                    std::string(c.initial).substr(0, lyr::get_byte_pos_for_char_pos(c.initial, std::stoul(step[1])));
                PointTo(place.left + 1 + 5 + Width(prefix, f) + 3, place.top + 10);
                Do({"click", "--repeat", "2", "--delay", "100", "1"});
                // Gives the window time to handle the double click before the next step moves the
                // pointer, which must not alter the selected word.
                std::this_thread::sleep_for(400ms);
                continue;
            }
            Do(step);
        }
        const std::string expected = c.expected;
        EXPECT_TRUE(tqtest::WaitUntil([&] { return Text(in) == expected; }, 3s)) << Text(in);
        // Caret and selection are read in one visit to the event thread, so no event can change
        // them between the checks.
        OnUi([&] {
            EXPECT_EQ(in->caret(), c.caret) << in->caret().line << ":" << in->caret().column;
            EXPECT_EQ(in->selection_start(), c.start)
                << in->selection_start().line << ":" << in->selection_start().column;
            EXPECT_EQ(in->selection_end(), c.end) << in->selection_end().line << ":" << in->selection_end().column;
        });
        if (c.callback)
            EXPECT_GT(changes_.load(), changes);
        else
            EXPECT_EQ(changes_.load(), changes);
        OnUi([&] { window_->remove_control(in); });
        inputs_.clear();
    }
}

// Editing keys, cut and paste must leave both the text and the change count untouched, while
// select all and copy still work. The other client's text gives Ctrl+V something to insert, and
// its replacement at the end shows that the copy took place.
TEST_F(InputEdit, ReadOnlyTextCanBeSelectedAndCopiedButNotChanged)
{
    tqtest::XClip clip(desktop_->name());
    ASSERT_TRUE(clip.Offer("from elsewhere"));
    const auto in = AddInput({20, 20, 320, 50}, "fixed текст", lyr::input_view::read_only);
    FocusAt(in, 21, 35);
    Type("x");
    Do({"key", "BackSpace", "Delete", "ctrl+x", "ctrl+v", "ctrl+w"});
    EXPECT_EQ(Text(in), "fixed текст");
    EXPECT_EQ(changes_.load(), 0);
    Do({"key", "ctrl+a", "ctrl+c"});
    EXPECT_TRUE(tqtest::WaitUntil([&] { return clip.Read() == std::optional<std::string>("fixed текст"); }, 10s));
}

TEST_F(InputEdit, FindingTheCaretUnderThePointerLeavesTheTextCacheAlone)
{
    std::string line;
    // Each round adds 11 code points, so the line ends at 2002, far wider than the input. A
    // further column therefore exists at every probed x, which the check on the next prefix needs.
    while (lyr::code_points(line) < 2000)
        line += "слово word ";
    const lyr::rect place{20, 20, 620, 50};
    const auto in = AddInput(place, line);
    // Drawn once, so the input measures on its own surface.
    ASSERT_TRUE(WaitPixel(place.left + 2, place.top + 2, tqtest::input_background));
    const lyr::font f{"DejaVu Sans", 16, 0};
    // Everything runs in one visit to the event thread, so no repaint can add cache entries
    // between the two size readings. The measure_text calls in the loop fall between them as well
    // and must not add any either.
    OnUi([&] {
        const std::size_t before = lyr::tm_cache().size();
        for (int x = place.left + 10; x < place.right; x += 37)
        {
            const lyr::text_pos at = in->calculate_mouse_cursor_position(x, place.top + 5);
            // The column found is the last whose prefix fits left of the pointer.
            const int target = x + 1 - place.left - 5;
            const auto prefix = [&](std::size_t n) {
                return std::string_view(line).substr(0, lyr::get_byte_pos_for_char_pos(line, n));
            };
            // The two checks bracket the column: its prefix fits and the next one does not. At x =
            // 30 the target is 30 + 1 - 20 - 5 = 6 pixels.
            EXPECT_LE(window_->get_graphic().measure_text(prefix(at.column), f).width(), target);
            EXPECT_GT(window_->get_graphic().measure_text(prefix(at.column + 1), f).width(), target);
        }
        EXPECT_EQ(lyr::tm_cache().size(), before);
    });
}

} // namespace
