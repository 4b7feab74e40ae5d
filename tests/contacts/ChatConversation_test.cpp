// The chat pane's conversation end to end: paging older messages in, sending and replying
// through the real controller to the test conferencing server, the context menu with the real
// X clipboard, read receipts, and two clients chatting with their panes open. Input is real X
// input (xdotool); what left the client is read from the server's records and the store file.

#include "app/StorageGUID.h"
#include "controller/CallNotice.h"
#include "proto/CmdDeliveryMessages.h"
#include "tests/support/ChatPaneRig.h"
#include "tests/support/SessionClient.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TextSamples.h"
#include "tests/support/Wait.h"
#include "tests/support/XClip.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using Proto::CommandType;
using tqtest::ConferenceTestServer;
using tqtest::SessionClient;

constexpr int64_t kChatAnn = 11;
constexpr int64_t kChatBob = 12;
constexpr int64_t kChatCat = 13;
constexpr const char* kChatTeam = "team";

Proto::Message Stored(int64_t dt, int64_t author, int64_t subscriber, std::string tag, std::string shown,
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
    m.text = R"({"type":"simple","message":")" + shown + "\"}";
    return m;
}

std::vector<Proto::Message> Deliveries(const ConferenceTestServer& server, size_t conn)
{
    std::vector<Proto::Message> all;
    for (const auto& text : server.Received(conn, CommandType::DeliveryMessages))
    {
        Proto::DELIVERY_MESSAGES::Command c;
        EXPECT_TRUE(c.Parse(text)) << text;
        all.insert(all.end(), c.messages.begin(), c.messages.end());
    }
    return all;
}

class ChatConversation : public tqtest::ChatPaneTest
{
protected:
    void SetUp() override
    {
        ChatPaneTest::SetUp();
        server_.AddAccount(tqtest::AnnAccount());
        server_.AddAccount(tqtest::BobAccount());
        Proto::Conference team;
        team.id = 70;
        team.tag = kChatTeam;
        team.name = "Team";
        team.founder_id = kChatAnn;
        team.members = {Proto::Member(kChatAnn, "Ann Lee"), Proto::Member(kChatBob, "Bob Ray")};
        server_.AddConference(team);
    }

    // Ann's pane docked in a host window, in standby right of a 300-pixel list panel.
    Client::ContentPanel& OpenAnnsPane(int width = kHostWidth)
    {
        host_ = OpenHost(width);
        auto& pane = MakePane(host_, *ann_.store, *ann_.controller);
        OnUi(host_, [&] {
            pane.UpdateTop(50);
            pane.UpdateLeft(300);
            pane.Run();
        });
        return pane;
    }

    template <class T>
    T Ui(std::function<T()> read)
    {
        return OnEventThread<T>(host_, std::move(read));
    }

    // The centre of a list item in host coordinates, the item scrolled into view.
    std::pair<int, int> ItemCentre(Client::ContentPanel& pane, int item)
    {
        return Ui<std::pair<int, int>>([&] {
            auto list = pane.MessageList();
            list->select_item(item);
            list->make_selected_visible();
            const lyr::rect p = list->position();
            const int top = p.top + list->get_item_top(item) - list->get_scroll_pos();
            // The middle of what shows of it: a post taller than the list shows only a part.
            const int shown_top = std::max(top, p.top);
            const int shown_bottom = std::min(top + list->get_item_height(item), p.bottom);
            return std::pair<int, int>{(p.left + p.right) / 2, (shown_top + shown_bottom) / 2};
        });
    }

    // Right-clicks an item and returns the texts of the menu that pops up.
    std::vector<std::string> OpenMenu(Client::ContentPanel& pane, int item)
    {
        const auto [x, y] = ItemCentre(pane, item);
        ClickAt(host_, x, y, 3);
        return Ui<std::vector<std::string>>([&] {
            std::vector<std::string> texts;
            if (pane.ContextMenu()->get_list()->showed())
                for (const auto& i : pane.ContextMenu()->items())
                    texts.push_back(i.text);
            return texts;
        });
    }

    // Clicks a row of the open context menu.
    void ChooseMenuRow(Client::ContentPanel& pane, int row)
    {
        const lyr::rect menu = Ui<lyr::rect>([&] { return pane.ContextMenu()->get_list()->position(); });
        ClickAt(host_, menu.left + 20, menu.top + 16 + 32 * row);
    }

    // Clicks into the input, types the text and presses Enter.
    void TypeAndSend(Client::ContentPanel& pane, const std::string& text)
    {
        const lyr::rect input = Ui<lyr::rect>([&] { return pane.Input()->position(); });
        ClickAt(host_, (input.left + input.right) / 2, (input.top + input.bottom) / 2);
        Do(host_, {"type", "--delay", "15", text});
        Do(host_, {"key", "Return"});
    }

