// Calls between two real programs on one conferencing test server, each with its own settings,
// store and keyring entry, on the shared desktop: Alice calls Bob from her contact list, Bob's
// question box asks with the ring, and what each answer (or none, or a cancel) does is read from
// the server's records, the windows on the screen, the programs' logs and their stores. A third
// user, a bare session controller, forges a cancel and calls while Bob is busy.
// Also: a member's floor request answered by Bob, and the unread count's sound; scheduled
// starts while a call's question is open, a message arriving while a call or a start rings,
// ring ends that come after the answer, and a scheduled join that failed.
// Alice's real program calls from her list in the first test.

#include "app/SrvUsrCode.h"
#include "proto/CmdCallResponse.h"
#include "proto/CmdConnectToConferenceRequest.h"
#include "proto/CmdDeliveryMessages.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdSendConnectToConference.h"
#include "proto/CmdWantSpeak.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/SessionClient.h"
#include "tests/support/SinkMonitor.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_calls_app
{

namespace
{

// The question box's buttons in the main window (1200 x 700), the box centred in it.
constexpr int kYesX = 570, kNoX = 690, kButtonY = 400;
// The same buttons in the box's own coordinates (300 x 150), for clicks that come from beside
// the spot: a pointer already resting where the click goes (the previous program's same
// button) would bring the box no motion, and the click would not reach the button.
constexpr int kBoxWidth = 300, kBoxHeight = 150, kBoxYesX = 120, kBoxNoX = 240, kBoxButtonY = 125;

std::size_t Count(const std::string& text, const std::string& fragment)
{
    std::size_t n = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
        ++n;
    return n;
}

class CallsApp : public ::testing::Test
{
protected:
    static tqtest::AppRig::Options Options()
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.keyring = true;
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        // Alice's list shows Bob in a group of her own: a directory entry of that name, which
        // the server resolves to Bob's account when Alice calls it.
        rig_.Server().SetGroups({Proto::Group(1, 0, "friends", "Friends", alice_.id, "", 0x2, 0, false)});
        Proto::Member entry(kBobEntry, "Bob");
        entry.login = "bob-entry";
        entry.state = Proto::MemberState::Online;
        entry.groups = {Proto::Group(1, 0, "friends", "Friends", alice_.id, "", 0x2, 0, false)};
        rig_.Server().AddDirectoryMember(entry);
        alice_.contacts = {kBobEntry};
        bob_.contacts = {alice_.id}; // an unread count is kept per contact
        rig_.Server().AddAccount(alice_);
        rig_.Server().AddAccount(bob_);
        rig_.Server().AddAccount(carl_.account);
        rig_.Server().AddAccount(dan_.account);
    }
    void TearDown() override
    {
        for (const auto& [address, login] : markers_)
        {
            const std::string marker =
                "TessellinkClientRunned" + std::to_string(getuid()) + "_" + Common::SrvUsrCode(address, login);
            boost::interprocess::shared_memory_object::remove(marker.c_str());
        }
    }

    // A program signed in as `account`, its window up and its lists asked for; `extra` is laid
    // over the sign-in settings. Its server session comes back in `session`.
    tqtest::AppRig::Client& Start(const tqtest::TestAccount& account, std::size_t& session,
                                  const tqtest::Settings& extra = {}, const std::string& run = {},
                                  const std::map<std::string, std::optional<std::string>>& env = {})
    {
        tqtest::Settings settings = rig_.SignIn(account);
        settings["Connection"].erase("Secure");
        settings["MainFrame"]["HideToTray"] = "0";
        // A question stays until the test answers it.
        settings["User"]["AutoAnswerRinging"] = "100";
        settings = tqtest::Merge(settings, extra);
        markers_.emplace_back(settings["Connection"]["Address"], account.login);
        auto& app = rig_.Start(account.login + run, settings, {}, true, env);
        EXPECT_NE(app.Window(), 0u) << app.Log();
        std::optional<std::size_t> found;
        EXPECT_TRUE(rig_.Server().WaitFor([&] { return (found = rig_.Server().SessionOf(account.id)).has_value(); }))
            << app.Log();
        session = found.value_or(0);
        if (account.id == alice_.id)
            alice_session_ = session;
        EXPECT_TRUE(rig_.Server().WaitForReceived(session, CommandType::ConferencesList)) << app.Log();
        EXPECT_TRUE(app.WaitForLog("Logon success")) << app.Log();
        return app;
    }

    // Alice's double click on Bob, the only contact of her list.
    void CallBobFromTheList(tqtest::AppRig::Client& alice)
    {
        const xcb_window_t w = alice.Window();
        // The list is filled once the contact list arrived and was drawn.
        ASSERT_TRUE(rig_.Server().WaitForSent(alice_session_, CommandType::ContactList)) << alice.Log();
        std::this_thread::sleep_for(1s); // the row is drawn by the event thread after the list arrives
        rig_.Screenshot(0, "calls-contact-list.png");
        // One xdotool run for both presses: two runs may fall outside the double-click time
        // on a loaded machine.
        ASSERT_TRUE(rig_.DoubleClick(w, kContactX, kContactY));
    }

    // The program's question box is drawn docked in the middle of its main window: open while
    // its green "yes" button is there. Returns the main window (the box's coordinates are
    // the main window's), 0 when no question showed within `timeout`.
    xcb_window_t QuestionOf(tqtest::AppRig::Client& app, std::chrono::milliseconds timeout = 20s)
    {
        const xcb_window_t main = app.Window();
        const auto green = [&] {
            const std::uint32_t p = rig_.Pixel(main, kYesX, kButtonY);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            return p != 0xFFFFFFFF && g > r + 40 && g > b + 40;
        };
        return tqtest::WaitUntil(green, timeout) ? main : 0;
    }
    bool QuestionClosed(tqtest::AppRig::Client& app) { return QuestionOf(app, 200ms) == 0; }

    // The answer types of the call_response texts that went to `session`.
    std::vector<Proto::CALL_RESPONSE::Type> AnswersTo(std::size_t session)
    {
        std::vector<Proto::CALL_RESPONSE::Type> out;
        for (const auto& text : rig_.Server().Sent(session, CommandType::CallResponse))
        {
            Proto::CALL_RESPONSE::Command command;
            if (command.Parse(text))
                out.push_back(command.type);
        }
        return out;
    }

    // The tags of the conferences the session asked to join.
    std::vector<std::string> JoinsOf(std::size_t session)
    {
        std::vector<std::string> out;
        for (const auto& text : rig_.Server().Received(session, CommandType::ConnectToConferenceRequest))
        {
            Proto::CONNECT_TO_CONFERENCE_REQUEST::Command join;
            if (join.Parse(text))
                out.push_back(join.tag);
        }
        return out;
    }
    bool WaitForJoin(std::size_t session, const std::string& tag, std::chrono::milliseconds timeout = 20s)
    {
        return tqtest::WaitUntil(
            [&] {
                const auto joins = JoinsOf(session);
                return std::find(joins.begin(), joins.end(), tag) != joins.end();
            },
            timeout);
    }

    // A conference of the server's list that everyone may join, founded by Carl; its
    // scheduled start goes to every signed-in user.
    void AddConference(const std::string& tag, const std::string& name)
    {
        Proto::Conference conference(tag);
        conference.name = name;
        conference.founder_id = carl_.account.id;
        conference.founder = carl_.account.login;
        rig_.Server().AddConference(conference);
    }

    // Carl's call to Bob.
    void CarlCallsBob()
    {
        Controller::CallValues call;
        call.call_type = Proto::CALL_REQUEST::Type::Invocation;
        call.name = "bob";
        carl_.controller->CallRequest(call);
    }

    // A message of Alice's that Bob has not read, already on the server when he signs in: his
    // unread count starts from it, so that later messages ring.
    void StoreUnreadMessage()
    {
        rig_.Server().SetGroups({Proto::Group(1, 0, "friends", "Friends", alice_.id, "", 0x2, 0, false),
                                 Proto::Group(2, 0, "mine", "Mine", bob_.id, "", 0x2, 0, false)});
        rig_.Server().AddStoredMessage(MessageToBob(1, "hello"));
    }
    Proto::Message MessageToBob(int n, const std::string& text)
    {
        Proto::Message message;
        message.guid = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
        message.dt = 1700000000 + n;
        message.type = Proto::MessageType::Text;
        message.author_id = message.sender_id = alice_.id;
        message.author_name = message.sender_name = alice_.name;
        message.subscriber_id = bob_.id;
        message.subscriber_name = bob_.name;
        message.status = Proto::MessageStatus::Sended;
        message.text = R"({"type":"text","text":")" + text + R"("})";
        return message;
    }

    // What the program's ringer posts to its own window when a ring ends (user event 4202),
    // sent from outside as a late end would arrive.
    void PostRingEnd(xcb_window_t window, std::int32_t value)
    {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = window;
        m.type = 34; // WM_COMMAND: the type of the program's own messages
        m.data.data32[1] = 4202;
        m.data.data32[2] = static_cast<std::uint32_t>(value);
        xcb_connection_t* c = rig_.Peer().connection();
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    // The texts of the call notices in the program's store.
    std::vector<std::string> CallNotices(tqtest::AppRig::Client& app)
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(app.Home() + "/.tqclient"))
        {
            if (entry.path().filename() != "local.db")
                continue;
            tqtest::SqliteFile db(entry.path().string());
            for (const auto& row : db.Rows("select text_value from messages where type = 2 order by id"))
                out.push_back(row[0]);
        }
        return out;
    }

    // Whose chats the program's "call ended" notices show in: the partner each names, in the
    // order they were stored.
    std::vector<std::int64_t> EndedNoticesFor(tqtest::AppRig::Client& app)
    {
        std::vector<std::int64_t> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(app.Home() + "/.tqclient"))
        {
            if (entry.path().filename() != "local.db")
                continue;
            tqtest::SqliteFile db(entry.path().string());
            for (const auto& row : db.Rows("select subscriber_id from messages where type = 2 and "
                                           "text_value like '%\"call_ended\"%' order by id"))
                out.push_back(std::stoll(row[0]));
        }
        return out;
    }

    static constexpr std::int64_t kBobEntry = 9302;
    // The toolbar's hang-up button.
    static constexpr int kHangupX = 128, kHangupY = 55;
    // Alice's row in Bob's list: the first contact under his own group, the only group he is
    // sent (Alice's own group is hers alone).
    static constexpr int kBobsAliceRowY = 208;
    static constexpr int kBadgeRight = 296;
    static constexpr int kContactX = 120;
    static constexpr int kContactY = 208;

    tqtest::AppRig rig_{Options()};
    tqtest::TestAccount alice_{"alice", "al1ce-pw", 301, "Alice"};
    tqtest::TestAccount bob_{"bob", "b0b-pw", 302, "Bob"};
    tqtest::SessionClient carl_{tqtest::TestAccount("carl", "c4rl-pw", 303, "Carl")};
    tqtest::SessionClient dan_{tqtest::TestAccount("dan", "d4n-pw", 304, "Dan")};
    std::vector<std::pair<std::string, std::string>> markers_;
    std::size_t alice_session_ = 0;
};

