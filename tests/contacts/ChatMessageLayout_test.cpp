// How the chat pane measures and draws one message: wrapped at three quarters of the list's
// width (quotes 10 pixels narrower), the bubble sized from its lines, the time and the status
// icon, the author's name only over other people's text in a conference, own messages on the
// right in their own colour with the icon of their delivery status. Sizes are checked against
// the same fonts measured on the same surface; drawing is checked in the server's pixels.

#include "app/HumanTime.h"
#include "app/StorageGUID.h"
#include "client/contacts/MessageText.h"
#include "tests/support/ChatPaneRig.h"
#include "tests/support/SessionClient.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using tqtest::ConferenceTestServer;
using tqtest::SessionClient;

constexpr int64_t kLayoutAnn = 11;
constexpr int64_t kLayoutBob = 12;

Proto::Message Message(int64_t dt, int64_t author, int64_t subscriber, std::string tag, std::string text,
                       Proto::MessageStatus status = Proto::MessageStatus::Readed,
                       Proto::MessageType type = Proto::MessageType::Text)
{
    Proto::Message m;
    m.guid = Storage::GUID();
    m.dt = dt;
    m.type = type;
    m.author_id = author;
    m.sender_id = author;
    m.subscriber_id = subscriber;
    m.conference_tag = std::move(tag);
    m.status = status;
    m.text = std::move(text);
    return m;
}

std::string Simple(const std::string& shown)
{
    return R"({"type":"simple","message":")" + shown + "\"}";
}

// Short words of two lengths: lines cut at widths a few pixels apart come out different.
std::string Words(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::string(i == 0 ? "" : " ") + (i % 3 == 2 ? "bb" : "a");
    return text;
}

class ChatMessageLayout : public tqtest::ChatPaneTest
{
protected:
    void SetUp() override
    {
        ChatPaneTest::SetUp();
        server_.AddAccount(tqtest::AnnAccount());
        ASSERT_TRUE(ann_.LogOn(server_));
        ASSERT_TRUE(ann_.store->UpdateContacts(tqtest::SortBy(1), false,
                                               {Proto::Member(kLayoutBob, Proto::MemberState::Online, "bob", "Bob Ray", "42", {})}));
        host_ = OpenHost();
        pane_ = &MakePane(host_, *ann_.store, *ann_.controller);
    }

    // Docked and conferencing, with a message list `list_width` pixels wide.
    void OpenWithListWidth(int list_width)
    {
        OnUi(host_, [&] {
            lyr::config::set_int("ContentPanel", "Width", list_width + 12);
            pane_->UpdateTop(50);
            pane_->SetConferencingMode();
            pane_->Run();
        });
    }

    template <class T>
    T Ui(std::function<T()> read)
    {
        return OnEventThread<T>(host_, std::move(read));
    }

    // The post of an item, as the pane keeps it.
    Client::FormattedPost Post(int item)
    {
        return Ui<Client::FormattedPost>([&] {
            for (const auto& p : pane_->Posts())
                if (p.item == item)
                    return p;
            ADD_FAILURE() << "no post for item " << item;
            return Client::FormattedPost{};
        });
    }

    // The width of a text in a font, measured as the pane measures.
    int Width(const std::string& text, const char* control, const char* value)
    {
        return Ui<int>([&] {
            return lyr::measure_text(text, lyr::theme_font(control, value), &host_->get_graphic()).width();
        });
    }

    // The lines the chat's wrapping cuts a text into at that width.
    std::vector<std::string> Wrapped(const std::string& text, int width)
    {
        return Ui<std::vector<std::string>>([&] {
            std::vector<std::string> lines;
            int w = width;
            int line_height = 0;
            Client::SplitLines(text, lines, w, line_height, host_->get_graphic());
            return lines;
        });
    }

    // An item's rectangle in host coordinates.
    lyr::rect ItemRect(int item)
    {
        return Ui<lyr::rect>([&] {
            const auto list = pane_->MessageList();
            const lyr::rect p = list->position();
            const int top = p.top + list->get_item_top(item) - list->get_scroll_pos();
            return lyr::rect{p.left, top, p.right, top + list->get_item_height(item)};
        });
    }