    ConferenceTestServer server_;
    SessionClient ann_{tqtest::AnnAccount()};
    SessionClient bob_{tqtest::BobAccount()};
    std::shared_ptr<lyr::window> host_;
};

// A chat opens on its newest 20 messages; each time the list is scrolled to its top the next
// 20 older ones come in above, the newest of them selected right above the one that was first,
// until none are left; the items keep counting from the oldest message, and each message is
// measured once.
TEST_F(ChatConversation, OpeningLoadsTwentyAndScrollingToTheTopPagesOlderIn)
{
    std::vector<Proto::Message> history;
    for (int i = 0; i < 45; ++i)
        history.push_back(Stored(1000 + i, i % 2 == 0 ? kChatBob : kChatAnn, kChatBob, "", "message " + std::to_string(i)));
    ASSERT_TRUE(ann_.store->UpdateMessages(history));
    auto& pane = OpenAnnsPane();
    OnUi(host_, [&] { pane.SetUser(kChatBob, "Bob Ray"); });
    EXPECT_EQ(Ui<std::string>([&] { return pane.TitleText()->get_text(); }), "Bob Ray");
    EXPECT_EQ(Ui<int>([&] { return pane.MessageList()->get_item_count(); }), 20);

    const lyr::rect list = Ui<lyr::rect>([&] { return pane.MessageList()->position(); });
    PointTo(host_, (list.left + list.right) / 2, list.top + 40);
    // The wheel turned as many notches as the way to the top takes (a notch moves the bar 10
    // pixels of its track), then notch by notch should rounding leave it short.
    const auto wheel_up_until = [&](int count) {
        const int notches = Ui<int>([&] {
            const auto bar = pane.MessageList()->scroll_bar();
            const double step = 10 * bar->scale();
            return step > 0 ? static_cast<int>(bar->get_scroll_pos() / step) : 0;
        });
        if (notches > 1)
            Do(host_, {"click", "--repeat", std::to_string(notches), "--delay", "10", "4"});
        for (int i = 0; i < 50 && Ui<int>([&] { return pane.MessageList()->get_item_count(); }) != count; ++i)
            Do(host_, {"click", "4"});
        return Ui<int>([&] { return pane.MessageList()->get_item_count(); });
    };
    const std::size_t measured = Ui<std::size_t>([&] { return pane.MeasuredCount(); });
    ASSERT_EQ(wheel_up_until(40), 40);
    EXPECT_EQ(Ui<int>([&] { return pane.MessageList()->selected_item(); }), 19);
    ASSERT_EQ(wheel_up_until(45), 45);
    EXPECT_EQ(Ui<int>([&] { return pane.MessageList()->selected_item(); }), 4);
    // Each page measures its own messages only: those already shown keep their posts.
    EXPECT_EQ(Ui<std::size_t>([&] { return pane.MeasuredCount(); }) - measured, 25u);

    // Nothing older is left: the top changes nothing.
    Do(host_, {"click", "--repeat", "40", "--delay", "10", "4"});
    EXPECT_EQ(Ui<int>([&] { return pane.MessageList()->get_item_count(); }), 45);
    // Every message measured once; each post drawn as an item shows the i-th oldest message.
    OnUi(host_, [&] { pane.MessageList()->scroll_to_end(); });
    Drawn(host_);
    const auto posts = Ui<std::vector<Client::FormattedPost>>([&] { return pane.Posts(); });
    ASSERT_EQ(posts.size(), 45u);
    std::set<int64_t> times;
    for (const auto& post : posts)
    {
        times.insert(post.dt);
        ASSERT_EQ(post.text_lines.size(), 1u);
        EXPECT_EQ(post.text_lines[0], "message " + std::to_string(post.dt - 1000)) << "item " << post.item;
    }
    EXPECT_EQ(times.size(), 45u);
    const int last = Ui<int>([&] {
        for (const auto& post : pane.Posts())
            if (post.dt == 1044)
                return post.item;
        return -1;
    });
    EXPECT_EQ(last, 44);
}

