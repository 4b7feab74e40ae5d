// How long calls and questions last: the time-outs on their own, and in the main window inside
// the test program against the conferencing test server, both keeping their time by a clock
// the test moves. An outgoing call, an incoming call's question and an invitation's question
// each end when their rings' time is over, whatever sound replaced their ring meanwhile (a
// conference's join or leave tone), and a scheduled start whose rings are over does not join
// while a call is asked about. The window is checked at the server (what it and the other side
// were sent) and in its docked boxes.

#include "client/CallTimeouts.h"
#include "proto/CmdCallRequest.h"
#include "proto/CmdCallResponse.h"
#include "proto/CmdConnectToConferenceRequest.h"
#include "tests/client/MainFrameFixture.h"
#include "tests/support/DockedWindows.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualMicroseconds.h"
#include "tests/support/SessionClient.h"
#include "toolkit/locale_selector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_call_timeouts
{

namespace
{

constexpr const char* kTag = "weekly";

class CallsInTheWindow : public clienttest::MainFrameWithDevices
{
protected:
    void SetUp() override
    {
        MainFrameWithDevices::SetUp();
        server_.AddAccount(bob_.account);
        server_.AddAccount(carl_.account);
        // Neither own source: what is looked at here is the calls, not the media.
        lyr::config::set_int("CaptureDevices", "CameraEnabled", 0);
        lyr::config::set_int("CaptureDevices", "MicrophoneEnabled", 0);
        frame_ = std::make_unique<Client::MainFrame>(clock_.Fn());
    }

    // The window signed in; its server session.
    std::size_t SignIn()
    {
        Start();
        const auto session = Session();
        EXPECT_TRUE(session);
        EXPECT_TRUE(server_.WaitForReceived(session.value_or(0), CommandType::ConferencesList));
        return session.value_or(0);
    }

    // Moves the window's clock on and waits until its watches have seen the new time.
    void Advance(std::chrono::microseconds by)
    {
        clock_.Advance(by);
        EXPECT_TRUE(clock_.Looked());
    }

    // The texts of the boxes docked in the main window whose text starts with `text`.
    std::size_t BoxesSaying(const std::string& text)
    {
        const auto w = frame_->Window();
        return OnEventThread<std::size_t>(w, [&] {
            const auto boxes = tqtest::DockedBoxes(w);
            return static_cast<std::size_t>(std::count_if(boxes.begin(), boxes.end(), [&](const tqtest::DockedBox& b) {
                return b.text.rfind(text, 0) == 0;
            }));
        });
    }

    // The types of the call_request texts the session sent.
    std::vector<Proto::CALL_REQUEST::Type> CallRequestsFrom(std::size_t session)
    {
        std::vector<Proto::CALL_REQUEST::Type> out;
        for (const auto& text : server_.Received(session, CommandType::CallRequest))
        {
            Proto::CALL_REQUEST::Command command;
            if (command.Parse(text))
                out.push_back(command.type);
        }
        return out;
    }
    // The answer types of the call_response texts the session sent.
    std::vector<Proto::CALL_RESPONSE::Type> CallResponsesFrom(std::size_t session)
    {
        std::vector<Proto::CALL_RESPONSE::Type> out;
        for (const auto& text : server_.Received(session, CommandType::CallResponse))
        {
            Proto::CALL_RESPONSE::Command command;
            if (command.Parse(text))
                out.push_back(command.type);
        }
        return out;
    }

    // The call_request texts the session sent, read.
    std::vector<Proto::CALL_REQUEST::Command> CallRequestTextsFrom(std::size_t session)
    {
        std::vector<Proto::CALL_REQUEST::Command> out;
        for (const auto& text : server_.Received(session, CommandType::CallRequest))
        {
            Proto::CALL_REQUEST::Command command;
            if (command.Parse(text))
                out.push_back(command);
        }
        return out;
    }

    // The invocation that reached `callee` (a cancel of an earlier call may come first).
    static std::optional<Controller::Event> Ringing(tqtest::SessionClient& callee)
    {
        std::optional<Controller::Event> ringing;
        do
            ringing = callee.events.WaitFor(Controller::Event::CallRequest);
        while (ringing && ringing->call.call_type != Proto::CALL_REQUEST::Type::Invocation);
        return ringing;
    }

    // A caller's call to this window's user.
    static void CallAlice(tqtest::SessionClient& caller, Proto::CALL_REQUEST::Type type)
    {
        Controller::CallValues call;
        call.call_type = type;
        call.name = "alice";
        caller.controller->CallRequest(call);
    }

    std::size_t Logged(const std::string& text) const
    {
        const auto lines = log_.Lines();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    tqtest::ManualMicroseconds clock_;
    tqtest::LogCapture log_{"System"};
    tqtest::SessionClient bob_{tqtest::TestAccount("bob", "b0b-pw", 102, "Bob")};
    tqtest::SessionClient carl_{tqtest::TestAccount("carl", "c4rl-pw", 103, "Carl")};
};

// Alice calls Bob from inside her conference; Bob does not answer, and a second later the
// server ends Alice's conference (its leave tone replaces the call's ring). The call still ends
// when its time is over: the server gets the cancel, Bob's phone stops, the dialing window
// closes.
TEST_F(CallsInTheWindow, AnOutgoingCallEndsOnTimeAfterTheConferenceItWasPlacedInEnded)
{
    std::size_t session = 0;
    Join(0, session);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged("Conference connected") == 1; }, 30s));
    const auto bs = bob_.LogOn(server_);
    ASSERT_TRUE(bs);
    const auto w = frame_->Window();
    const std::string dialing = lyr::locale("dialing_dialog", "dial");

    ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->ContactCall("bob"); }));
    ASSERT_TRUE(server_.WaitForSent(*bs, CommandType::CallRequest));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 1; }, 10s));

    Advance(1s);
    server_.EndConference(kTag);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged("Disconnected from conference") == 1; }, 30s));
    EXPECT_EQ(CallRequestsFrom(session), std::vector<Proto::CALL_REQUEST::Type>{Proto::CALL_REQUEST::Type::Invocation});

    // Past the outgoing call's ten rings.
    Advance(45s);
    EXPECT_TRUE(server_.WaitFor([&] { return CallRequestsFrom(session).size() == 2; }, 20s));
    EXPECT_EQ(CallRequestsFrom(session), (std::vector<Proto::CALL_REQUEST::Type>{Proto::CALL_REQUEST::Type::Invocation,
                                                                                 Proto::CALL_REQUEST::Type::Cancel}));
    EXPECT_TRUE(server_.WaitForSent(*bs, CommandType::CallRequest, 2));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 0; }, 10s));
}