// Alice's double click on Bob in her list, both programs real: the whole call through to the
// shared conference and each side's tile.
TEST_F(CallsApp, AnAcceptedCallFromTheContactListTakesBothIntoTheConference)
{
    std::size_t as = 0, bs = 0;
    auto& bob = Start(bob_, bs); // Alice's window, started last, is in front
    auto& alice = Start(alice_, as);
    CallBobFromTheList(alice);
    ASSERT_TRUE(rig_.Server().WaitForSent(bs, CommandType::CallRequest)) << alice.Log();
    // Both windows open at the same place: Bob's comes to the front, as his answer needs.
    ASSERT_TRUE(rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(bob.Window())}));
    const xcb_window_t question = QuestionOf(bob);
    ASSERT_NE(question, 0u) << bob.Log();
    ASSERT_TRUE(rig_.Click(question, kYesX, kButtonY));
    ASSERT_TRUE(rig_.Server().WaitForReceived(as, CommandType::ConnectToConferenceRequest)) << alice.Log();
    ASSERT_TRUE(rig_.Server().WaitForReceived(bs, CommandType::ConnectToConferenceRequest)) << bob.Log();
    EXPECT_EQ(CallNotices(alice), std::vector<std::string>{R"({"type":"system_notice","event":"call_start"})"});
    EXPECT_EQ(CallNotices(bob), std::vector<std::string>{R"({"type":"system_notice","event":"call_start"})"});
}