// A chat opens only in an open pane, only for somebody, and not again when it is the one
// shown (which would throw away the pages read and an open reply).
TEST_F(ChatConversation, OpeningIsIgnoredWhileClosedForNobodyAndForTheOpenChat)
{
    ASSERT_TRUE(ann_.store->UpdateMessages({Stored(1000, kChatBob, kChatBob, "", "hello")}));
    host_ = OpenHost();
    auto& pane = MakePane(host_, *ann_.store, *ann_.controller);
    OnUi(host_, [&] { pane.SetUser(kChatBob, "Bob Ray"); });
    EXPECT_EQ(Ui<std::string>([&] { return pane.TitleText()->get_text(); }), "") << "closed";
    OnUi(host_, [&] {
        pane.Run();
        pane.SetUser(0, "Nobody");
        pane.SetConference("", "Nothing");
    });
    EXPECT_EQ(Ui<std::string>([&] { return pane.TitleText()->get_text(); }), "");
    EXPECT_EQ(Ui<int>([&] { return pane.MessageList()->get_item_count(); }), 0);

    OnUi(host_, [&] { pane.SetUser(kChatBob, "Bob Ray"); });
    EXPECT_EQ(Ui<int>([&] { return pane.MessageList()->get_item_count(); }), 1);
    OpenMenu(pane, 0);
    ChooseMenuRow(pane, 0);
    ASSERT_TRUE(Ui<bool>([&] { return pane.ReplyOpen(); }));
    OnUi(host_, [&] { pane.SetUser(kChatBob, "Robert"); });
    EXPECT_EQ(Ui<std::string>([&] { return pane.TitleText()->get_text(); }), "Bob Ray");
    EXPECT_TRUE(Ui<bool>([&] { return pane.ReplyOpen(); }));
}

// A typed message leaves as a "simple" object, byte for byte, in a record of the open chat;
// the store holds it with status 1 until the server's echo makes it 2. A reply opened from the
// context menu takes 60 pixels from the list for its strip, leaves as a "reply" object quoting
// the message, and gives the pixels back when it has been sent.
TEST_F(ChatConversation, SentMessagesAndRepliesReachTheServerByteForByte)
{
    ASSERT_TRUE(bob_.LogOn(server_));
    const auto conn = ann_.LogOn(server_);
    ASSERT_TRUE(conn);
    auto& pane = OpenAnnsPane();
    OnUi(host_, [&] { pane.SetUser(kChatBob, "Bob Ray"); });

    server_.Ws().SetReading(false);
    const auto before = static_cast<int64_t>(std::time(nullptr));
    TypeAndSend(pane, R"(  He said "hi" \ ok  )");
    const auto after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_EQ(Ui<std::string>([&] { return pane.Input()->text(); }), "");
    tqtest::SqliteFile db(ann_.store.path);
    EXPECT_EQ(db.Scalar("select status from messages where type = 1"), "1") << "not taken by the server yet";
    server_.Ws().SetReading(true);

    ASSERT_TRUE(server_.WaitForReceived(*conn, CommandType::DeliveryMessages));
    auto sent = Deliveries(server_, *conn);
    ASSERT_EQ(sent.size(), 1u);
    const Proto::Message first = sent[0];
    EXPECT_EQ(first.text, R"({"type":"simple","message":"He said \"hi\" \\ ok"})");
    EXPECT_EQ(first.guid.size(), 36u);
    EXPECT_GE(first.dt, before);
    EXPECT_LE(first.dt, after);
    EXPECT_EQ(first.type, Proto::MessageType::Text);
    EXPECT_EQ(std::vector<int64_t>({first.author_id, first.sender_id, first.subscriber_id}),
              std::vector<int64_t>({kChatAnn, kChatAnn, kChatBob}));
    EXPECT_EQ(first.author_name, "Ann Lee");
    EXPECT_EQ(first.subscriber_name, "Bob Ray");
    EXPECT_EQ(first.conference_tag, "");
    EXPECT_EQ(first.status, Proto::MessageStatus::Created);
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return db.Scalar("select status from messages where guid = '" + first.guid + "'") == "2"; }, 10s));

    const int list_bottom = Ui<int>([&] { return pane.MessageList()->position().bottom; });
    const int bottom_height = Ui<int>([&] { return pane.BottomHeight(); });
    EXPECT_EQ(OpenMenu(pane, 0), (std::vector<std::string>{"Reply", "Copy"}));
    ChooseMenuRow(pane, 0);
    EXPECT_TRUE(Ui<bool>([&] { return pane.ReplyOpen(); }));
    EXPECT_EQ(Ui<int>([&] { return pane.BottomHeight(); }), bottom_height + 60);
    EXPECT_EQ(Ui<int>([&] { return pane.MessageList()->position().bottom; }), list_bottom + 2 - 60);
    EXPECT_EQ(Ui<std::string>([&] { return pane.ReplyQuote()->get_text(); }), "He said \"hi\" \\ ok\n");

    TypeAndSend(pane, "Sure");
    ASSERT_TRUE(server_.WaitForReceived(*conn, CommandType::DeliveryMessages, 2));
    sent = Deliveries(server_, *conn);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].text, R"({"type":"reply","guid":")" + first.guid +
                                R"(","author_id":11,"author_name":"Ann Lee","dt":)" + std::to_string(first.dt) +
                                R"(,"reply_text":"He said \"hi\" \\ ok","message":"Sure"})");
    EXPECT_FALSE(Ui<bool>([&] { return pane.ReplyOpen(); }));
    EXPECT_EQ(Ui<int>([&] { return pane.BottomHeight(); }), bottom_height);
    EXPECT_EQ(Ui<int>([&] { return pane.MessageList()->position().bottom; }), list_bottom);
}