// A question asked about an incoming call, and one about an invitation, while a conference's
// tone is asked for (it replaces the question's ring): each still ends when its rings' time is
// over and counts as no answer: the caller hears "no answer", the invitation is not joined.
TEST_F(CallsInTheWindow, AQuestionEndsOnTimeWhateverToneReplacedItsRing)
{
    const std::size_t session = SignIn();
    const auto cs = carl_.LogOn(server_);
    ASSERT_TRUE(cs);
    AddWeekly(kTag, carl_.account);
    const auto w = frame_->Window();
    struct Case
    {
        const char* what;
        std::function<void()> ask;            // makes the window ask
        std::string question;                 // how its question starts
        std::chrono::microseconds rings;      // past the question's rings
        Client::Ringer::RingType tone;        // what is asked for meanwhile
    };
    const Case cases[] = {
        {"an incoming call, the join tone",
         [&] {
             Controller::CallValues call;
             call.call_type = Proto::CALL_REQUEST::Type::Invocation;
             call.name = "alice";
             carl_.controller->CallRequest(call);
         },
         lyr::locale("message", "call_from"), 30s, Client::Ringer::ConferenceConnected},
        {"an invitation, the leave tone",
         [&] { carl_.controller->SendConnectToConference(kTag, account_.id, 0, 1); },
         lyr::locale("common", "starting_conference"), 20s, Client::Ringer::ConferenceLeft},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::size_t answers = CallResponsesFrom(session).size();
        c.ask();
        ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(c.question) == 1; }, 20s));
        ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->Ring().Ring(c.tone); }));
        Advance(c.rings);
        EXPECT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(c.question) == 0; }, 20s));
        if (c.question == lyr::locale("message", "call_from"))
        {
            EXPECT_TRUE(server_.WaitFor([&] { return CallResponsesFrom(session).size() == answers + 1; }, 20s));
            const auto sent = CallResponsesFrom(session);
            ASSERT_EQ(sent.size(), answers + 1);
            EXPECT_EQ(sent.back(), Proto::CALL_RESPONSE::Type::NoAnswer);
        }
    }
    // Neither question joined anything.
    EXPECT_TRUE(server_.Received(session, CommandType::ConnectToConferenceRequest).empty());
}