// Carl (a session controller doing what a caller's main window does) calls the real Bob: Bob's
// question box asks with the ring; yes is answered "accepted" and Carl's invitation into the
// temporary conference is joined at once; a call while Bob is in that conference is answered
// busy without a question.
TEST_F(CallsApp, AnAcceptedCallJoinsTheCallersInvitationAndFurtherCallsAreBusy)
{
    std::size_t bs = 0;
    auto& bob = Start(bob_, bs);
    const auto cs = carl_.LogOn(rig_.Server());
    ASSERT_TRUE(cs);

    Controller::CallValues call;
    call.call_type = Proto::CALL_REQUEST::Type::Invocation;
    call.name = "bob";
    carl_.controller->CallRequest(call);
    EXPECT_TRUE(bob.WaitForLog("Call request from Carl, type Invocation")) << bob.Log();
    const xcb_window_t question = QuestionOf(bob);
    ASSERT_NE(question, 0u) << bob.Log();
    EXPECT_FALSE(rig_.Screenshot(0, "call-question.png").empty());
    ASSERT_TRUE(rig_.Click(question, kYesX, kButtonY));

    const auto answer = carl_.events.WaitFor(Controller::Event::CallResponse);
    ASSERT_TRUE(answer) << bob.Log();
    EXPECT_EQ(answer->call.answer_type, Proto::CALL_RESPONSE::Type::Accepted);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return QuestionClosed(bob); }, 10s));

    // The caller's side: a temporary conference, the callee invited, the caller in it.
    carl_.controller->CreateTempConference();
    const auto created = carl_.events.WaitFor(Controller::Event::TempConferenceCreated);
    ASSERT_TRUE(created);
    const std::string tag = created->conference.tag;
    carl_.controller->SendConnectToConference(tag, answer->call.id, answer->call.connection_id, 0);
    carl_.controller->ConnectToConference(Proto::Conference(tag), false, false, false);
    ASSERT_TRUE(rig_.Server().WaitForReceived(bs, CommandType::ConnectToConferenceRequest)) << bob.Log();
    Proto::CONNECT_TO_CONFERENCE_REQUEST::Command join;
    ASSERT_TRUE(join.Parse(rig_.Server().Received(bs, CommandType::ConnectToConferenceRequest).at(0)));
    EXPECT_EQ(join.tag, tag);
    EXPECT_TRUE(rig_.Server().WaitFor([&] { return rig_.Server().Participants(tag).size() == 2; }));
    EXPECT_TRUE(QuestionClosed(bob)); // joined without a question

    // Bob's store keeps the notice of his answer.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !CallNotices(bob).empty(); }, 10s));
    EXPECT_EQ(CallNotices(bob).at(0), R"({"type":"system_notice","event":"call_start"})");

    // A call while Bob is in the conference: busy at once, no question, a notice for Bob.
    ASSERT_TRUE(bob.WaitForLog("Successfully connected to conference")) << bob.Log();
    const auto ds = dan_.LogOn(rig_.Server());
    ASSERT_TRUE(ds);
    dan_.controller->CallRequest(call);
    const auto busy = dan_.events.WaitFor(Controller::Event::CallResponse);
    ASSERT_TRUE(busy) << bob.Log();
    EXPECT_EQ(busy->call.answer_type, Proto::CALL_RESPONSE::Type::Busy);
    EXPECT_TRUE(QuestionClosed(bob));
}

// Alice (a session controller doing what a caller's main window does) calls the real Bob, who
// has her chat open: he answers, both are in the call's conference, and he hangs up. The
// notice that the call ended names the call's conference, yet it is Alice's chat's: it shows
// in the open chat as soon as Bob's store has it, not at the next opening of the chat.
TEST_F(CallsApp, TheEndedCallsNoticeShowsInThePartnersOpenChatAtOnce)
{
    // Bob's own group lists Alice.
    rig_.Server().SetGroups({Proto::Group(1, 0, "friends", "Friends", alice_.id, "", 0x2, 0, false),
                             Proto::Group(2, 0, "mine", "Mine", bob_.id, "", 0x2, 0, false)});
    std::size_t bs = 0;
    auto& bob = Start(bob_, bs);
    const xcb_window_t w = bob.Window();
    // The chat pane's messages, right of the list: what is drawn there, sampled.
    const auto chat = [&] {
        std::vector<std::uint32_t> pixels;
        for (int y = 160; y < 640; y += 6)
            for (int x = 320; x < 1180; x += 12)
                pixels.push_back(rig_.Pixel(w, x, y));
        return pixels;
    };
    const auto settled = [&] {
        std::vector<std::uint32_t> seen;
        EXPECT_TRUE(tqtest::WaitUntil([&] {
            seen = chat();
            std::this_thread::sleep_for(300ms);
            return seen == chat();
        }));
        return seen;
    };
    // Alice's row (under Mine) selected: her chat opens in the pane.
    ASSERT_TRUE(rig_.Server().WaitForSent(bs, CommandType::ContactList)) << bob.Log();
    std::this_thread::sleep_for(1s); // the rows are drawn by the event thread after the list arrives
    const std::uint32_t unlit = rig_.Pixel(w, kBadgeRight - 40, kBobsAliceRowY - 12);
    rig_.MoveTo(w, kContactX - 3, kBobsAliceRowY - 1);
    rig_.MoveTo(w, kContactX, kBobsAliceRowY);
    ASSERT_TRUE(rig_.Click(w, kContactX, kBobsAliceRowY));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return rig_.Pixel(w, kBadgeRight - 40, kBobsAliceRowY - 12) != unlit; }, 10s))
        << rig_.Screenshot(w, "call-ended-select.png") << "\n" << bob.Log();

    tqtest::SessionClient alice{alice_};
    ASSERT_TRUE(alice.LogOn(rig_.Server()));
    Controller::CallValues call;
    call.call_type = Proto::CALL_REQUEST::Type::Invocation;
    call.name = "bob";
    alice.controller->CallRequest(call);
    const xcb_window_t question = QuestionOf(bob);
    ASSERT_NE(question, 0u) << bob.Log();
    ASSERT_TRUE(rig_.Click(question, kYesX, kButtonY));
    const auto answer = alice.events.WaitFor(Controller::Event::CallResponse);
    ASSERT_TRUE(answer) << bob.Log();
    alice.controller->CreateTempConference();
    const auto created = alice.events.WaitFor(Controller::Event::TempConferenceCreated);
    ASSERT_TRUE(created);
    const std::string tag = created->conference.tag;
    alice.controller->SendConnectToConference(tag, answer->call.id, answer->call.connection_id, 0);
    alice.controller->ConnectToConference(Proto::Conference(tag), false, false, false);
    ASSERT_TRUE(bob.WaitForLog("Successfully connected to conference")) << bob.Log();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return CallNotices(bob).size() == 1; }, 10s));
    const auto inCall = settled();
    EXPECT_FALSE(rig_.Screenshot(w, "call-ended-in-call.png").empty());

    // The toolbar's red receiver hangs up.
    rig_.MoveTo(w, 125, 53);
    ASSERT_TRUE(rig_.Click(w, 128, 56));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return CallNotices(bob).size() == 2; }, 20s))
        << rig_.Screenshot(w, "call-ended-hung-up.png") << "\n" << bob.Log();
    EXPECT_NE(CallNotices(bob).at(1).find(R"("event":"call_ended")"), std::string::npos) << CallNotices(bob).at(1);
    // A new row in the open chat, with nothing else done.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return chat() != inCall; }, 10s))
        << rig_.Screenshot(w, "call-ended-not-shown.png") << "\n" << bob.Log();
    EXPECT_FALSE(rig_.Screenshot(w, "call-ended-shown.png").empty());
}