// Nothing is sent, stored or cleared for a text of blanks alone, nor while no chat is open
// (a message to nobody would be offered to the server again at every logon).
TEST_F(ChatConversation, NothingIsSentWithoutAChatOrWithoutText)
{
    const auto conn = ann_.LogOn(server_);
    ASSERT_TRUE(conn);
    auto& pane = OpenAnnsPane();

    TypeAndSend(pane, "to nobody");
    EXPECT_EQ(Ui<std::string>([&] { return pane.Input()->text(); }), "to nobody");
    OnUi(host_, [&] {
        pane.Input()->set_text(" \n\t ");
        pane.SetUser(kChatBob, "Bob Ray");
    });
    Do(host_, {"key", "Return"});
    EXPECT_EQ(Ui<std::string>([&] { return pane.Input()->text(); }), " \n\t ");

    // A message sent now is the first thing the server gets from the pane.
    OnUi(host_, [&] { pane.Input()->set_text("now"); });
    Do(host_, {"key", "Return"});
    ASSERT_TRUE(server_.WaitForReceived(*conn, CommandType::DeliveryMessages));
    const auto sent = Deliveries(server_, *conn);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, R"({"type":"simple","message":"now"})");
    EXPECT_EQ(tqtest::SqliteFile(ann_.store.path).Rows("select text_value from messages where type = 1"),
              (std::vector<std::vector<std::string>>{{R"({"type":"simple","message":"now"})"}}));
}

// With the link down and a store that refuses the message, the typed text stays in the input
// and the reply strip stays open, and an error box says so; once the store takes it again, the
// same Enter stores it and only then clears the input and closes the strip.
TEST_F(ChatConversation, AMessageTheStoreRefusesStaysInTheInput)
{
    ann_.store->SetMyClientId(kChatAnn);
    ASSERT_TRUE(ann_.store->UpdateMessages({Stored(1000, kChatBob, kChatBob, "", "question")}));
    auto& pane = OpenAnnsPane();
    OnUi(host_, [&] { pane.SetUser(kChatBob, "Bob Ray"); });
    OpenMenu(pane, 0);
    ChooseMenuRow(pane, 0);
    ASSERT_TRUE(Ui<bool>([&] { return pane.ReplyOpen(); }));

    tqtest::SqliteFile db(ann_.store.path);
    ASSERT_EQ(db.Exec("create trigger refuse before insert on messages begin select raise(abort, 'disk full'); end"),
              "");
    TypeAndSend(pane, "keep me");
    EXPECT_EQ(Ui<std::string>([&] { return pane.Input()->text(); }), "keep me");
    EXPECT_TRUE(Ui<bool>([&] { return pane.ReplyOpen(); }));
    const auto errorBox = [&] {
        return Ui<bool>([&] {
            for (const auto& c : pane.Window()->controls())
                if (const auto w = std::dynamic_pointer_cast<lyr::window>(c))
                    if (w->caption() == lyr::locale("message", "title_error"))
                        return true;
            return false;
        });
    };
    EXPECT_TRUE(tqtest::WaitUntil(errorBox));
    EXPECT_EQ(db.Scalar("select count(*) from messages where type = 1"), "1");

    Do(host_, {"key", "Return"}); // the box's OK
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !errorBox(); }));
    ASSERT_EQ(db.Exec("drop trigger refuse"), "");
    const lyr::rect input = Ui<lyr::rect>([&] { return pane.Input()->position(); });
    ClickAt(host_, (input.left + input.right) / 2, (input.top + input.bottom) / 2);
    Do(host_, {"key", "End", "Return"});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Ui<std::string>([&] { return pane.Input()->text(); }).empty(); }));
    EXPECT_FALSE(Ui<bool>([&] { return pane.ReplyOpen(); }));
    EXPECT_EQ(db.Scalar("select count(*) from messages where type = 1 and text_value like '%keep me%' and "
                        "text_value like '%\"type\":\"reply\"%'"),
              "1");
}