    void HugeMessageCappedAndLongWordBroken(const std::string& theme)
    {
        std::string feeds;
        feeds.reserve(300000 * 4);
        for (int i = 0; i < 300000; ++i)
            feeds += i == 0 ? "x" : "\\nx";
        const std::string link = "https://files.example/reports/2026/quarterly-numbers-for-the-whole-company-final-v7.pdf";
        const int64_t dt = 1700000000;
        ASSERT_TRUE(ann_.store->UpdateMessages({
            Message(dt, kLayoutBob, kLayoutBob, "", Simple("before")),
            Message(dt + 1, kLayoutBob, kLayoutBob, "", Simple(feeds)),
            Message(dt + 2, kLayoutBob, kLayoutBob, "", Simple("see " + link)),
        }));
        OpenWithListWidth(400);
        OnUi(host_, [&] { pane_->SetUser(kLayoutBob, "Bob Ray"); });

        const Client::FormattedPost huge = Post(1);
        ASSERT_FALSE(huge.text_lines.empty());
        EXPECT_LE(huge.text_lines.size(), 200u);
        EXPECT_EQ(huge.text_lines.front(), "x");
        EXPECT_EQ(huge.text_lines.back(), "…");

        const Client::FormattedPost linked = Post(2);
        std::string joined;
        for (const auto& line : linked.text_lines)
        {
            EXPECT_LE(Width(line, "content_box", "message_font"), 300 + Width(" ", "content_box", "message_font"))
                << line;
            joined += line;
        }
        EXPECT_EQ(joined, "see " + link + " ");
        EXPECT_GT(linked.text_lines.size(), 2u);

        OnUi(host_, [&] { pane_->MessageList()->scroll_to_end(); });
        Drawn(host_);
        SaveScreenshot(host_, tqtest::BinaryDir() + "/chat_long_words_" + theme + ".png");
        OnUi(host_, [&] {
            pane_->MessageList()->select_item(1);
            pane_->MessageList()->make_selected_visible();
        });
        Drawn(host_);
        SaveScreenshot(host_, tqtest::BinaryDir() + "/chat_huge_message_" + theme + ".png");
    }

    ConferenceTestServer server_;
    SessionClient ann_{tqtest::AnnAccount()};
    std::shared_ptr<lyr::window> host_;
    Client::ContentPanel* pane_ = nullptr;
};

// With a list 400 pixels wide, text wraps at 300 and a quote at 290; a reply whose quote is
// wider than its text takes the quote's widest line + 10; a message that shows no text is just
// the time row, as wide as the time and the status icon need.
TEST_F(ChatMessageLayout, PostsWrapAtThreeQuartersOfTheListWidth)
{
    const int64_t dt = 1700000000;
    ASSERT_TRUE(ann_.store->UpdateMessages({
        Message(dt, kLayoutBob, kLayoutBob, "", Simple(Words(150))),
        Message(dt + 1, kLayoutBob, kLayoutBob, "",
                R"({"type":"reply","guid":"g","author_id":11,"author_name":"Ann Lee","dt":1,"reply_text":")" + Words(100) +
                    R"(","message":"ok"})"),
        Message(dt + 2, kLayoutBob, kLayoutBob, "", R"({"type":"unknown","message":"never shown"})"),
    }));
    OpenWithListWidth(400);
    OnUi(host_, [&] { pane_->SetUser(kLayoutBob, "Bob Ray"); });
    ASSERT_EQ(Ui<int>([&] { return pane_->MessageList()->position().width(); }), 400);

    const auto message_width = [&](const std::string& s) { return Width(s, "content_box", "message_font"); };
    const Client::FormattedPost text = Post(0);
    EXPECT_EQ(text.text_lines, Wrapped(Words(150), 300));
    EXPECT_GT(text.text_lines.size(), 2u);
    EXPECT_TRUE(text.reply_lines.empty());
    int widest = 0;
    for (const auto& line : text.text_lines)
        widest = std::max(widest, message_width(line));
    EXPECT_EQ(text.size.width(), widest);

    const std::string time = Ui<std::string>([&] { return Common::toHumanTime(dt + 2, lyr::get_locale()); });
    const int tw = Width(time, "content_box", "time_font");
    const int th = Ui<int>([&] {
        return lyr::measure_text(time, lyr::theme_font("content_box", "time_font"), &host_->get_graphic()).height();
    });
    const int icon = Ui<int>([&] { return lyr::image("ContentPanel/msg_readed.png", nullptr).width(); });
    const int lh = text.line_height;
    EXPECT_EQ(text.size.height(), static_cast<int>(text.text_lines.size()) * lh + 15 + th);

    const Client::FormattedPost reply = Post(1);
    EXPECT_EQ(reply.reply_lines, Wrapped(Words(100), 290));
    EXPECT_EQ(reply.text_lines, (std::vector<std::string>{"ok"}));
    EXPECT_EQ(reply.reply_author, "Ann Lee");
    int widest_quote = 0;
    for (const auto& line : reply.reply_lines)
        widest_quote = std::max(widest_quote, message_width(line));
    EXPECT_EQ(reply.size.width(), widest_quote + 10);
    EXPECT_EQ(reply.size.height(), (1 + static_cast<int>(reply.reply_lines.size()) + 2) * lh + 15 + th);

    const Client::FormattedPost empty = Post(2);
    EXPECT_TRUE(empty.text_lines.empty());
    EXPECT_EQ(empty.size, (lyr::rect{0, 0, tw + icon + 10, 15 + th}));
    EXPECT_EQ(Ui<int>([&] { return pane_->MessageList()->get_item_height(2); }), 15 + th + 10);
}