// Bob answers in the same round trip as Alice's call runs out of time: the server holds his
// answer until her cancel is out, so it reaches her after her call ended. It starts and shows
// nothing: an acceptance makes no temporary conference, joins nothing and invites nobody, and
// is answered with a cancel, so Bob's side ends too; a refusal, busy or no answer shows no box.
TEST_F(CallsInTheWindow, AnAnswerThatCrossesTheCallsTimeOutStartsNothing)
{
    using Answer = Proto::CALL_RESPONSE::Type;
    using Request = Proto::CALL_REQUEST::Type;
    const std::size_t session = SignIn();
    const auto bs = bob_.LogOn(server_);
    ASSERT_TRUE(bs);
    const auto w = frame_->Window();
    const std::string dialing = lyr::locale("dialing_dialog", "dial");
    struct Case
    {
        Answer answer;
        const char* box; // the box this answer shows while the call stands
    };
    const Case cases[] = {
        {Answer::Accepted, nullptr},
        {Answer::Rejected, "subscriber_reject"},
        {Answer::Busy, "subscriber_busy"},
        {Answer::NoAnswer, "subscriber_missed"},
    };
    std::vector<Request> sent;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.answer));
        ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->ContactCall("bob"); }));
        std::optional<Controller::Event> ringing;
        do
            ringing = bob_.events.WaitFor(Controller::Event::CallRequest);
        while (ringing && ringing->call.call_type != Request::Invocation);
        ASSERT_TRUE(ringing);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 1; }, 10s));

        server_.HoldCallAnswers(true);
        Controller::CallValues answer = ringing->call;
        answer.answer_type = c.answer;
        bob_.controller->CallResponse(answer);
        ASSERT_TRUE(server_.WaitFor([&] { return server_.CallAnswersHeld() == 1; }, 20s));

        // Past the outgoing call's ten rings: the call is cancelled, then the answer arrives.
        sent.insert(sent.end(), {Request::Invocation, Request::Cancel});
        Advance(45s);
        ASSERT_TRUE(server_.WaitFor([&] { return CallRequestsFrom(session).size() == sent.size(); }, 20s));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 0; }, 10s));
        const std::size_t responses = Logged("Call response ");
        server_.HoldCallAnswers(false);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged("Call response ") == responses + 1; }, 20s));
        // The window has handled the answer once its thread is past it; what it sent then has
        // reached the server once the last of it has (the link keeps the order).
        ASSERT_TRUE(RunOnEventThread(w, [] {}));
        if (c.answer == Answer::Accepted)
            sent.push_back(Request::Cancel);
        EXPECT_TRUE(server_.WaitFor(
            [&] {
                return CallRequestsFrom(session).size() >= sent.size() ||
                       !server_.Received(session, CommandType::CreateTempConference).empty();
            },
            20s));

        EXPECT_TRUE(server_.Received(session, CommandType::CreateTempConference).empty())
            << "a temporary conference for an acceptance that came after the call ended";
        EXPECT_TRUE(server_.Received(session, CommandType::ConnectToConferenceRequest).empty());
        EXPECT_TRUE(server_.Sent(*bs, CommandType::SendConnectToConference).empty());
        EXPECT_EQ(CallRequestsFrom(session), sent);
        EXPECT_TRUE(server_.WaitForSent(*bs, CommandType::CallRequest, sent.size(), 20s));
        if (c.box)
        {
            EXPECT_EQ(BoxesSaying(lyr::locale("message", c.box)), 0u) << c.box;
        }
        EXPECT_EQ(BoxesSaying(dialing), 0u);
    }
}