// A one-to-one call's notices name the call's conference but belong to the partner's chat, the
// one a reload reads them into: the open chat shows "Call ended" as soon as the store has it.
TEST_F(ChatConversation, ACallsNoticeShowsInTheOpenChatAtOnce)
{
    ann_.store->SetMyClientId(kChatAnn);
    ASSERT_TRUE(ann_.store->UpdateMessages({Stored(1000, kChatBob, kChatBob, "", "call me")}));
    auto& pane = OpenAnnsPane();
    OnUi(host_, [&] { pane.SetUser(kChatBob, "Bob Ray"); });
    ASSERT_EQ(Ui<int>([&] { return pane.MessageList()->get_item_count(); }), 1);

    ASSERT_TRUE(ann_.store->AddMessage(Controller::MakeCallNotice(
        kChatBob, "call-5f2c", "", Proto::CallResult::Started,
        R"({"type":"system_notice","event":"call_ended","duration":65})")));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Ui<int>([&] { return pane.MessageList()->get_item_count(); }) == 2; }));
    const auto posts = Ui<std::vector<Client::FormattedPost>>([&] { return pane.Posts(); });
    bool shown = false;
    for (const auto& post : posts)
        if (post.item == 1 && !post.text_lines.empty())
            shown = post.text_lines[0].find(lyr::locale("content_panel", "call_ended")) != std::string::npos;
    EXPECT_TRUE(shown);
}

// A chat shows its newest row at the bottom of the list whatever happened while the pane was
// closed or changed its width: rows the store took for the open chat while the pane was closed
// (the toolbar turned it off for a call; the call's notices came meanwhile) are in the list when
// it opens again, and a pane narrowed for a call keeps the newest row in view rather than the
// pixels it showed. The user's own history is on the right; the partner's newest rows are on
// the left, where the bottom row is read back in the server's pixels.
TEST_F(ChatConversation, TheNewestRowShowsAfterThePaneWasClosedOrNarrowed)
{
    struct Case
    {
        const char* name;
        int64_t partner;
        std::function<void(Client::ContentPanel&)> meanwhile;
    };
    const auto notice = [](int64_t partner, std::string text) {
        return Controller::MakeCallNotice(partner, "call-5f2c", "", Proto::CallResult::Started, std::move(text));
    };
    const std::string started = R"({"type":"system_notice","event":"call_start"})";
    const std::string ended = R"({"type":"system_notice","event":"call_ended","duration":65})";
    const std::vector<Case> cases = {
        {"closed while the call's notices came", kChatBob,
         [&](Client::ContentPanel& pane) {
             OnUi(host_, [&] { pane.End(); });
             ASSERT_TRUE(ann_.store->AddMessage(notice(kChatBob, started)));
             ASSERT_TRUE(ann_.store->AddMessage(notice(kChatBob, ended)));
             // As the toolbar's chat button opens it again.
             OnUi(host_, [&] {
                 pane.Run();
                 pane.UpdateTop(50);
                 pane.UpdateLeft(300);
             });
         }},
        {"narrowed for a call after its notice came", kChatCat,
         [&](Client::ContentPanel& pane) {
             ASSERT_TRUE(ann_.store->AddMessage(notice(kChatCat, started)));
             ASSERT_TRUE(tqtest::WaitUntil([&] {
                 return Ui<int>([&] { return pane.MessageList()->get_item_count(); }) == 21;
             }));
             OnUi(host_, [&] { pane.SetConferencingMode(); });
         }},
    };
    // Signed in, so that the pane knows which messages are the user's own.
    ASSERT_TRUE(ann_.LogOn(server_));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<Proto::Message> history;
        for (int i = 0; i < 45; ++i)
            history.push_back(Stored(1000 + i, kChatAnn, c.partner, "", "my message " + std::to_string(i) +
                                                                           " with words enough for two lines"));
        ASSERT_TRUE(ann_.store->UpdateMessages(history));
        DropPanes();
        auto& pane = OpenAnnsPane();
        OnUi(host_, [&] { pane.SetUser(c.partner, "Partner"); });
        c.meanwhile(pane);

        const auto shown = Ui<std::vector<int>>([&] {
            std::lock_guard lock(ann_.store->Mutex());
            const auto list = pane.MessageList();
            return std::vector<int>{list->get_item_count(), static_cast<int>(ann_.store->GetMessages().size()),
                                    list->get_scroll_pos(), list->scroll_area()};
        });
        EXPECT_EQ(shown[0], shown[1]) << "every row of the chat is an item";
        EXPECT_EQ(shown[2], shown[3]) << "the list is at its end";
        // The bottom row is the partner's newest, on the left.
        const std::uint32_t theirs = Ui<std::uint32_t>([] { return lyr::theme_color("content_box", "someone_message"); });
        const lyr::rect list = Ui<lyr::rect>([&] { return pane.MessageList()->position(); });
        EXPECT_TRUE(PixelBecomes(host_, list.left + 20, list.bottom - 15, theirs & 0xFFFFFF));
        SaveScreenshot(host_, tqtest::BinaryDir() + "/chat_newest_row_" + std::to_string(&c - cases.data()) + ".png");
    }
}