// Alice calls Bob from her list and Bob answers yes: both programs in the call, whose
// conference has no name (the captions call it a temporary conference). Alice hangs up, and the
// call ends for Bob as well, with nothing done on his side: his program leaves it (the server
// hears his leave, his caption no longer names the call) and his store, which his open chat with
// Alice shows, gets the notice of how it ended.
TEST_F(CallsApp, WhenOneHangsUpTheCallEndsForTheOtherToo)
{
    std::size_t as = 0, bs = 0;
    auto& bob = Start(bob_, bs);
    auto& alice = Start(alice_, as);
    CallBobFromTheList(alice);
    ASSERT_TRUE(rig_.Server().WaitForSent(bs, CommandType::CallRequest)) << alice.Log();
    ASSERT_TRUE(rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(bob.Window())}));
    const xcb_window_t question = QuestionOf(bob);
    ASSERT_NE(question, 0u) << bob.Log();
    ASSERT_TRUE(rig_.Click(question, kYesX, kButtonY));
    ASSERT_TRUE(rig_.Server().WaitForReceived(bs, CommandType::ConnectToConferenceRequest)) << bob.Log();
    const std::string tag = JoinsOf(bs).at(0);
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return rig_.Server().Participants(tag).size() == 2; })) << alice.Log();
    const auto names = [&](xcb_window_t w) { return rig_.Caption(w).find("{ " + tag + " }") != std::string::npos; };
    for (auto* app : {&alice, &bob})
    {
        EXPECT_TRUE(tqtest::WaitUntil([&] { return names(app->Window()); }, 20s)) << rig_.Caption(app->Window());
        EXPECT_EQ(rig_.Caption(app->Window()).find(":: " + tag + " {"), std::string::npos)
            << rig_.Caption(app->Window());
    }
    ASSERT_TRUE(tqtest::WaitUntil([&] { return CallNotices(bob).size() == 1; }, 10s));

    ASSERT_TRUE(rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(alice.Window())}));
    ASSERT_TRUE(rig_.Click(alice.Window(), kHangupX, kHangupY));
    ASSERT_TRUE(rig_.Server().WaitForReceived(as, CommandType::DisconnectFromConference)) << alice.Log();

    EXPECT_TRUE(rig_.Server().WaitForReceived(bs, CommandType::DisconnectFromConference, 1, 30s)) << bob.Log();
    EXPECT_TRUE(bob.WaitForLog("Disconnected from conference")) << bob.Log();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !names(bob.Window()); }, 20s)) << rig_.Caption(bob.Window());
    EXPECT_TRUE(tqtest::WaitUntil([&] { return EndedNoticesFor(bob) == std::vector<std::int64_t>{alice_.id}; }, 20s))
        << bob.Log();
    EXPECT_TRUE(rig_.Server().Participants(tag).empty());
    ASSERT_TRUE(rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(bob.Window())}));
    EXPECT_FALSE(rig_.Screenshot(bob.Window(), "call-ended-for-the-other.png").empty());
}

// How Bob's question ends when the call does not come about: refused, left unanswered until
// the ring has gone through its passes, called off by the caller, and a stranger's forged
// cancel in between that changes nothing.
TEST_F(CallsApp, AQuestionEndsByRefusalSilenceOrTheCallersCancelOnly)
{
    using Type = Proto::CALL_RESPONSE::Type;
    enum class Ending { Refused, Unanswered, Cancelled };
    struct Case
    {
        const char* name;
        Ending ending;
        tqtest::Settings bob;
        std::optional<Type> carl_hears;
        std::vector<std::string> bob_notices;
    };
    const Case cases[] = {
        {"refused", Ending::Refused, {}, Type::Rejected, {R"({"type":"system_notice","event":"you_reject_call"})"}},
        {"unanswered", Ending::Unanswered, {{"User", {{"AutoAnswerRinging", "1"}, {"CallAutoAnswer", "0"}}}},
         Type::NoAnswer, {R"({"type":"system_notice","event":"missed_call"})"}},
        {"cancelled", Ending::Cancelled, {}, std::nullopt, {}},
    };
    const auto cs = carl_.LogOn(rig_.Server());
    ASSERT_TRUE(cs);
    const auto ds = dan_.LogOn(rig_.Server());
    ASSERT_TRUE(ds);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        carl_.events.Clear();
        std::size_t bs = 0;
        auto& bob = Start(bob_, bs, c.bob, c.name);
        Controller::CallValues call;
        call.call_type = Proto::CALL_REQUEST::Type::Invocation;
        call.name = "bob";
        carl_.controller->CallRequest(call);
        const xcb_window_t question = QuestionOf(bob);
        ASSERT_NE(question, 0u) << bob.Log();

        Controller::CallValues cancel;
        cancel.call_type = Proto::CALL_REQUEST::Type::Cancel;
        cancel.name = "bob";
        if (c.ending != Ending::Unanswered)
        {
            // A stranger's cancel: logged and ignored, the question stays.
            dan_.controller->CallRequest(cancel);
            ASSERT_TRUE(bob.WaitForLog("not the partner of a call")) << bob.Log();
            EXPECT_EQ(QuestionOf(bob, 1s), question);
        }
        switch (c.ending)
        {
        case Ending::Refused: ASSERT_TRUE(rig_.Click(question, kNoX, kButtonY)); break;
        case Ending::Unanswered: break; // the ring ends by itself
        case Ending::Cancelled: carl_.controller->CallRequest(cancel); break;
        }
        EXPECT_TRUE(tqtest::WaitUntil([&] { return QuestionClosed(bob); }, 30s)) << bob.Log();
        if (c.carl_hears)
        {
            const auto answer = carl_.events.WaitFor(Controller::Event::CallResponse);
            ASSERT_TRUE(answer) << bob.Log();
            EXPECT_EQ(answer->call.answer_type, *c.carl_hears);
        }
        else
        {
            EXPECT_TRUE(bob.WaitForLog("Call request from Carl, type Cancel")) << bob.Log();
            EXPECT_FALSE(carl_.events.WaitFor(Controller::Event::CallResponse, 1s)); // a cancelled call is not answered
        }
        EXPECT_TRUE(rig_.Server().Received(bs, CommandType::ConnectToConferenceRequest).empty());
        tqtest::WaitUntil([&] { return CallNotices(bob).size() >= c.bob_notices.size(); }, 10s);
        EXPECT_EQ(CallNotices(bob), c.bob_notices);
        rig_.Peer().SendDeleteRequest(bob.Window());
        EXPECT_EQ(bob.ExitCode(60s), 0) << bob.Log();
    }
}