// One message of 300 000 line feeds, and a long link, between two short messages: the huge one
// takes a bounded number of lines ending in "…", so opening the chat neither keeps nor draws
// them all; the link is broken inside at the wrapping width rather than cut at the bubble's
// edge. Shown in both themes, each in screenshots.
class ChatMessageLayoutLight : public ChatMessageLayout
{
protected:
    std::string ThemeName() const override { return "light"; }
};

TEST_F(ChatMessageLayout, AHugeMessageIsCappedAndALongWordIsBrokenInside)
{
    HugeMessageCappedAndLongWordBroken("dark");
}

TEST_F(ChatMessageLayoutLight, AHugeMessageIsCappedAndALongWordIsBrokenInside)
{
    HugeMessageCappedAndLongWordBroken("light");
}

// Messages of one unbroken run of characters (a pasted blob, a long link) of 5 000, 50 000 and
// 500 000 characters: each shows its first 150 lines, the last of them "…", every other line as
// much of the text as fits the wrapping width (300 of a list 400 wide) with nothing lost or
// repeated between them, inside the bubble. Laying one out stops at the lines shown, so opening
// the chat comes back however long the run.
TEST_F(ChatMessageLayout, AnUnbrokenMessageOfAnyLengthShowsItsFirstLinesInsideTheBubble)
{
    // Wide characters of one, two and three bytes, so that 5 000 of them fill more than 150
    // lines; a cut never splits one.
    const std::vector<std::string> pattern = {"W", "m", "@", "\xC3\x84", "M", "%", "\xE2\x82\xAC", "w", "G", "\xC3\x96", "Q"};
    const auto run = [&](std::size_t characters) {
        std::string text;
        for (std::size_t i = 0; i < characters; ++i)
            text += pattern[(i * 7 + i / 13) % pattern.size()];
        return text;
    };
    const std::vector<std::size_t> lengths = {5000, 50000, 500000};
    std::vector<Proto::Message> messages;
    for (std::size_t i = 0; i < lengths.size(); ++i)
        messages.push_back(Message(1700000000 + static_cast<int64_t>(i), kLayoutBob, kLayoutBob, "",
                                   Simple(run(lengths[i]))));
    ASSERT_TRUE(ann_.store->UpdateMessages(messages));
    OpenWithListWidth(400);
    OnUi(host_, [&] { pane_->SetUser(kLayoutBob, "Bob Ray"); });
    ASSERT_EQ(Ui<int>([&] { return pane_->MessageList()->get_item_count(); }), 3);

    for (std::size_t item = 0; item < lengths.size(); ++item)
    {
        SCOPED_TRACE(std::to_string(lengths[item]) + " characters");
        const std::string text = run(lengths[item]);
        const Client::FormattedPost post = Post(static_cast<int>(item));
        ASSERT_EQ(post.text_lines.size(), 150u);
        EXPECT_EQ(post.text_lines.back(), "…");
        // Each line's width, and its width with the next character of the text added.
        struct Widths
        {
            int line;
            int longer;
        };
        std::size_t at = 0;
        std::vector<std::string> longer;
        for (std::size_t i = 0; i + 1 < post.text_lines.size(); ++i)
        {
            const std::string& line = post.text_lines[i];
            ASSERT_EQ(text.compare(at, line.size(), line), 0) << "line " << i << " is not the text that follows";
            at += line.size();
            std::size_t next = at + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
                ++next;
            longer.push_back(text.substr(at - line.size(), next - (at - line.size())));
        }
        const auto widths = Ui<std::vector<Widths>>([&] {
            const lyr::font font = lyr::theme_font("content_box", "message_font");
            std::vector<Widths> out;
            for (std::size_t i = 0; i < longer.size(); ++i)
                out.push_back({lyr::measure_text(post.text_lines[i], font, &host_->get_graphic()).width(),
                               lyr::measure_text(longer[i], font, &host_->get_graphic()).width()});
            return out;
        });
        for (std::size_t i = 0; i < widths.size(); ++i)
        {
            EXPECT_LE(widths[i].line, 300) << "line " << i << ": " << post.text_lines[i];
            EXPECT_GT(widths[i].longer, 300) << "line " << i << " ends before the room does: " << post.text_lines[i];
            EXPECT_LE(widths[i].line, post.size.width()) << "line " << i;
        }
        EXPECT_LE(post.size.width(), 400 - 30) << "the bubble runs past the list";
    }
    OnUi(host_, [&] { pane_->MessageList()->scroll_to_end(); });
    Drawn(host_);
    SaveScreenshot(host_, tqtest::BinaryDir() + "/chat_unbroken_message.png");
}