// Alice's call to Bob runs out of time while his acceptance is held on its way, and she calls
// Carl: Bob's acceptance reaches her while Carl's call rings. It is no answer to that call: it
// starts nothing, leaves Carl's call ringing (the dialing box stays, Carl gets no cancel) and is
// answered with a cancel naming Bob, so his side ends too. Carl's own acceptance then makes the
// call's conference and brings him into it.
TEST_F(CallsInTheWindow, AnEarlierCalleesLateAcceptanceLeavesTheCallThatRings)
{
    using Answer = Proto::CALL_RESPONSE::Type;
    using Request = Proto::CALL_REQUEST::Type;
    tqtest::TestAccount alice = account_;
    alice.contacts = {bob_.account.id, carl_.account.id};
    server_.AddAccount(alice);
    const std::size_t session = SignIn();
    const auto bs = bob_.LogOn(server_);
    const auto cs = carl_.LogOn(server_);
    ASSERT_TRUE(bs && cs);
    const auto w = frame_->Window();
    const std::string dialing = lyr::locale("dialing_dialog", "dial");
    // Alice's store knows both when she calls.
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] {
            std::lock_guard lock(frame_->Store().Mutex());
            const auto& contacts = frame_->Store().GetContacts();
            return std::count_if(contacts.begin(), contacts.end(), [&](const Proto::Member& m) {
                       return m.id == bob_.account.id || m.id == carl_.account.id;
                   }) == 2;
        },
        20s));

    ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->ContactCall("bob"); }));
    const auto bobRinging = Ringing(bob_);
    ASSERT_TRUE(bobRinging);
    server_.HoldCallAnswers(true);
    Controller::CallValues answer = bobRinging->call;
    answer.answer_type = Answer::Accepted;
    bob_.controller->CallResponse(answer);
    ASSERT_TRUE(server_.WaitFor([&] { return server_.CallAnswersHeld() == 1; }, 20s));
    // Past the call's ten rings: cancelled.
    Advance(45s);
    ASSERT_TRUE(server_.WaitFor([&] { return CallRequestsFrom(session).size() == 2; }, 20s));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 0; }, 10s));

    ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->ContactCall("carl"); }));
    const auto carlRinging = Ringing(carl_);
    ASSERT_TRUE(carlRinging);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 1; }, 10s));
    const std::size_t responses = Logged("Call response ");
    server_.HoldCallAnswers(false);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged("Call response ") == responses + 1; }, 20s));
    // The window has handled Bob's answer once its thread is past it; what it sent then has
    // reached the server once the last of it has (the link keeps the order).
    ASSERT_TRUE(RunOnEventThread(w, [] {}));
    EXPECT_TRUE(server_.WaitFor(
        [&] {
            return CallRequestsFrom(session).size() >= 4 ||
                   !server_.Received(session, CommandType::CreateTempConference).empty();
        },
        20s));
    EXPECT_TRUE(server_.Received(session, CommandType::CreateTempConference).empty())
        << "a temporary conference for Bob's acceptance while Carl's call rang";
    EXPECT_TRUE(server_.Sent(*bs, CommandType::SendConnectToConference).empty());
    const auto sent = CallRequestTextsFrom(session);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].type, Request::Invocation);
    EXPECT_EQ(sent[2].name, "carl");
    EXPECT_EQ(sent[3].type, Request::Cancel);
    EXPECT_EQ(sent[3].name, bob_.account.name) << "the cancel answers Bob's acceptance";
    EXPECT_TRUE(server_.WaitForSent(*bs, CommandType::CallRequest, 3, 20s));
    EXPECT_EQ(server_.Sent(*cs, CommandType::CallRequest).size(), 1u) << "Carl's call was cancelled";
    EXPECT_EQ(BoxesSaying(dialing), 1u);

    // Carl's acceptance is the answer to the call that rings.
    answer = carlRinging->call;
    answer.answer_type = Answer::Accepted;
    carl_.controller->CallResponse(answer);
    EXPECT_TRUE(server_.WaitForReceived(session, CommandType::CreateTempConference, 1, 20s));
    EXPECT_TRUE(server_.WaitForSent(*cs, CommandType::SendConnectToConference, 1, 20s));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 0; }, 10s));
    EXPECT_TRUE(server_.Sent(*bs, CommandType::SendConnectToConference).empty());
}