// A member asking for the floor: yes gives it (member_action "turn speaker" for that member
// alone), no sends nothing.
TEST_F(CallsApp, AFloorRequestAnsweredYesGivesTheFloorAndNoSendsNothing)
{
    std::size_t bs = 0;
    auto& bob = Start(bob_, bs);
    const xcb_window_t w = bob.Window();

    // The box is docked in the main window with "yes" focused: Return answers yes.
    rig_.Server().SendText(bs, Proto::WANT_SPEAK::Command(303, "Carl", true).Serialize());
    ASSERT_TRUE(bob.WaitForLog("WantSpeak from 303 received")) << bob.Log();
    std::this_thread::sleep_for(1s); // the box is drawn by the event thread after the log line
    EXPECT_FALSE(rig_.Screenshot(0, "floor-request.png").empty());
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(rig_.Server().WaitForReceived(bs, CommandType::MemberAction)) << bob.Log();
    Proto::MEMBER_ACTION::Command action;
    ASSERT_TRUE(action.Parse(rig_.Server().Received(bs, CommandType::MemberAction).at(0)));
    EXPECT_EQ(action.action, Proto::MEMBER_ACTION::Action::TurnSpeaker);
    EXPECT_EQ(action.ids, std::vector<int64_t>{303});

    // Tab moves to "no": nothing is sent.
    rig_.Server().SendText(bs, Proto::WANT_SPEAK::Command(303, "Carl", true).Serialize());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Count(bob.Log(), "WantSpeak from 303 received") == 2; }, 20s));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(rig_.Key(w, "Tab"));
    ASSERT_TRUE(rig_.Key(w, "Return"));
    std::this_thread::sleep_for(1s); // nothing to wait for: a text that is never sent
    EXPECT_EQ(rig_.Server().Received(bs, CommandType::MemberAction).size(), 1u);
}

// The unread count: messages unread when the program starts are not announced; a new message
// of another conversation rings the new-message sound once, also when it comes together with
// the reading of another conversation's message, which leaves the total unread where it was.
TEST_F(CallsApp, ANewMessageRingsOnceAndMessagesUnreadAtStartDoNot)
{
    // Alice's messages reach Bob addressed to Bob, as the server delivers them: they count in
    // Alice's conversation. Bob's contacts are listed in a group of his own.
    rig_.Server().SetGroups({Proto::Group(1, 0, "friends", "Friends", alice_.id, "", 0x2, 0, false),
                             Proto::Group(2, 0, "mine", "Mine", bob_.id, "", 0x2, 0, false)});
    tqtest::TestAccount bob_with_carl = bob_;
    bob_with_carl.contacts = {alice_.id, carl_.account.id};
    rig_.Server().AddAccount(bob_with_carl);
    Proto::Message old;
    old.guid = "00000000-0000-4000-8000-000000000001";
    old.dt = 1700000000;
    old.type = Proto::MessageType::Text;
    old.author_id = old.sender_id = alice_.id;
    old.author_name = old.sender_name = alice_.name;
    old.subscriber_id = bob_.id;
    old.subscriber_name = bob_.name;
    old.status = Proto::MessageStatus::Sended;
    old.text = R"({"type":"text","text":"hello"})";
    rig_.Server().AddStoredMessage(old);

    std::size_t bs = 0;
    auto& bob = Start(bob_, bs);
    ASSERT_TRUE(rig_.Server().WaitForSent(bs, CommandType::DeliveryMessages)) << bob.Log();
    std::this_thread::sleep_for(2s); // a sound would be announced right after the store took the message
    EXPECT_EQ(Count(bob.Log(), "MainFrame :: New messages"), 0u) << bob.Log();

    Proto::Message fresh = old;
    fresh.guid = "00000000-0000-4000-8000-000000000002";
    fresh.dt = 1700000100;
    fresh.text = R"({"type":"text","text":"are you there?"})";
    rig_.Server().SendText(bs, Proto::DELIVERY_MESSAGES::Command(fresh).Serialize());
    ASSERT_TRUE(bob.WaitForLog("MainFrame :: New messages, 2 unread")) << bob.Log();
    std::this_thread::sleep_for(1s); // a second ring would follow at once
    EXPECT_EQ(Count(bob.Log(), "MainFrame :: New messages"), 1u) << bob.Log();

    // Alice's row (the first contact of Bob's group, under Mine) carries the red unread badge
    // at its right end.
    EXPECT_FALSE(rig_.Screenshot(0, "unread-badge.png").empty());
    int red = 0;
    for (int y = kBobsAliceRowY - 10; y <= kBobsAliceRowY + 10; ++y)
        for (int x = kBadgeRight - 30; x <= kBadgeRight; ++x)
        {
            const std::uint32_t p = rig_.Pixel(bob.Window(), x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            red += p != 0xFFFFFFFF && r > 150 && g < 110 && b < 110 ? 1 : 0;
        }
    EXPECT_GT(red, 10);

    // Alice's first message read on another of Bob's devices, and a new one of Carl's, in one
    // delivery: the total stays at 2, but Carl's conversation has a message it did not have.
    Proto::Message read = old;
    read.status = Proto::MessageStatus::Readed;
    Proto::Message carls = fresh;
    carls.guid = "00000000-0000-4000-8000-000000000003";
    carls.dt = 1700000200;
    carls.author_id = carls.sender_id = carl_.account.id;
    carls.author_name = carls.sender_name = carl_.account.name;
    carls.text = R"({"type":"text","text":"me too"})";
    rig_.Server().SendText(bs, Proto::DELIVERY_MESSAGES::Command(std::vector<Proto::Message>{read, carls}).Serialize());
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Count(bob.Log(), "MainFrame :: New messages, 2 unread") == 2; }))
        << "no ring for Carl's message " << bob.Log();
}

// A scheduled start that comes while Bob's box asks about Carl's call takes neither the box
// nor its answer: Carl hears exactly Bob's answer, and the start is taken up once the box has
// closed (joined by itself, or asked about with [User] AutoConnectToConf 0), unless Bob took
// the call.
TEST_F(CallsApp, AScheduledStartWaitsForTheCallsQuestionAndTheCallerGetsItsAnswer)
{
    using Type = Proto::CALL_RESPONSE::Type;
    struct Case
    {
        const char* name;
        const char* auto_connect;
        bool yes;
        Type carl_hears;
        bool start_asked; // the start's own question follows the call's
        bool start_joined;
    };
    const Case cases[] = {
        {"taken", "1", true, Type::Accepted, false, false},
        {"refused-joins", "1", false, Type::Rejected, false, true},
        {"refused-asks", "0", false, Type::Rejected, true, true},
    };
    const auto cs = carl_.LogOn(rig_.Server());
    ASSERT_TRUE(cs);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string tag = std::string("start-") + c.name;
        AddConference(tag, "Weekly");
        carl_.events.Clear();
        const std::size_t answered_before = AnswersTo(*cs).size();
        std::size_t bs = 0;
        auto& bob = Start(bob_, bs, {{"User", {{"AutoConnectToConf", c.auto_connect}}}}, c.name);
        CarlCallsBob();
        const xcb_window_t question = QuestionOf(bob);
        ASSERT_NE(question, 0u) << bob.Log();

        rig_.Server().ScheduleConnect(tag, 0);
        ASSERT_TRUE(bob.WaitForLog("Schedule Connect " + tag)) << bob.Log();
        std::this_thread::sleep_for(500ms); // whatever the start would show is on the screen
        ASSERT_EQ(QuestionOf(bob, 1s), question) << "the call's question is gone";
        ASSERT_TRUE(rig_.ClickDocked(question, kBoxWidth, kBoxHeight, c.yes ? kBoxYesX : kBoxNoX, kBoxButtonY));

        const auto answer = carl_.events.WaitFor(Controller::Event::CallResponse);
        ASSERT_TRUE(answer) << bob.Log();
        EXPECT_EQ(answer->call.answer_type, c.carl_hears);
        if (c.start_asked)
        {
            ASSERT_NE(QuestionOf(bob), 0u) << "the start was not asked about " << bob.Log();
            ASSERT_TRUE(rig_.ClickDocked(question, kBoxWidth, kBoxHeight, kBoxYesX, kBoxButtonY));
        }
        if (c.start_joined)
        {
            EXPECT_TRUE(WaitForJoin(bs, tag)) << bob.Log();
        }
        else
        {
            std::this_thread::sleep_for(5s); // longer than the start's rings: a join would have come
            EXPECT_TRUE(JoinsOf(bs).empty()) << bob.Log();
        }
        EXPECT_EQ(AnswersTo(*cs).size(), answered_before + 1) << bob.Log();
        EXPECT_EQ(rig_.Server().Received(bs, CommandType::CallResponse).size(), 1u) << bob.Log();
        rig_.Peer().SendDeleteRequest(bob.Window());
        EXPECT_EQ(bob.ExitCode(60s), 0) << bob.Log();
    }
}