// The author's name heads other people's text messages in a conference's chat only: not the
// user's own, not notices, and nothing in a contact's chat. Made narrower, the pane wraps its
// messages again for the new width.
TEST_F(ChatMessageLayout, AuthorNamesHeadOtherPeoplesTextInConferences)
{
    ASSERT_TRUE(ann_.store->UpdateMessages({
        Message(1000, kLayoutBob, 0, "team", Simple("from Bob")),
        Message(1001, kLayoutAnn, 0, "team", Simple("from Ann")),
        Message(1002, kLayoutBob, 0, "team", R"({"type":"system_notice","event":"added_to_conference"})",
                Proto::MessageStatus::Readed, Proto::MessageType::ConferenceNotice),
        Message(1003, kLayoutBob, kLayoutBob, "", Simple(Words(150))),
    }));
    OpenWithListWidth(400);
    OnUi(host_, [&] { pane_->SetConference("team", "Team"); });
    EXPECT_EQ(Post(0).author, "Bob Ray");
    EXPECT_EQ(Post(1).author, "");
    EXPECT_EQ(Post(2).author, "");
    const int lh = Post(0).line_height;
    EXPECT_EQ(Post(0).size.height() - Post(1).size.height(), 2 * lh) << "two lines for the name";

    OnUi(host_, [&] { pane_->SetUser(kLayoutBob, "Bob Ray"); });
    EXPECT_EQ(Post(0).author, "");
    const std::size_t wide_lines = Post(0).text_lines.size();
    OnUi(host_, [&] {
        lyr::config::set_int("ContentPanel", "Width", 212);
        pane_->UpdateSize(kHostWidth, kHostHeight);
    });
    ASSERT_EQ(Ui<int>([&] { return pane_->MessageList()->position().width(); }), 200);
    const auto narrow = Post(0);
    EXPECT_GT(narrow.text_lines.size(), wide_lines);
    EXPECT_EQ(narrow.text_lines, Wrapped(Words(150), 150));
}

