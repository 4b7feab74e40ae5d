// The input and the desktop's clipboard: text copied from an input reaches another X client
// (xclip) and text another client offers is pasted, Cyrillic intact both ways; a password is
// never copied; a paste beyond the limit inserts nothing; pasted text keeps the field's rules;
// an owner that answers late never stalls the event thread.

#include "tests/support/ClipboardOwner.h"
#include "tests/support/InputWindow.h"
#include "tests/support/XClip.h"
#include "toolkit/clipboard_tools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

class InputClipboard : public tqtest::InputWindow
{
protected:
    bool ClipboardHolds(tqtest::XClip& clip, const std::string& text)
    {
        return tqtest::WaitUntil([&] { return clip.Read() == std::optional<std::string>(text); }, 10s);
    }
    // Returns once every paste asked for so far has been taken in by its input: the clipboard's
    // worker answers requests in order, and each answer before this one was posted to the event
    // thread before this one was given; the marker that follows comes after those posts.
    void PastesTakenIn()
    {
        std::atomic<bool> answered{false};
        lyr::system_context context = window_->context();
        lyr::clipboard_request_text(context, [&answered](std::string) { answered = true; });
        ASSERT_TRUE(tqtest::WaitUntil([&] { return answered.load(); }, 10s));
        OnUi([] {});
    }
};

TEST_F(InputClipboard, CopyAndPasteCrossToAnotherClientBothWays)
{
    tqtest::XClip clip(desktop_->name());
    const auto in = AddInput({20, 20, 420, 120}, "Привет, мир\nsecond line", lyr::input_view::multi_line);
    FocusAt(in, 22, 25);
    Do({"key", "ctrl+a", "ctrl+c"});
    EXPECT_TRUE(ClipboardHolds(clip, "Привет, мир\nsecond line"));

    // Ctrl+X copies and deletes.
    Do({"key", "ctrl+a", "ctrl+x"});
    EXPECT_TRUE(ClipboardHolds(clip, "Привет, мир\nsecond line"));
    EXPECT_EQ(Text(in), "");

    ASSERT_TRUE(clip.Offer("Ёжик в тумане"));
    Do({"key", "ctrl+v"});
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Text(in) == "Ёжик в тумане"; }, 10s)) << Text(in);
    EXPECT_EQ(Caret(in), (lyr::text_pos{0, 13}));
}

TEST_F(InputClipboard, OwnTextIsServedWhileTheEventThreadIsBusy)
{
    // The clipboard answers on a connection of its own: a blocked event thread does not keep
    // another program waiting.
    tqtest::XClip clip(desktop_->name());
    lyr::system_context context = window_->context();
    lyr::clipboard_put("ответ", context);
    std::optional<std::string> read;
    OnUi([&] { read = clip.Read(); });
    EXPECT_EQ(read, std::optional<std::string>("ответ"));
    EXPECT_TRUE(lyr::is_text_in_clipboard(context));
    EXPECT_EQ(lyr::clipboard_get_text(context), "ответ");
}

TEST_F(InputClipboard, PasswordIsNeverCopiedAndCutOnlyDeletes)
{
    tqtest::XClip clip(desktop_->name());
    ASSERT_TRUE(clip.Offer("before"));
    const auto in = AddInput({20, 20, 320, 50}, "секрет", lyr::input_view::password);
    FocusAt(in, 22, 22);
    // End, after the copy, moves the caret to the end and drops the selection: once that shows,
    // the copy has been handled.
    Do({"key", "ctrl+a", "ctrl+c", "End"});
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            return Read<bool>([&] {
                return in->caret() == lyr::text_pos{0, 6} && in->selection_start() == in->selection_end();
            });
        },
        10s));
    EXPECT_EQ(clip.Read(), std::optional<std::string>("before"));
    Do({"key", "ctrl+a", "ctrl+x"});
    EXPECT_EQ(Text(in), "");
    EXPECT_EQ(clip.Read(), std::optional<std::string>("before"));
}