// The new-message sound never takes a call's or a start's ring away: a message arriving while
// Carl's call rings leaves its time-out (here automatic answering after two rings) in place,
// and one arriving while a scheduled start rings leaves its join in place.
TEST_F(CallsApp, AMessageArrivingMidRingNeitherStopsACallsTimeOutNorAScheduledJoin)
{
    StoreUnreadMessage();
    AddConference("start-mid-ring", "Weekly");
    const auto cs = carl_.LogOn(rig_.Server());
    ASSERT_TRUE(cs);
    std::size_t bs = 0;
    auto& bob = Start(bob_, bs,
                      {{"User", {{"CallAutoAnswer", "1"}, {"AutoAnswerRinging", "2"}, {"AutoConnectToConf", "1"}}}});
    ASSERT_TRUE(rig_.Server().WaitForSent(bs, CommandType::DeliveryMessages)) << bob.Log();
    std::this_thread::sleep_for(2s); // the store has taken the unread message and counted it

    CarlCallsBob();
    ASSERT_TRUE(bob.WaitForLog("Call request from Carl, type Invocation")) << bob.Log();
    // The unread total at start holds the conference's "added" notice as well as Alice's
    // message, counted together or one after the other as the window got to them: the
    // message's ring is the next announcement, whatever the total it names.
    const std::size_t rung = Count(bob.Log(), "MainFrame :: New messages");
    rig_.Server().SendText(bs, Proto::DELIVERY_MESSAGES::Command(MessageToBob(2, "ring?")).Serialize());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Count(bob.Log(), "MainFrame :: New messages") > rung; }))
        << "no ring for the message " << bob.Log();
    const auto answer = carl_.events.WaitFor(Controller::Event::CallResponse, 20s);
    ASSERT_TRUE(answer) << "the call's ring never ended " << bob.Log();
    EXPECT_EQ(answer->call.answer_type, Proto::CALL_RESPONSE::Type::Accepted);

    rig_.Server().ScheduleConnect("start-mid-ring", 0);
    ASSERT_TRUE(bob.WaitForLog("Schedule Connect start-mid-ring")) << bob.Log();
    const std::size_t rung_again = Count(bob.Log(), "MainFrame :: New messages");
    rig_.Server().SendText(bs, Proto::DELIVERY_MESSAGES::Command(MessageToBob(3, "join?")).Serialize());
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Count(bob.Log(), "MainFrame :: New messages") > rung_again; }))
        << "no ring for the message " << bob.Log();
    EXPECT_TRUE(WaitForJoin(bs, "start-mid-ring")) << "the scheduled start was never joined " << bob.Log();
}

// Ring ends that reach the window after the question was answered (posted by the ringer just
// before the answer stopped it) answer nothing: Carl hears Bob's "accepted" and nothing more.
TEST_F(CallsApp, ARingsEndAfterTheAnswerSendsNoSecondAnswer)
{
    const auto cs = carl_.LogOn(rig_.Server());
    ASSERT_TRUE(cs);
    std::size_t bs = 0;
    auto& bob = Start(bob_, bs);
    CarlCallsBob();
    const xcb_window_t question = QuestionOf(bob);
    ASSERT_NE(question, 0u) << bob.Log();
    ASSERT_TRUE(rig_.Click(question, kYesX, kButtonY));
    const auto answer = carl_.events.WaitFor(Controller::Event::CallResponse);
    ASSERT_TRUE(answer) << bob.Log();
    EXPECT_EQ(answer->call.answer_type, Proto::CALL_RESPONSE::Type::Accepted);

    // Late ends of whichever ring: every ring type's number, and the first ids a ring gets.
    for (std::int32_t value = 0; value < 16; ++value)
        PostRingEnd(bob.Window(), value);
    bob.WaitForLog("end of ring 15 ignored", 5s); // the last of them has been handled
    std::this_thread::sleep_for(1s);             // a second answer would be on its way by now
    EXPECT_EQ(rig_.Server().Received(bs, CommandType::CallResponse).size(), 1u) << bob.Log();
    EXPECT_FALSE(carl_.events.WaitFor(Controller::Event::CallResponse, 1s)) << bob.Log();
}

// A scheduled start whose join failed (refused by the server, or the link dropped during its
// rings) leaves the next start free to be joined.
TEST_F(CallsApp, AFailedScheduledJoinLetsTheNextStartBeJoined)
{
    enum class Failure { Refused, LinkDropped };
    struct Case
    {
        const char* name;
        Failure failure;
    };
    const Case cases[] = {{"refused", Failure::Refused}, {"dropped", Failure::LinkDropped}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string failing = std::string("failing-") + c.name, next = std::string("next-") + c.name;
        AddConference(failing, "Failing");
        AddConference(next, "Next");
        rig_.Server().DenyJoin(failing, bob_.id);
        std::size_t bs = 0;
        auto& bob = Start(bob_, bs, {{"User", {{"AutoConnectToConf", "1"}}}}, c.name);

        rig_.Server().ScheduleConnect(failing, 0);
        ASSERT_TRUE(bob.WaitForLog("Schedule Connect " + failing)) << bob.Log();
        if (c.failure == Failure::Refused)
        {
            ASSERT_TRUE(WaitForJoin(bs, failing)) << bob.Log();
            ASSERT_TRUE(bob.WaitForLog("Conference not allowed")) << bob.Log();
        }
        else
        {
            // During the rings: the link goes, the program signs in again on a new one.
            rig_.Server().DropTcp(bs, true);
            std::optional<std::size_t> again;
            ASSERT_TRUE(rig_.Server().WaitFor([&] {
                again = rig_.Server().SessionOf(bob_.id);
                return again.has_value() && *again != bs;
            }, 60s)) << bob.Log();
            bs = *again;
            ASSERT_TRUE(rig_.Server().WaitForReceived(bs, CommandType::ConferencesList)) << bob.Log();
            std::this_thread::sleep_for(4s); // the failed start's rings are over
            EXPECT_TRUE(JoinsOf(bs).empty()) << bob.Log();
        }

        rig_.Server().ScheduleConnect(next, 0);
        ASSERT_TRUE(bob.WaitForLog("Schedule Connect " + next)) << bob.Log();
        EXPECT_TRUE(WaitForJoin(bs, next)) << "the next start was ignored " << bob.Log();
        rig_.Peer().SendDeleteRequest(bob.Window());
        EXPECT_EQ(bob.ExitCode(60s), 0) << bob.Log();
    }
}