// While Alice's call to Bob rings, Carl calls her, and his call ends without touching hers:
// Carl calls it off, or Alice's window takes it (answered by itself after its ring) and joins
// the conference Carl invites her into. Alice's call still ends on time: Bob is sent the cancel
// and the dialing box closes.
TEST_F(CallsInTheWindow, AnIncomingCallsEndLeavesOurCallStanding)
{
    using Request = Proto::CALL_REQUEST::Type;
    const std::size_t session = SignIn();
    const auto bs = bob_.LogOn(server_);
    const auto cs = carl_.LogOn(server_);
    ASSERT_TRUE(bs && cs);
    AddWeekly(kTag, carl_.account);
    const auto w = frame_->Window();
    const std::string dialing = lyr::locale("dialing_dialog", "dial");
    const std::string question = lyr::locale("message", "call_from");
    struct Case
    {
        const char* how;
        bool autoAnswer;           // [User] CallAutoAnswer: the question takes the call after a ring
        std::function<void()> end; // ends Carl's call to Alice once she is asked
    };
    const Case cases[] = {
        {"Carl calls it off", false,
         [&] {
             CallAlice(carl_, Request::Cancel);
             EXPECT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(question) == 0; }, 20s));
         }},
        {"Alice takes it and joins Carl's conference", true,
         [&] {
             Advance(3s); // past the one ring of automatic answering
             ASSERT_TRUE(server_.WaitFor([&] { return !CallResponsesFrom(session).empty(); }, 20s));
             EXPECT_EQ(CallResponsesFrom(session).back(), Proto::CALL_RESPONSE::Type::Accepted);
             carl_.controller->SendConnectToConference(kTag, account_.id, 0, 0);
             ASSERT_TRUE(server_.WaitForReceived(session, CommandType::ConnectToConferenceRequest, 1, 20s));
             ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged("Conference connected") == 1; }, 30s));
         }},
    };
    std::size_t calls = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        lyr::config::set_int("User", "CallAutoAnswer", c.autoAnswer ? 1 : 0);
        ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->ContactCall("bob"); }));
        ASSERT_TRUE(Ringing(bob_));
        ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 1; }, 10s));
        CallAlice(carl_, Request::Invocation);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(question) == 1; }, 20s));
        c.end();
        if (HasFatalFailure())
            return;

        // Past Alice's call's ten rings: Bob is sent the cancel.
        Advance(45s);
        calls += 2;
        EXPECT_TRUE(server_.WaitFor([&] { return CallRequestsFrom(session).size() == calls; }, 20s))
            << "Alice's call ended without its cancel";
        ASSERT_EQ(CallRequestsFrom(session).size(), calls);
        EXPECT_EQ(CallRequestsFrom(session).back(), Request::Cancel);
        EXPECT_TRUE(server_.WaitForSent(*bs, CommandType::CallRequest, calls, 20s));
        EXPECT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 0; }, 10s));
    }
}

// The other way round: while Carl's call to Alice is asked about, her own call to Bob ends (its
// time runs out, or Bob refuses it), and Carl's call goes on: the question, answered by itself
// after its ring, takes it and Carl is told so.
TEST_F(CallsInTheWindow, OurCallsEndLeavesAnIncomingCallStanding)
{
    using Request = Proto::CALL_REQUEST::Type;
    const std::size_t session = SignIn();
    const auto bs = bob_.LogOn(server_);
    const auto cs = carl_.LogOn(server_);
    ASSERT_TRUE(bs && cs);
    const auto w = frame_->Window();
    const std::string dialing = lyr::locale("dialing_dialog", "dial");
    const std::string question = lyr::locale("message", "call_from");
    lyr::config::set_int("User", "CallAutoAnswer", 1);
    struct Case
    {
        const char* how;
        std::function<void(const Controller::Event& ringing)> end; // ends Alice's call to Bob
    };
    const Case cases[] = {
        {"Alice's call runs out of time",
         [&](const Controller::Event&) {
             // Carl's call came a second before the end of her call's ten rings (40 s), and
             // its one ring (2.55 s) lasts past it.
             Advance(1500ms);
         }},
        {"Bob refuses",
         [&](const Controller::Event& ringing) {
             Controller::CallValues answer = ringing.call;
             answer.answer_type = Proto::CALL_RESPONSE::Type::Rejected;
             bob_.controller->CallResponse(answer);
             EXPECT_TRUE(tqtest::WaitUntil(
                 [&] { return BoxesSaying(lyr::locale("message", "subscriber_reject")) == 1; }, 20s));
         }},
    };
    std::size_t answers = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(RunOnEventThread(w, [&] { frame_->ContactCall("bob"); }));
        const auto ringing = Ringing(bob_);
        ASSERT_TRUE(ringing);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 1; }, 10s));
        Advance(39s);
        CallAlice(carl_, Request::Invocation);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(question) == 1; }, 20s));
        c.end(*ringing);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(dialing) == 0; }, 20s)) << "Alice's call did not end";
        EXPECT_EQ(BoxesSaying(question), 1u);

        // Past the question's ring: it takes Carl's call.
        Advance(3s);
        ++answers;
        EXPECT_TRUE(server_.WaitForSent(*cs, CommandType::CallResponse, answers, 20s))
            << "Carl's call went unanswered";
        ASSERT_EQ(CallResponsesFrom(session).size(), answers);
        EXPECT_EQ(CallResponsesFrom(session).back(), Proto::CALL_RESPONSE::Type::Accepted);
        // Carl calls it off: the next case starts with no call under way.
        CallAlice(carl_, Request::Cancel);
        ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(question) == 0; }, 20s));
    }
}