TEST_F(InputClipboard, PasteBeyondTheLimitInsertsNothing)
{
    tqtest::XClip clip(desktop_->name());
    ASSERT_TRUE(clip.Offer("123456"));
    const auto in = AddInput({20, 20, 320, 50}, "abcde", lyr::input_view::single_line, lyr::input_content::digits, 10);
    FocusAt(in, 22, 22);
    Do({"key", "ctrl+v"});
    PastesTakenIn();
    EXPECT_EQ(Text(in), "abcde");
    // Digits pass the field's filter; the limit counts code points (here 10).
    ASSERT_TRUE(clip.Offer("12345"));
    Do({"key", "ctrl+v"});
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Text(in) == "12345abcde"; }, 10s)) << Text(in);
}

TEST_F(InputClipboard, LargeTextFromAnotherClientArrivesInPieces)
{
    // Beyond one X request xclip hands its text over incrementally (INCR).
    std::string text;
    while (text.size() < 3u * 1024u * 1024u)
        text += "строка " + std::to_string(text.size()) + "\n";
    tqtest::XClip clip(desktop_->name());
    ASSERT_TRUE(clip.Offer(text));
    lyr::system_context context = window_->context();
    EXPECT_TRUE(lyr::is_text_in_clipboard(context));
    const std::string got = lyr::clipboard_get_text(context);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
}

// A program that owns the clipboard but answers late, or never (hung), must not freeze every
// window: Ctrl+V asks for the text and the event thread goes on; the text goes in when it comes.
TEST_F(InputClipboard, PasteFromAnOwnerThatAnswersLateLeavesTheEventThreadFree)
{
    tqtest::ClipboardOwner owner(desktop_->name());
    ASSERT_TRUE(owner.Own("поздний ответ"));
    const auto in = AddInput({20, 20, 320, 50});
    FocusAt(in, 22, 22);
    Do({"key", "ctrl+v"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !owner.Requests().empty(); }, 10s));
    // The owner holds the request: the event thread runs this all the same, and another
    // Ctrl+V while the first paste is on its way adds nothing.
    Do({"key", "ctrl+v"});
    EXPECT_EQ(Text(in), "");
    owner.AnswerAll();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Text(in) == "поздний ответ"; }, 10s)) << Text(in);
    // The text is asked for directly, without a round of TARGETS first.
    EXPECT_EQ(owner.Requests(), std::vector<std::string>{"UTF8_STRING"});
}

// Pasted text keeps the rules typed text keeps: a one-line field (a proxy address, a password)
// takes the first line without control characters, and a digits or number field (a port)
// refuses a paste holding anything else.
TEST_F(InputClipboard, PasteKeepsTheFieldsRules)
{
    using V = lyr::input_view;
    using C = lyr::input_content;
    struct Case
    {
        const char* name;
        V view;
        C content;
        std::string pasted;
        std::string expected; // empty: refused
    };
    const std::vector<Case> cases = {
        {"address with a header after it", V::single_line, C::any, "proxy.example\r\nX: y", "proxy.example"},
        {"lines split by a lone return", V::single_line, C::any, "first\rsecond", "first"},
        {"password with control bytes", V::password, C::any, "pa\tss\x01wo\x1brd\nnext", "password"},
        {"port with a letter", V::single_line, C::digits, "80a", ""},
        {"port with a line break after it", V::single_line, C::digits, "8080\n", "8080"},
        {"number with its signs", V::single_line, C::number, "-1,5.0", "-1,5.0"},
        {"number with an exponent", V::single_line, C::number, "1e5", ""},
        {"several lines where they belong", V::multi_line, C::any, "one\ntwo", "one\ntwo"},
    };
    tqtest::ClipboardOwner owner(desktop_->name());
    std::size_t asked = 0;
    int top = 10;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto in = AddInput({20, top, 320, top + 40}, "", c.view, c.content);
        FocusAt(in, 22, top + 4);
        ASSERT_TRUE(owner.Own(c.pasted));
        owner.AnswerAll();
        Do({"key", "ctrl+v"});
        ++asked;
        if (!c.expected.empty())
            EXPECT_TRUE(tqtest::WaitUntil([&] { return Text(in) == c.expected; }, 10s)) << Text(in);
        else
        {
            // A Ctrl+V is taken only once the one before it is done: when the owner is asked
            // again, the refused paste has been dealt with.
            for (int i = 0; i < 100 && owner.Requests().size() <= asked; ++i)
                Do({"key", "ctrl+v"});
            ASSERT_GT(owner.Requests().size(), asked);
            asked = owner.Requests().size();
            EXPECT_EQ(Text(in), "");
        }
        top += 50;
    }
}

} // namespace