// A scheduled start that joins by itself: the busy box shows the starting conference while
// the start's tune rings on the loudspeaker, then the program joins and the box goes.
TEST_F(CallsApp, AScheduledStartShowsTheBusyBoxRingsAndJoins)
{
    AddConference("start-rings", "Weekly");
    std::size_t bs = 0;
    auto& bob = Start(bob_, bs, {{"User", {{"AutoConnectToConf", "1"}}}});
    ASSERT_NE(rig_.Pulse(), nullptr);
    tqtest::SinkMonitor monitor(*rig_.Pulse(), tqtest::PulseAudioServer::kMonitor, rig_.Dir() + "/start-rings.raw");
    ASSERT_TRUE(monitor.Started());
    std::this_thread::sleep_for(2s); // the sign-in's own sounds are over

    rig_.Server().ScheduleConnect("start-rings", 0);
    const std::string heard = monitor.Next(3.0);
    ASSERT_TRUE(bob.WaitForLog("Schedule Connect start-rings")) << bob.Log();
    EXPECT_TRUE(WaitForJoin(bs, "start-rings")) << bob.Log();
    // The tune's top note (784 Hz, 0.4 s of each 1.6 s ring) and its first (523 Hz, 0.2 s).
    EXPECT_GE(tqtest::ToneBlocks(heard, 784), 4u) << "the start's tune did not ring";
    EXPECT_GE(tqtest::ToneBlocks(heard, 523), 2u);
    const std::string log = bob.Log();
    const auto shown = log.find("User.ShowBusy", log.find("Schedule Connect start-rings"));
    const auto joined = log.find("ConnectToConference, tag: start-rings");
    ASSERT_NE(shown, std::string::npos) << log;
    ASSERT_NE(joined, std::string::npos) << log;
    EXPECT_LT(shown, joined) << "the busy box came after the join";
    EXPECT_NE(log.find("User.HideBusy", shown), std::string::npos) << "the busy box stayed";
    EXPECT_TRUE(QuestionClosed(bob)) << "a start that joins by itself asked";
}

// An invitation from anyone but the partner of a call Bob just accepted asks first: yes joins
// the conference, no joins nothing.
TEST_F(CallsApp, AnInvitationFromAStrangerAsksFirst)
{
    AddConference("invited", "Invited");
    std::size_t bs = 0;
    auto& bob = Start(bob_, bs);
    for (const bool yes : {false, true})
    {
        SCOPED_TRACE(yes ? "yes" : "no");
        rig_.Server().SendText(
            bs, Proto::SEND_CONNECT_TO_CONFERENCE::Command("invited", carl_.account.id, 7, 0).Serialize());
        const xcb_window_t question = QuestionOf(bob);
        ASSERT_NE(question, 0u) << bob.Log();
        EXPECT_TRUE(JoinsOf(bs).empty()) << "joined before the answer";
        ASSERT_TRUE(rig_.ClickDocked(question, kBoxWidth, kBoxHeight, yes ? kBoxYesX : kBoxNoX, kBoxButtonY));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return QuestionClosed(bob); }, 10s)) << bob.Log();
        if (yes)
        {
            EXPECT_TRUE(WaitForJoin(bs, "invited")) << bob.Log();
        }
        else
        {
            std::this_thread::sleep_for(2s); // a join would be on its way
            EXPECT_TRUE(JoinsOf(bs).empty()) << bob.Log();
        }
    }
}

// Carl, whom Bob does not list, calls him (a session controller doing what a caller's main
// window does): Bob's yes opens their chat without a row of his list to select. Then Carl asks
// him into the call's conference, which the server does not list either: Bob's yes joins it and
// opens its chat, again without a row. That is how such a caller and such a conference always
// are, not a fault: his program says so in its log and logs no error for it, and what he types
// into the chat goes to the conference.
TEST_F(CallsApp, AYesToAnUnlistedCallerAndToACallsConferenceOpensTheirChatsWithoutAnError)
{
    std::size_t bs = 0;
    auto& bob = Start(bob_, bs);
    const xcb_window_t w = bob.Window();
    ASSERT_TRUE(carl_.LogOn(rig_.Server()));
    Controller::CallValues call;
    call.call_type = Proto::CALL_REQUEST::Type::Invocation;
    call.name = bob_.login;
    carl_.controller->CallRequest(call);
    xcb_window_t question = QuestionOf(bob);
    ASSERT_NE(question, 0u) << bob.Log();
    ASSERT_TRUE(rig_.ClickDocked(question, kBoxWidth, kBoxHeight, kBoxYesX, kBoxButtonY));
    const auto answer = carl_.events.WaitFor(Controller::Event::CallResponse);
    ASSERT_TRUE(answer) << bob.Log();
    ASSERT_EQ(answer->call.answer_type, Proto::CALL_RESPONSE::Type::Accepted);
    ASSERT_TRUE(bob.WaitForLog("ContactList::SelectUser id: " + std::to_string(carl_.account.id))) << bob.Log();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return QuestionClosed(bob); }, 10s)) << bob.Log();

    carl_.controller->CreateTempConference();
    const auto created = carl_.events.WaitFor(Controller::Event::TempConferenceCreated);
    ASSERT_TRUE(created);
    const std::string tag = created->conference.tag;
    carl_.controller->ConnectToConference(Proto::Conference(tag), false, false, false);
    ASSERT_TRUE(carl_.events.WaitFor(Controller::Event::ConferenceConnected));
    carl_.controller->SendConnectToConference(tag, answer->call.id, answer->call.connection_id, 1);
    question = QuestionOf(bob);
    ASSERT_NE(question, 0u) << bob.Log();
    ASSERT_TRUE(rig_.ClickDocked(question, kBoxWidth, kBoxHeight, kBoxYesX, kBoxButtonY));
    ASSERT_TRUE(WaitForJoin(bs, tag)) << bob.Log();
    ASSERT_TRUE(bob.WaitForLog("ContactList::SelectConference tag: " + tag)) << bob.Log();
    ASSERT_TRUE(bob.WaitForLog("Successfully connected to conference")) << bob.Log();

    // The chat's input, at the foot of the chat pane: right of the list, and right of the
    // conference's grid once the call shows.
    const std::size_t before = rig_.Server().Received(bs, CommandType::DeliveryMessages).size();
    ASSERT_TRUE(rig_.Click(w, 1030, 676));
    ASSERT_TRUE(rig_.Type(w, "hello"));
    ASSERT_TRUE(rig_.Key(w, "Return"));
    ASSERT_TRUE(rig_.Server().WaitForReceived(bs, CommandType::DeliveryMessages, before + 1))
        << rig_.Screenshot(w, "calls-unlisted-chat-not-sent.png") << "\n" << bob.Log();
    Proto::DELIVERY_MESSAGES::Command sent;
    ASSERT_TRUE(sent.Parse(rig_.Server().Received(bs, CommandType::DeliveryMessages).at(before)));
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0].conference_tag, tag) << "the chat shown is not the conference's";
    EXPECT_FALSE(rig_.Screenshot(w, "calls-conference-chat.png").empty());

    std::istringstream lines(bob.Log());
    for (std::string line; std::getline(lines, line);)
        if (line.find("ContactList::Select") != std::string::npos)
        {
            EXPECT_EQ(line.find("[error]"), std::string::npos) << line;
        }
}