// A scheduled start rings, and Carl calls and calls it off before the start's rings are over:
// the cancel ends Carl's call alone, and the start is joined when its rings are over.
TEST_F(CallsInTheWindow, ACallersCancelLeavesAScheduledStartToJoin)
{
    const std::size_t session = SignIn();
    const auto cs = carl_.LogOn(server_);
    ASSERT_TRUE(cs);
    AddWeekly(kTag, carl_.account);
    server_.ScheduleConnect(kTag, 0);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged("Schedule Connect weekly") == 1; }, 20s));
    const std::string question = lyr::locale("message", "call_from");
    CallAlice(carl_, Proto::CALL_REQUEST::Type::Invocation);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(question) == 1; }, 20s));
    CallAlice(carl_, Proto::CALL_REQUEST::Type::Cancel);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(question) == 0; }, 20s));
    EXPECT_TRUE(CallResponsesFrom(session).empty());

    // Past the start's two rings.
    Advance(4s);
    ASSERT_TRUE(server_.WaitForReceived(session, CommandType::ConnectToConferenceRequest, 1, 20s))
        << "the scheduled start was not joined";
    Proto::CONNECT_TO_CONFERENCE_REQUEST::Command join;
    ASSERT_TRUE(join.Parse(server_.Received(session, CommandType::ConnectToConferenceRequest).at(0)));
    EXPECT_EQ(join.tag, kTag);
}

// A scheduled start rings, and before its rings are over Carl calls: the start's join waits
// while the call is asked about, so the window is in no conference when the question ends
// (unanswered); then the start is taken up and joined.
TEST_F(CallsInTheWindow, AScheduledJoinWaitsWhileACallIsAskedAbout)
{
    const std::size_t session = SignIn();
    const auto cs = carl_.LogOn(server_);
    ASSERT_TRUE(cs);
    AddWeekly(kTag, carl_.account);
    server_.ScheduleConnect(kTag, 0);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Logged("Schedule Connect weekly") == 1; }, 20s));
    Controller::CallValues call;
    call.call_type = Proto::CALL_REQUEST::Type::Invocation;
    call.name = "alice";
    carl_.controller->CallRequest(call);
    const std::string question = lyr::locale("message", "call_from");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxesSaying(question) == 1; }, 20s));

    // The start's rings are over while the question is open: it waits.
    Advance(4s);
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Logged("waits for the call's question") == 1; }, 20s));
    EXPECT_TRUE(server_.Received(session, CommandType::ConnectToConferenceRequest).empty());

    // The question's rings are over: no answer; then the start is taken up and joined.
    Advance(30s);
    EXPECT_TRUE(server_.WaitFor([&] { return CallResponsesFrom(session).size() == 1; }, 20s));
    EXPECT_EQ(CallResponsesFrom(session), std::vector<Proto::CALL_RESPONSE::Type>{Proto::CALL_RESPONSE::Type::NoAnswer});
    EXPECT_TRUE(server_.Received(session, CommandType::ConnectToConferenceRequest).empty());
    // The window has taken the start up again once its thread is past the answer.
    ASSERT_TRUE(RunOnEventThread(frame_->Window(), [] {}));
    Advance(4s);
    ASSERT_TRUE(server_.WaitForReceived(session, CommandType::ConnectToConferenceRequest, 1, 20s));
    Proto::CONNECT_TO_CONFERENCE_REQUEST::Command join;
    ASSERT_TRUE(join.Parse(server_.Received(session, CommandType::ConnectToConferenceRequest).at(0)));
    EXPECT_EQ(join.tag, kTag);
}