// In the pane beside a call (a list some 280 pixels wide) the word that ends a line too wide
// for three quarters of the list still has to fit the bubble: every line of every post, the
// notices' texts too, stays inside the bubble's text room (the list less 30 pixels), where
// nothing of it is cut off at the pane's edge.
TEST_F(ChatMessageLayout, InANarrowPaneEveryLineStaysInsideItsBubble)
{
    ASSERT_TRUE(ann_.store->UpdateMessages({
        Message(1000, kLayoutBob, 0, "team", R"({"type":"system_notice","event":"added_to_conference"})",
                Proto::MessageStatus::Readed, Proto::MessageType::ConferenceNotice),
        Message(1001, kLayoutBob, 0, "team", Simple("Shall we go through the quarterly accessibility recommendations afterwards?")),
        Message(1002, kLayoutAnn, 0, "team", Simple("Internationalization considerations notwithstanding, yes")),
    }));
    OpenWithListWidth(280);
    OnUi(host_, [&] { pane_->SetConference("team", "Team"); });
    ASSERT_EQ(Ui<int>([&] { return pane_->MessageList()->position().width(); }), 280);
    for (int item = 0; item < 3; ++item)
    {
        const Client::FormattedPost post = Post(item);
        ASSERT_FALSE(post.text_lines.empty()) << item;
        for (const auto& line : post.text_lines)
            EXPECT_LE(Width(line, "content_box", "message_font"), 280 - 30) << "item " << item << ": \"" << line << "\"";
    }
}

// Own messages sit on the right in the "my_message" colour, other people's on the left in
// "someone_message"; an own message shows the icon of its status, the "created" one for a
// status the icons do not know.
TEST_F(ChatMessageLayout, OwnMessagesRightWithTheirStatusIcon)
{
    ASSERT_TRUE(ann_.store->UpdateMessages({
        Message(1000, kLayoutBob, kLayoutBob, "", Simple("theirs")),
        Message(1001, kLayoutAnn, kLayoutBob, "", Simple("created"), Proto::MessageStatus::Created),
        Message(1002, kLayoutAnn, kLayoutBob, "", Simple("odd"), static_cast<Proto::MessageStatus>(5)),
        Message(1003, kLayoutAnn, kLayoutBob, "", Simple("read"), Proto::MessageStatus::Readed),
    }));
    OpenWithListWidth(400);
    OnUi(host_, [&] { pane_->SetUser(kLayoutBob, "Bob Ray"); });
    const std::uint32_t mine = Ui<std::uint32_t>([] { return lyr::theme_color("content_box", "my_message"); });
    const std::uint32_t theirs = Ui<std::uint32_t>([] { return lyr::theme_color("content_box", "someone_message"); });
    const int icon = Ui<int>([&] { return lyr::image("ContentPanel/msg_readed.png", nullptr).width(); });

    const lyr::rect other = ItemRect(0);
    const int other_width = Post(0).size.width();
    EXPECT_TRUE(PixelBecomes(host_, other.left + 10 + (other_width + 30) / 2, other.top + 2, theirs & 0xFFFFFF));
    EXPECT_NE(PixelAt(host_, other.right - 20, other.top + 2), theirs & 0xFFFFFF);

    std::vector<std::vector<std::uint32_t>> icons;
    for (int item = 1; item <= 3; ++item)
    {
        const lyr::rect r = ItemRect(item);
        const int right = r.right - 10;
        const int left = right - Post(item).size.width() - 20;
        EXPECT_TRUE(PixelBecomes(host_, (left + right) / 2, r.top + 2, mine & 0xFFFFFF)) << "item " << item;
        EXPECT_NE(PixelAt(host_, r.left + 20, r.top + 2), mine & 0xFFFFFF);
        const int bottom = r.bottom - 6;
        icons.push_back(reader_->Pixels(host_->context().wnd, right - 10 - icon, bottom - icon - 5, icon, icon));
    }
    EXPECT_EQ(icons[1], icons[0]) << "status 5 shows the created icon";
    EXPECT_NE(icons[2], icons[0]) << "the read icon is another";
}

} // namespace