// The reply strip quotes a long message in the quote's own font: every line fits its width
// whole, only the last says "…" that the text goes on, and the quote ends above the input
// rather than running into it. Both themes, each in a screenshot; and a message of 50 000
// letters without a blank (the chat input's limit), which is cut into the lines shown.
TEST_F(ChatConversation, TheReplyStripQuotesWholeLinesClearOfTheInput)
{
    ann_.store->SetMyClientId(kChatAnn);
    std::string long_text;
    for (int i = 0; i < 60; ++i)
        long_text += (i == 0 ? "" : " ") + std::string(i % 2 ? "quarterly" : "numbers");
    struct Case
    {
        std::string name;
        std::string text;
        std::string theme;
    };
    const std::vector<Case> cases = {
        {"words", long_text, "dark"},
        {"words", long_text, "light"},
        {"letters", tqtest::LettersWithoutBlank(50000), "dark"},
    };
    for (std::size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE(cases[c].name + " in " + cases[c].theme);
        // Each older than the one before: the case's message is the chat's first row.
        ASSERT_TRUE(ann_.store->UpdateMessages(
            {Stored(1000 - static_cast<int64_t>(c), kChatBob, kChatBob, "", cases[c].text)}));
        ASSERT_TRUE(tqtest::UseClientResources(cases[c].theme));
        DropPanes();
        auto& pane = OpenAnnsPane();
        OnUi(host_, [&] { pane.SetUser(kChatBob, "Bob Ray"); });
        OpenMenu(pane, 0);
        ChooseMenuRow(pane, 0);
        ASSERT_TRUE(Ui<bool>([&] { return pane.ReplyOpen(); }));

        const lyr::rect quote = Ui<lyr::rect>([&] { return pane.ReplyQuote()->position(); });
        const lyr::rect input = Ui<lyr::rect>([&] { return pane.Input()->position(); });
        EXPECT_LE(quote.bottom + 4, input.top) << "the quote runs into the input";
        const std::string text = Ui<std::string>([&] { return pane.ReplyQuote()->get_text(); });
        std::vector<std::string> lines;
        for (std::size_t from = 0; from < text.size();)
        {
            const std::size_t end = text.find('\n', from);
            lines.push_back(text.substr(from, end - from));
            from = end == std::string::npos ? text.size() : end + 1;
        }
        ASSERT_GE(lines.size(), 2u);
        const lyr::font font = lyr::theme_font("text", "font");
        EXPECT_LE(static_cast<int>(lines.size()) * static_cast<int>(font.size * 1.2), quote.height() + font.size);
        std::string quoted;
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            const int width = Ui<int>([&] { return lyr::measure_text(lines[i], font, &host_->get_graphic()).width(); });
            EXPECT_LE(width, quote.width()) << lines[i];
            const bool cut = lines[i].size() >= 3 && lines[i].compare(lines[i].size() - 3, 3, "…") == 0;
            EXPECT_EQ(cut, i + 1 == lines.size()) << lines[i];
            quoted += cut ? lines[i].substr(0, lines[i].size() - 3) : lines[i];
        }
        if (cases[c].name == "letters")
        {
            EXPECT_EQ(cases[c].text.rfind(quoted, 0), 0u) << "the quote is the message's start";
        }
        SaveScreenshot(host_, tqtest::BinaryDir() + "/chat_reply_strip_" +
                                  (cases[c].name == "words" ? "" : cases[c].name + "_") + cases[c].theme + ".png");
    }
}