// The time-outs on their own, on the test's clock: each kind is reported once, when its
// deadline has passed and not before; a report that crossed a cancel or a new arming of its
// kind is turned down by Take; nothing is reported after Stop.
class CallTimeoutsWatch : public ::testing::Test
{
protected:
    using Kind = Client::CallTimeouts::Kind;

    std::vector<Kind> Reported() const
    {
        std::lock_guard lock(mutex_);
        return reported_;
    }
    bool ReportedCount(std::size_t n) const
    {
        return tqtest::WaitUntil([&] { return Reported().size() >= n; }, 10s);
    }

    tqtest::ManualMicroseconds clock_;
    mutable std::mutex mutex_;
    std::vector<Kind> reported_; // guarded by mutex_
    Client::CallTimeouts timeouts_{[this](Kind kind) {
                                       std::lock_guard lock(mutex_);
                                       reported_.push_back(kind);
                                   },
                                   clock_.Fn()};
};

TEST_F(CallTimeoutsWatch, EachIsReportedOnceWhenItsTimeIsOver)
{
    struct Case
    {
        Kind kind;
        std::chrono::microseconds length;
    };
    // Armed together, each of its own length; reported in the order their times are over.
    const Case cases[] = {
        {Kind::Invitation, 16s}, {Kind::OutgoingCall, 40s}, {Kind::ScheduledJoin, 3200ms}, {Kind::IncomingCall, 25500ms}};
    for (const Case& c : cases)
        timeouts_.Arm(c.kind, c.length);
    std::chrono::microseconds now{0};
    const Case byTime[] = {cases[2], cases[0], cases[3], cases[1]};
    for (std::size_t i = 0; i < std::size(byTime); ++i)
    {
        const Case& c = byTime[i];
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Just before: nothing new, and Take turns it down.
        clock_.Advance(c.length - now - 1us);
        ASSERT_TRUE(clock_.Looked());
        EXPECT_EQ(Reported().size(), i);
        EXPECT_FALSE(timeouts_.Take(c.kind));
        EXPECT_TRUE(timeouts_.Armed(c.kind));
        // At the deadline: reported once, taken once.
        clock_.Advance(1us);
        now = c.length;
        ASSERT_TRUE(ReportedCount(i + 1));
        EXPECT_EQ(Reported().back(), c.kind);
        EXPECT_TRUE(timeouts_.Take(c.kind));
        EXPECT_FALSE(timeouts_.Take(c.kind));
        EXPECT_FALSE(timeouts_.Armed(c.kind));
    }
    clock_.Advance(1h);
    timeouts_.Arm(Kind::OutgoingCall, 1s); // the watch runs (and reads the clock) again
    ASSERT_TRUE(clock_.Looked());
    EXPECT_EQ(Reported().size(), std::size(byTime));
}

TEST_F(CallTimeoutsWatch, AReportThatCrossedACancelOrANewArmingIsTurnedDown)
{
    // Reported, then the call ends before the report is taken: nothing to take.
    timeouts_.Arm(Kind::OutgoingCall, 1s);
    clock_.Advance(1s);
    ASSERT_TRUE(ReportedCount(1));
    timeouts_.Cancel(Kind::OutgoingCall);
    EXPECT_FALSE(timeouts_.Take(Kind::OutgoingCall));

    // Reported, then armed anew (another question): the new one runs its whole time.
    timeouts_.Arm(Kind::IncomingCall, 2s);
    clock_.Advance(2s);
    ASSERT_TRUE(ReportedCount(2));
    timeouts_.Arm(Kind::IncomingCall, 2s);
    EXPECT_FALSE(timeouts_.Take(Kind::IncomingCall));
    clock_.Advance(1s);
    ASSERT_TRUE(clock_.Looked());
    EXPECT_EQ(Reported().size(), 2u);
    clock_.Advance(1s);
    ASSERT_TRUE(ReportedCount(3));
    EXPECT_TRUE(timeouts_.Take(Kind::IncomingCall));

    // Stopped: an armed one is never reported.
    timeouts_.Arm(Kind::ScheduledJoin, 1s);
    timeouts_.Stop();
    timeouts_.Arm(Kind::ScheduledJoin, 1s);
    clock_.Advance(5s);
    EXPECT_FALSE(timeouts_.Armed(Kind::ScheduledJoin));
    EXPECT_FALSE(timeouts_.Take(Kind::ScheduledJoin));
    EXPECT_EQ(Reported().size(), 3u);
}

} // namespace

} // namespace client_call_timeouts