// The invitation path of three real programs, repeated: Alice calls Bob, Bob answers yes, and
// Carol is invited into their call; her question is left to time out once, then the next
// invitation is answered yes, and Carol must stay in the call with the two (the server lists
// her, her program leaves nothing) until she hangs up. The invitation reaches Carol as the server
// passes Alice's on (her id and connection); Carol's part is her program's alone. Not part of
// the suite: run it with --gtest_also_run_disabled_tests, TQ_INVITATION_ROUNDS rounds (10 by
// default), on two busy cores to look for a Yes that does not keep the invitee in the call.
TEST_F(CallsApp, DISABLED_RepeatedInvitationsKeepTheInviteeInTheCall)
{
    const char* roundsText = std::getenv("TQ_INVITATION_ROUNDS");
    const int rounds = roundsText ? std::atoi(roundsText) : 10;
    const tqtest::TestAccount carol{"carol", "c4rol-pw", 305, "Carol"};
    rig_.Server().AddAccount(carol);
    // As the README's users: the built-in pattern camera, which starts with the microphone as
    // each joins.
    const std::map<std::string, std::optional<std::string>> camera{{"TQ_CAMERA_DRIVER", "pattern"}};
    std::size_t as = 0, bs = 0, cs = 0;
    auto& bob = Start(bob_, bs, {}, {}, camera);
    auto& carolApp = Start(carol, cs, {}, {}, camera);
    auto& alice = Start(alice_, as, {}, {}, camera);
    CallBobFromTheList(alice);
    ASSERT_TRUE(rig_.Server().WaitForSent(bs, CommandType::CallRequest)) << alice.Log();
    Proto::CALL_REQUEST::Command ringing;
    ASSERT_TRUE(ringing.Parse(rig_.Server().Sent(bs, CommandType::CallRequest).at(0)));
    ASSERT_TRUE(rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(bob.Window())}));
    const xcb_window_t bobsQuestion = QuestionOf(bob);
    ASSERT_NE(bobsQuestion, 0u) << bob.Log();
    ASSERT_TRUE(rig_.Click(bobsQuestion, kYesX, kButtonY));
    ASSERT_TRUE(rig_.Server().WaitForReceived(as, CommandType::ConnectToConferenceRequest)) << alice.Log();
    const std::string tag = JoinsOf(as).at(0);
    const auto participants = [&] {
        auto list = rig_.Server().Participants(tag);
        std::sort(list.begin(), list.end());
        return list;
    };
    const std::vector<std::int64_t> two{alice_.id, bob_.id};
    const std::vector<std::int64_t> three{alice_.id, bob_.id, carol.id};
    ASSERT_TRUE(rig_.Server().WaitFor([&] { return participants() == two; })) << bob.Log();

    // As the server passes on the invitation of Alice's member list (flags 1).
    const auto invite = [&] {
        rig_.Server().SendText(cs, Proto::SEND_CONNECT_TO_CONFERENCE::Command(tag, alice_.id, ringing.connection_id, 1)
                                       .Serialize());
    };
    int kept = 0;
    for (int round = 1; round <= rounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto started = std::chrono::steady_clock::now();
        // The first invitation of the round: its question is left to time out. Carol's window
        // comes to the front, where her question is seen and answered.
        ASSERT_TRUE(rig_.Desktop().XDoTool({"windowactivate", "--sync", std::to_string(carolApp.Window())}));
        invite();
        ASSERT_NE(QuestionOf(carolApp), 0u) << carolApp.Log();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return QuestionClosed(carolApp); }, 60s)) << carolApp.Log();
        const std::size_t joins = JoinsOf(cs).size();

        // The second: yes.
        invite();
        const xcb_window_t question = QuestionOf(carolApp);
        ASSERT_NE(question, 0u) << carolApp.Log();
        ASSERT_TRUE(rig_.ClickDocked(question, kBoxWidth, kBoxHeight, kBoxYesX, kBoxButtonY));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return JoinsOf(cs).size() == joins + 1; }, 20s)) << carolApp.Log();
        const bool in = rig_.Server().WaitFor([&] { return participants() == three; }, 30s);
        // Carol stays while the three are together; any leave of hers in that time is the fault.
        const auto leaves = [&] { return rig_.Server().Received(cs, CommandType::DisconnectFromConference).size(); };
        const std::size_t leftBefore = leaves();
        std::this_thread::sleep_for(5s);
        const bool stayed = in && participants() == three && leaves() == leftBefore;
        EXPECT_TRUE(stayed) << "round " << round << ": Carol " << (in ? "left the call" : "never was in the call")
                            << "\n--- Carol ---\n"
                            << carolApp.Log() << "\n--- Alice ---\n"
                            << alice.Log();
        if (!stayed)
            break;
        ++kept;
        ASSERT_TRUE(rig_.Click(carolApp.Window(), kHangupX, kHangupY));
        ASSERT_TRUE(rig_.Server().WaitFor([&] { return participants() == two; })) << carolApp.Log();
        ASSERT_TRUE(carolApp.WaitForLog("Disconnected from conference")) << carolApp.Log();
        std::printf("round %d: Carol kept in the call (%.1f s)\n", round,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    std::printf("%d of %d rounds kept Carol in the call\n", kept, rounds);
    // What the three logged beyond the ordinary, for the one who reads the run.
    for (auto* app : {&alice, &bob, &carolApp})
    {
        std::istringstream lines(app->Log());
        for (std::string line; std::getline(lines, line);)
            if (line.find("[warning]") != std::string::npos || line.find("[error]") != std::string::npos ||
                line.find("[critical]") != std::string::npos)
                std::printf("%s\n", line.c_str());
    }
}

} // namespace

} // namespace client_calls_app