// The context menu offers reply and copy for every message (nothing deletes messages, so no
// delete); copy puts the shown text on the real X CLIPBOARD. A second reply replaces the first
// in the strip without taking another 60 pixels, and the strip closes when another chat opens.
TEST_F(ChatConversation, ContextMenuRepliesAndCopiesWithinOneChat)
{
    ann_.store->SetMyClientId(kChatAnn);
    ASSERT_TRUE(ann_.store->UpdateMessages({Stored(1000, kChatBob, kChatBob, "", R"(from \"Bob\")"),
                                            Stored(1001, kChatAnn, kChatBob, "", "mine")}));
    auto& pane = OpenAnnsPane();
    OnUi(host_, [&] { pane.SetUser(kChatBob, "Bob Ray"); });

    EXPECT_EQ(OpenMenu(pane, 0), (std::vector<std::string>{"Reply", "Copy"}));
    ChooseMenuRow(pane, 1);
    tqtest::XClip clip(desktop_->name());
    EXPECT_EQ(clip.Read(), std::optional<std::string>(R"(from "Bob")"));

    EXPECT_EQ(OpenMenu(pane, 1), (std::vector<std::string>{"Reply", "Copy"})) << "own message: no delete";
    ChooseMenuRow(pane, 1);
    EXPECT_EQ(clip.Read(), std::optional<std::string>("mine"));

    const int list_bottom = Ui<int>([&] { return pane.MessageList()->position().bottom; });
    OpenMenu(pane, 0);
    ChooseMenuRow(pane, 0);
    EXPECT_EQ(Ui<std::string>([&] { return pane.ReplyQuote()->get_text(); }), "from \"Bob\"\n");
    OpenMenu(pane, 1);
    ChooseMenuRow(pane, 0);
    EXPECT_EQ(Ui<std::string>([&] { return pane.ReplyQuote()->get_text(); }), "mine\n");
    EXPECT_EQ(Ui<int>([&] { return pane.BottomHeight(); }), 45 + 60);
    EXPECT_EQ(Ui<int>([&] { return pane.MessageList()->position().bottom; }), list_bottom + 2 - 60);

    OnUi(host_, [&] { pane.SetConference(kChatTeam, "Team"); });
    EXPECT_FALSE(Ui<bool>([&] { return pane.ReplyOpen(); }));
    EXPECT_EQ(Ui<int>([&] { return pane.BottomHeight(); }), 45);
    EXPECT_FALSE(Ui<bool>([&] { return pane.ReplyQuote()->showed(); }));
}

// Messages arriving for the open chat are marked read: in a contact's chat the receipts
// {guid, status 4} go to the server, only for other people's messages not read yet (and the
// user's own of type 14); in a conference's chat they are kept in the store and never sent.
TEST_F(ChatConversation, ReceiptsGoOnlyForOtherPeoplesUnreadMessages)
{
    const auto conn = ann_.LogOn(server_);
    ASSERT_TRUE(conn);
    auto& pane = OpenAnnsPane();
    OnUi(host_, [&] { pane.SetUser(kChatBob, "Bob Ray"); });

    // As the server hands Ann her chat with Bob.
    const Proto::Message delivered = Stored(2001, kChatBob, kChatBob, "", "a", Proto::MessageStatus::Delivered);
    const Proto::Message read = Stored(2002, kChatBob, kChatBob, "", "b", Proto::MessageStatus::Readed);
    const Proto::Message own = Stored(2003, kChatAnn, kChatBob, "", "c", Proto::MessageStatus::Sended);
    const Proto::Message ownAnyAuthor =
        Stored(2004, kChatAnn, kChatBob, "", "d", Proto::MessageStatus::Sended, Proto::MessageType::AnyAuthor);
    const Proto::Message sent = Stored(2005, kChatBob, kChatBob, "", "e", Proto::MessageStatus::Sended);
    for (const auto& m : {delivered, read, own, ownAnyAuthor, sent})
        server_.AddStoredMessage(m);
    server_.SendText(*conn, Proto::DELIVERY_MESSAGES::Command({delivered, read, own, ownAnyAuthor, sent}).Serialize());

    ASSERT_TRUE(server_.WaitForReceived(*conn, CommandType::DeliveryMessages));
    const auto receipts = server_.Received(*conn, CommandType::DeliveryMessages);
    auto receipt = [](const Proto::Message& m) {
        Proto::Message r;
        r.guid = m.guid;
        r.status = Proto::MessageStatus::Readed;
        return r;
    };
    EXPECT_EQ(receipts[0], Proto::DELIVERY_MESSAGES::Command({receipt(sent), receipt(ownAnyAuthor), receipt(delivered)})
                               .Serialize())
        << "newest first, as the page holds them";
    tqtest::SqliteFile db(ann_.store.path);
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            return db.Scalar("select group_concat(status, '') from "
                             "(select status from messages where subscriber_id = 12 order by dt)") == "44244";
        },
        10s));

    OnUi(host_, [&] { pane.SetConference(kChatTeam, "Team"); });
    const Proto::Message inTeam = Stored(3000, kChatBob, 0, kChatTeam, "f", Proto::MessageStatus::Sended);
    server_.AddStoredMessage(inTeam);
    server_.SendText(*conn, Proto::DELIVERY_MESSAGES::Command({inTeam}).Serialize());
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return db.Scalar("select status from messages where guid = '" + inTeam.guid + "'") == "4"; }, 10s));
    // Whatever the pane sent went before this request.
    ann_.controller->LoadMessages(0);
    ASSERT_TRUE(server_.WaitForReceived(*conn, CommandType::LoadMessages));
    EXPECT_EQ(server_.Received(*conn, CommandType::DeliveryMessages).size(), 1u) << "conference receipts stay here";
}

// Ann and Bob chat 200 messages in their conference's chat through the server, each with the
// pane open in a host window of their own: every message shows once in each pane, in the
// order written, and both store files hold the same messages.
TEST_F(ChatConversation, TwoClientsChatTwoHundredMessagesWithPanesOpen)
{
    ASSERT_TRUE(ann_.LogOn(server_));
    ASSERT_TRUE(bob_.LogOn(server_));
    auto& annPane = OpenAnnsPane(800);
    OnUi(host_, [&] { annPane.SetConference(kChatTeam, "Team"); });
    const auto bobHost = Open({1000, 100, 1800, 800}, lyr::window_style{});
    ASSERT_TRUE(bobHost);
    auto& bobPane = MakePane(bobHost, *bob_.store, *bob_.controller);
    OnUi(bobHost, [&] {
        bobPane.UpdateTop(50);
        bobPane.UpdateLeft(200);
        bobPane.Run();
        bobPane.SetConference(kChatTeam, "Team");
    });

    struct Side
    {
        std::shared_ptr<lyr::window> host;
        Client::ContentPanel* pane;
        SessionClient* client;
    };
    Side sides[] = {{host_, &annPane, &ann_}, {bobHost, &bobPane, &bob_}};
    auto pageTexts = [&](Side& s) {
        return OnEventThread<std::vector<std::string>>(s.host, [&] {
            std::lock_guard lock(s.client->store->Mutex());
            std::vector<std::string> texts;
            const auto& page = s.client->store->GetMessages();
            // The conference's own notice of the store aside.
            for (auto it = page.rbegin(); it != page.rend(); ++it)
                if (it->type == Proto::MessageType::Text)
                    texts.push_back(it->text);
            return texts;
        });
    };

    std::vector<std::string> written;
    constexpr int kBlock = 10;
    for (int block = 0; block < 200 / kBlock; ++block)
    {
        Side& from = sides[block % 2];
        Side& to = sides[(block + 1) % 2];
        const std::string id = std::to_string(from.host->context().wnd);
        ASSERT_TRUE(desktop_->XDoTool({"windowactivate", "--sync", id}));
        // The first time, the pane and its input take the focus.
        if (block < 2)
        {
            const lyr::rect input = OnEventThread<lyr::rect>(from.host, [&] { return from.pane->Input()->position(); });
            ASSERT_TRUE(desktop_->XDoTool({"mousemove", "--window", id, std::to_string(input.left + 20),
                                           std::to_string(input.top + 8)}));
            Click(from.host);
        }
        // Typed key by key as a person types: each message, then Enter, which sends it; one
        // xdotool run for the block.
        std::vector<std::string> keys{"key", "--delay", "5"};
        for (int i = 0; i < kBlock; ++i)
        {
            const std::string text = (block % 2 == 0 ? "ann " : "bob ") + std::to_string(block * kBlock + i);
            written.push_back(R"({"type":"simple","message":")" + text + "\"}");
            for (const char c : text)
                keys.push_back(c == ' ' ? "space" : std::string(1, c));
            keys.push_back("Return");
        }
        Do(from.host, keys);
        // The block has reached the other side before the other one writes.
        ASSERT_TRUE(tqtest::WaitUntil([&] { return pageTexts(to).size() == written.size(); }, 20s))
            << "block " << block << ": " << pageTexts(to).size() << " arrived, the input holds '"
            << OnEventThread<std::string>(from.host, [&] { return from.pane->Input()->text(); }) << "'";
    }

    for (Side& s : sides)
    {
        SCOPED_TRACE(s.client->account.login);
        EXPECT_EQ(pageTexts(s), written);
        const auto shown = OnEventThread<std::pair<int, size_t>>(s.host, [&] {
            std::lock_guard lock(s.client->store->Mutex());
            return std::pair<int, size_t>{s.pane->MessageList()->get_item_count(), s.client->store->GetMessages().size()};
        });
        EXPECT_EQ(static_cast<size_t>(shown.first), shown.second) << "every message of the page is an item";
        const auto posts = OnEventThread<std::vector<Client::FormattedPost>>(s.host, [&] { return s.pane->Posts(); });
        std::set<int> items;
        for (const auto& p : posts)
            items.insert(p.item);
        EXPECT_EQ(posts.size(), shown.second) << "each message measured once";
        EXPECT_EQ(items.size(), shown.second);
    }
    const std::string rows = "select guid, dt, author_id, text_value from messages "
                             "where conference_tag = 'team' and type = 1 order by dt, id";
    EXPECT_EQ(tqtest::SqliteFile(ann_.store.path).Rows(rows), tqtest::SqliteFile(bob_.store.path).Rows(rows));
    EXPECT_EQ(tqtest::SqliteFile(ann_.store.path).Rows(rows).size(), 200u);
}

} // namespace
