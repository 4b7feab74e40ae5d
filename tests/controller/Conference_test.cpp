// Conference and media handling end to end: real controllers over TLS to the test
// conferencing server, each with a real store file and a member list, checked on what the
// server recorded from the wire and on what landed in the store file.

#include "controller/Controller.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdDeviceParams.h"
#include "proto/CmdMediaAddressesList.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/CmdRendererConnect.h"
#include "proto/CmdResolutionChange.h"
#include "proto/CmdRendererDisconnect.h"
#include "proto/CommandType.h"

#include "tests/support/ConferenceTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SessionClient.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/TestCA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using Controller::DeviceValues;
using Controller::Event;
using Controller::State;
using Proto::CommandType;
using tqtest::ConferenceTestServer;
using tqtest::SessionClient;

// The ids are all different, so a mixed-up field shows in a failed comparison: 7 is the room, 99
// the remote member, 501 her device and 7001 its stream, while the signed-in users are 11 (Ann)
// and 12 (Bob).
constexpr int64_t kRoomId = 7;
constexpr char kRoomTag[] = "room-one";
constexpr int64_t kRemoteId = 99;
constexpr uint32_t kRemoteDevice = 501;
constexpr uint32_t kRemoteSsrc = 7001;

// The server registers this value in SetUp and the clients pass an equal one to
// ConnectToConference, so both sides agree on tag, id and founder. The founder decides who may
// manage members: Ann's action on Bob goes through, Bob's on Ann is denied.
Proto::Conference Room()
{
    Proto::Conference room(kRoomTag);
    room.id = kRoomId;
    room.name = "Room One";
    room.founder_id = 11; // Ann moderates
    return room;
}

// The command types of every text the client sent, in order.
std::vector<CommandType> SentTypes(const ConferenceTestServer& server, size_t connection)
{
    // Pings are part of the result. They depend on when the server was told to ping, so a caller
    // that compares an order has to filter them out first.
    std::vector<CommandType> types;
    for (const auto& text : server.Received(connection))
        types.push_back(Proto::GetCommandType(text));
    return types;
}

// Call-event notices in the store file: text, call result, duration, conference tag.
std::vector<std::vector<std::string>> Notices(const std::string& path)
{
    // Reads the store file directly, past the controller, so the check covers what was really
    // written. The ifnull calls turn missing values into "0" and "", which gives four comparable
    // strings per row, and the order by id puts the start of a call before its end.
    tqtest::SqliteFile db(path);
    return db.Rows("select text_value, call_result, ifnull(call_duration, 0), ifnull(conference_tag, '') "
                   "from messages where type = 2 order by id");
}

// Fills in just what the user's side knows about a device. The device id and the author ssrc are
// not set here: they come with the params event that answers CreateCapturer, and the caller has to
// copy them over before connecting the device.
DeviceValues LocalDevice(Proto::DeviceType type, uint32_t ord, std::string name, std::string metadata)
{
    DeviceValues d;
    d.device_type = type;
    d.ord = ord;
    d.name = std::move(name);
    d.metadata = std::move(metadata);
    return d;
}

// Gives each test its own server with both accounts and the room registered. The clients are
// locals of the test bodies, so they are created after SetUp has filled the server and destroyed
// before server_ goes away.
class ConferenceTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, because the clients connect over TLS and the
    // certificate authority has to be accepted before any of them signs in.
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        server_.AddAccount(tqtest::AnnAccount());
        server_.AddAccount(tqtest::BobAccount());
        server_.AddConference(Room());
    }

    // Signs in and joins the room; returns the session's connection number.
    size_t Join(SessionClient& client, bool hasCamera)
    {
        // EXPECT is used in this helper because the ASSERT macros return without a value and so do
        // not compile in a function that returns one. After a failed sign-in the helper carries
        // on, and the recorded failure marks the test.
        const auto conn = client.LogOn(server_, true);
        EXPECT_TRUE(conn.has_value());
        // The second argument ends up as has_camera and the third as has_microphone in the
        // request, so every client joined through here has a microphone and the caller chooses the
        // camera.
        client.controller->ConnectToConference(Room(), hasCamera, true, false);
        EXPECT_TRUE(client.events.WaitFor(Event::ConferenceConnected)) << client.events.Describe();
        // Falls back to connection 0 when the sign-in failed, so that the helper can still return;
        // the EXPECT above has already recorded the failure.
        return conn.value_or(0);
    }

    // The events raised between this call and the answer to a ping sent after `text`.
    std::vector<Event> EventsFor(SessionClient& client, size_t conn, const std::string& text)
    {
        // Empties the record first, so that Entries() below holds nothing from earlier steps. A
        // message the server had already sent but the client had not yet handled can still slip
        // in, so callers either wait for it beforehand or search the result.
        client.events.Clear();
        server_.SendText(conn, text);
        // The ping is an end mark. It follows the text on the same connection and is handled after
        // it, so once its event is there, whatever the text raised is in the record. That lets a
        // test prove that a command raised nothing without waiting for a timeout.
        server_.SendPing(conn);
        EXPECT_TRUE(client.events.WaitFor(Event::Ping));
        std::vector<Event> raised;
        // The mark itself is left out, so a dropped command gives an empty list.
        for (const auto& entry : client.events.Entries())
            if (entry.event.type != Event::Ping)
                raised.push_back(entry.event);
        return raised;
    }

    // EventsFor takes the first Ping event as its end mark, so a ping the server sent on a
    // schedule of its own could cut that list short. The tests therefore send each ping themselves
    // with SendPing.
    ConferenceTestServer server_{ConferenceTestServer::PingFree()};
};

// The whole join and leave of one client: request and answer, the member list, a remote
// member's stream, the own camera and microphone announced and connected with the server's
// host in place of "0.0.0.0" and the session key, then the leave in its order, the
// notices in the store file and the state.
TEST_F(ConferenceTest, JoinAndLeaveInTheirOrder)
{
    // Added before Ann joins, so that the member and her camera stream are already in the room and
    // get announced to Ann on joining. This is also why 99 stands ahead of 11 in the member list
    // below.
    server_.AddRemoteMember(kRoomTag, Proto::Member(kRemoteId, "Rita Remote"),
                            {{kRemoteDevice, Proto::DeviceType::Camera, kRemoteSsrc, "Rita's camera", "", 0, ""}});
    SessionClient ann(tqtest::AnnAccount());
    const size_t conn = Join(ann, true);
    auto& c = *ann.controller;

    EXPECT_EQ(c.GetState(), State::Conferencing);
    const auto current = c.GetCurrentConference();
    EXPECT_EQ(current.id, kRoomId);
    EXPECT_EQ(current.tag, kRoomTag);
    EXPECT_EQ(current.name, "Room One");
    EXPECT_EQ(current.founder_id, 11);
    EXPECT_EQ(server_.Received(conn, CommandType::ConnectToConferenceRequest).at(0),
              R"({"connect_to_conference_request":{"tag":"room-one","has_camera":1,"has_microphone":1}})");

    // The list is filled member by member and MembersChanged follows when the batch is through, so
    // reading the items before this event could find half a list.
    ASSERT_TRUE(ann.events.WaitFor(Event::MembersChanged));
    std::vector<int64_t> ids;
    for (const auto& m : ann.members->GetItems())
        ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{kRemoteId, 11})) << "in the order they arrived";
    EXPECT_EQ(ann.memberEventsOutsideLock.load(), 0);
    // Without this check the zero above would prove little: it would also hold if no member event
    // had been counted at all.
    EXPECT_GT(ann.memberEventsUnderLock.load(), 0);

    const auto remote = ann.events.WaitFor(Event::RemoteDeviceConnected);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->device.device_id, kRemoteDevice);
    EXPECT_EQ(remote->device.client_id, kRemoteId);
    EXPECT_EQ(remote->device.author_ssrc, kRemoteSsrc);
    // The receiver ssrc is not known in advance, so only its presence is checked here. The same
    // value has to come back in the renderer disconnect after the leave.
    EXPECT_NE(remote->device.receiver_ssrc, 0u);
    EXPECT_EQ(remote->device.address, "127.0.0.1");
    EXPECT_EQ(remote->device.port, server_.Relay(kRoomTag).Port());
    EXPECT_EQ(remote->device.name, "Rita's camera");

    DeviceValues camera = LocalDevice(Proto::DeviceType::Camera, 0, "Test Camera", "/dev/video0");
    DeviceValues microphone = LocalDevice(Proto::DeviceType::Microphone, 1, "Test Mic", "null-sink.monitor");
    // Holds a pointer and not a copy, because the ids assigned in the loop must reach the camera
    // and microphone variables outside it: the leave further down passes those two to
    // DisconnectFromConference.
    struct Step
    {
        DeviceValues* device;
        Event::Type params;
        Event::Type connected;
    };
    // Both devices take the same path: CreateCapturer announces the device, the params event
    // brings its ids, ConnectCapturer asks for a connection, and the connected event brings the
    // address, port and key to send with.
    for (const Step& step : {Step{&camera, Event::CameraParams, Event::CameraConnected},
                             Step{&microphone, Event::MicrophoneParams, Event::MicrophoneConnected}})
    {
        SCOPED_TRACE(step.device->name);
        c.CreateCapturer(*step.device);
        const auto params = ann.events.WaitFor(step.params);
        ASSERT_TRUE(params) << ann.events.Describe();
        EXPECT_NE(params->device.device_id, 0u);
        EXPECT_EQ(params->device.name, step.device->name);
        EXPECT_EQ(params->device.metadata, step.device->metadata);
        EXPECT_EQ(params->device.ord, step.device->ord);
        // ConnectCapturer and the later disconnect identify the device by these values, so they
        // have to be copied before either call. The connected event is then expected to carry this
        // very device id.
        step.device->device_id = params->device.device_id;
        step.device->author_ssrc = params->device.author_ssrc;

        c.ConnectCapturer(*step.device);
        const auto connected = ann.events.WaitFor(step.connected);
        ASSERT_TRUE(connected) << ann.events.Describe();
        EXPECT_EQ(connected->device.device_id, step.device->device_id);
        EXPECT_EQ(connected->device.client_id, 11);
        EXPECT_EQ(connected->device.address, "127.0.0.1") << "\"0.0.0.0\" names the server's host";
        EXPECT_EQ(connected->device.port, server_.Relay(kRoomTag).Port());
        // The key of an own device is the one of the signed-in account; for a remote stream it is
        // the key in the server's command, as ServerCommandsRaiseTheirEvents shows.
        EXPECT_EQ(connected->device.secure_key, tqtest::AnnAccount().secureKey);
        EXPECT_TRUE(connected->device.my);
    }
    // Index 0 is the camera's command, since the camera was connected first. The client sends no
    // address and port 0; the relay's host and port in the event above come from the server's
    // answer.
    Proto::DEVICE_CONNECT::Command sentConnect;
    ASSERT_TRUE(sentConnect.Parse(server_.Received(conn, CommandType::DeviceConnect).at(0)));
    EXPECT_EQ(sentConnect.connect_type, Proto::DEVICE_CONNECT::ConnectType::Capturer);
    EXPECT_EQ(sentConnect.client_id, 11) << "own devices carry the own client id";
    EXPECT_TRUE(sentConnect.address.empty());
    EXPECT_EQ(sentConnect.port, 0);

    // Moves the client's clock without waiting. These 65 seconds are what the call_ended notice
    // has to show as its duration, so the step belongs between the join and the leave.
    ann.clock.Advance(65s);
    server_.SendPing(conn); // keeps the link fresh on the moved clock
    ASSERT_TRUE(ann.events.WaitFor(Event::Ping));
    // Counts what was sent before the leave, so that the check below can start at the first
    // command of the leave. It must be taken before DisconnectFromConference, and it skips pings
    // because the list it later indexes skips them too.
    size_t sentBefore = 0;
    for (const CommandType t : SentTypes(server_, conn))
        sentBefore += t != CommandType::Ping ? 1 : 0;
    // Two own devices and one remote stream go in. Four commands have to come out: one renderer
    // disconnect, two device disconnects and, last, the conference command.
    c.DisconnectFromConference({camera, microphone}, {remote->device});
    const auto left = ann.events.WaitFor(Event::ConferenceLeft);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->value, kRoomId);
    EXPECT_EQ(c.GetState(), State::Ready);
    EXPECT_TRUE(c.GetCurrentConference().tag.empty());

    // ConferenceLeft is raised on the client, perhaps before the server has read everything. The
    // conference command is the last one sent, so once it has arrived the device commands before
    // it are recorded as well.
    ASSERT_TRUE(server_.WaitForReceived(conn, CommandType::DisconnectFromConference));
    std::vector<CommandType> types;
    for (const CommandType t : SentTypes(server_, conn))
        if (t != CommandType::Ping)
            types.push_back(t);
    // Compares just the tail of the list. With 6 commands sent before the leave, for example, it
    // starts at index 6, so any additional or reordered command in the leave makes the comparison
    // fail.
    EXPECT_EQ(std::vector<CommandType>(types.begin() + static_cast<long>(sentBefore), types.end()),
              (std::vector<CommandType>{CommandType::RendererDisconnect, CommandType::DeviceDisconnect,
                                        CommandType::DeviceDisconnect, CommandType::DisconnectFromConference}));
    Proto::RENDERER_DISCONNECT::Command renderer;
    ASSERT_TRUE(renderer.Parse(server_.Received(conn, CommandType::RendererDisconnect).at(0)));
    EXPECT_EQ(renderer.device_id, kRemoteDevice);
    EXPECT_EQ(renderer.ssrc, remote->device.receiver_ssrc);
    // Waits instead of checking once, because the server updates its participants on its own side
    // after reading the command.
    EXPECT_TRUE(server_.WaitFor([&] { return server_.Participants(kRoomTag).empty(); }));

    const auto notices = Notices(ann.store.path);
    // One join and one leave make exactly two rows. The start has duration 0; the end has 65 both
    // in its text and in the column, from the 65 seconds the clock was moved.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0], (std::vector<std::string>{R"({"type":"system_notice","event":"call_start"})", "1", "0",
                                                     kRoomTag}));
    EXPECT_EQ(notices[1], (std::vector<std::string>{
                              R"({"type":"system_notice","event":"call_ended","duration":65})", "1", "65", kRoomTag}));

    // Leaving again at once: only the conference command, and no conference to name.
    c.DisconnectFromConference({}, {});
    const auto again = ann.events.WaitFor(Event::ConferenceLeft);
    ASSERT_TRUE(again);
    // The first leave cleared the current conference, so the event has no id to report and carries
    // 0 where it carried 7 before.
    EXPECT_EQ(again->value, 0);
    // The 2 asks for the second such command; waiting for just one would be satisfied by the first
    // leave. The renderer count staying at 1 shows that empty lists send no device commands.
    ASSERT_TRUE(server_.WaitForReceived(conn, CommandType::DisconnectFromConference, 2));
    EXPECT_EQ(server_.Received(conn, CommandType::RendererDisconnect).size(), 1u);
}

// Each join the server lets the user into gets the next number: "connected" carries it, and so
// does every answer and stream of that conference, while the session's own events carry none.
// What the server says between a leave and the next join still carries the join left.
TEST_F(ConferenceTest, TheEventsOfAConferenceCarryItsJoin)
{
    SessionClient ann(tqtest::AnnAccount());
    const size_t conn = Join(ann, false);
    auto& c = *ann.controller;
    // Join has already waited for this event, and a further wait would look for a later one. The
    // record still holds it, so it is picked out from there.
    std::optional<Event> first;
    for (const auto& entry : ann.events.Entries())
        if (entry.event.type == Event::ConferenceConnected)
            first = entry.event;
    ASSERT_TRUE(first);
    // Numbering starts at 1, which leaves 0 free to mean that an event belongs to no join.
    EXPECT_EQ(first->join, 1u);
    EXPECT_EQ(c.JoinId(), 1u);

    DeviceValues microphone = LocalDevice(Proto::DeviceType::Microphone, 1, "Test Mic", "null-sink.monitor");
    // Clears the record so that the wait below can only be met by the answer to this
    // CreateCapturer.
    ann.events.Clear();
    c.CreateCapturer(microphone);
    const auto params = ann.events.WaitFor(Event::MicrophoneParams);
    ASSERT_TRUE(params) << ann.events.Describe();
    EXPECT_EQ(params->join, 1u);

    c.DisconnectFromConference({}, {});
    const auto left = ann.events.WaitFor(Event::ConferenceLeft);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->join, 0u) << "the leave belongs to no join: it is always handled";
    // An answer that arrives after the leave is still the first join's.
    const auto late = EventsFor(ann, conn,
                                Proto::DEVICE_PARAMS::Command(77, 0x77, Proto::DeviceType::Microphone, 1, "Test Mic", "",
                                                              0, Video::ColorSpace::I420)
                                    .Serialize());
    // (The server's member list after the leave may come along.)
    const auto answer = std::find_if(late.begin(), late.end(),
                                     [](const Event& e) { return e.type == Event::MicrophoneParams; });
    // Must come before the dereference below. The answer is searched for, not taken from the
    // front, because a member list may arrive ahead of it.
    ASSERT_NE(answer, late.end());
    // Leaving does not reset the number that conference events carry, so a late answer is still
    // marked 1. Whoever handles it after the next join can tell it from an answer that belongs to
    // join 2.
    EXPECT_EQ(answer->join, 1u);

    ann.events.Clear();
    c.ConnectToConference(Room(), false, true, false);
    const auto second = ann.events.WaitFor(Event::ConferenceConnected);
    ASSERT_TRUE(second) << ann.events.Describe();
    // The room is the same as before, so the number counts joins and not conferences.
    EXPECT_EQ(second->join, 2u);
    ann.events.Clear();
    c.CreateCapturer(microphone);
    const auto again = ann.events.WaitFor(Event::MicrophoneParams);
    ASSERT_TRUE(again) << ann.events.Describe();
    // The same microphone announced in the same way now brings a 2, so the number follows the
    // current join and not the device.
    EXPECT_EQ(again->join, 2u);
    // The session's own events belong to no conference.
    const auto ping = EventsFor(ann, conn, "");
    for (const Event& e : ping)
        EXPECT_EQ(e.join, 0u) << e.type;
}

// Joins that do not happen: below Ready nothing leaves; an unknown tag and a refused user
// return to Ready with the conference cleared; an end by the server is only reported.
TEST_F(ConferenceTest, RefusedAndEndedJoins)
{
    SessionClient ann(tqtest::AnnAccount());
    {
        // Lives in this block alone, so it captures just the refused call. No sign-in has happened
        // yet, which is why the message names the state Initial.
        tqtest::LogCapture errors("Error");
        ann.controller->ConnectToConference(Room(), true, true, false);
        EXPECT_TRUE(errors.Contains("Controller::ConnectToConference can't work in state Initial"));
        EXPECT_TRUE(ann.controller->GetCurrentConference().tag.empty());
    }
    // Signs in without the Join helper, because the cases below have to start from Ready and not
    // from inside a conference.
    const auto conn = ann.LogOn(server_, true);
    ASSERT_TRUE(conn);
    auto& c = *ann.controller;
    // Denies the room to Ann's id while the room itself exists. Without the AddConference below,
    // the join would be answered as an unknown tag and not as a refusal.
    server_.DenyJoin("closed-room", 11);
    Proto::Conference closed("closed-room");
    closed.id = 8;
    server_.AddConference(closed);

    struct Case
    {
        std::string tag;
        Event::Type event;
    } cases[] = {{"no-such-room", Event::ConferenceNotExists}, {"closed-room", Event::ConferenceDenied}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.tag);
        // Just the tag is set here. Both cases run on the same session, so the second one also
        // shows that a failed join leaves the controller able to try again.
        c.ConnectToConference(Proto::Conference(k.tag), false, false, false);
        EXPECT_TRUE(ann.events.WaitFor(k.event)) << ann.events.Describe();
        EXPECT_EQ(c.GetState(), State::Ready);
        EXPECT_TRUE(c.GetCurrentConference().tag.empty());
    }
    // A notice is written for a call that took place, so two failed joins leave the store file
    // without a row.
    EXPECT_TRUE(Notices(ann.store.path).empty());

    // Ready: a disconnect_from_conference from the server raises nothing.
    EXPECT_TRUE(EventsFor(ann, *conn, R"({"disconnect_from_conference"})").empty());

    c.ConnectToConference(Room(), false, true, false);
    ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceConnected));
    server_.EndConference(kRoomTag);
    EXPECT_TRUE(ann.events.WaitFor(Event::ConferenceEndedByServer));
    EXPECT_EQ(c.GetState(), State::Conferencing) << "leaving is the main window's answer";
}

// Two members in one conference: the member list follows both, its events come under the
// list's mutex, and member actions, want_speak and turn_speaker travel as the server
// relays them.
TEST_F(ConferenceTest, MembersAndTheirActions)
{
    SessionClient ann(tqtest::AnnAccount());
    SessionClient bob(tqtest::BobAccount());
    // Ann joins first, so that Bob's arrival reaches her as a separate event. He joins without a
    // camera, which the show_avatar check below depends on.
    const size_t annConn = Join(ann, true);
    const size_t bobConn = Join(bob, false);

    const auto joined = ann.events.WaitFor(Event::MemberJoined);
    ASSERT_TRUE(joined); // Ann herself first
    // Each wait goes on from the event found by the last one, so this second wait yields the next
    // member and not Ann again.
    const auto bobJoined = ann.events.WaitFor(Event::MemberJoined);
    ASSERT_TRUE(bobJoined) << ann.events.Describe();
    EXPECT_EQ(bobJoined->value, 12);
    EXPECT_EQ(bobJoined->text, "Bob Ray");
    // The event describes a camera device even for a member without one; show_avatar is what tells
    // the two apart.
    EXPECT_EQ(bobJoined->device.device_type, Proto::DeviceType::Camera);
    EXPECT_TRUE(bobJoined->device.show_avatar) << "Bob has no camera";
    ASSERT_TRUE(ann.events.WaitFor(Event::MembersChanged));
    EXPECT_TRUE(ann.members->ExistsMember(12));
    // Bob's events are not read here, so his list is polled until both members are in it. His
    // later steps then start from a complete list.
    ASSERT_TRUE(server_.WaitFor([&] { return bob.members->ExistsMember(11) && bob.members->ExistsMember(12); }));

    // Ann moderates: her request reaches Bob, his refusal comes back to her.
    ann.controller->SendMemberAction({12}, Proto::MEMBER_ACTION::Action::TurnCamera, 0);
    const auto request = bob.events.WaitFor(Event::TurnCameraRequest);
    ASSERT_TRUE(request) << bob.events.Describe();
    // The command Ann sent lists its target, 12, while the event Bob gets names the sender, 11.
    // His answer is addressed to that sender, and Ann's event in turn names Bob.
    EXPECT_EQ(request->value, 11);
    EXPECT_EQ(request->text, "Ann Lee");
    Proto::MEMBER_ACTION::Command sent;
    ASSERT_TRUE(sent.Parse(server_.Received(annConn, CommandType::MemberAction).at(0)));
    EXPECT_EQ(sent.ids, (std::vector<int64_t>{12}));
    EXPECT_EQ(sent.action, Proto::MEMBER_ACTION::Action::TurnCamera);

    bob.controller->SendMemberActionResult(11, Proto::MEMBER_ACTION::Result::Rejected);
    const auto rejected = ann.events.WaitFor(Event::ActionRejected);
    ASSERT_TRUE(rejected) << ann.events.Describe();
    EXPECT_EQ(rejected->value, 12);
    EXPECT_EQ(rejected->text, "Bob Ray");

    // Bob does not moderate.
    bob.controller->SendMemberAction({11}, Proto::MEMBER_ACTION::Action::Remove, 0);
    const auto denied = bob.events.WaitFor(Event::ManagingDenied);
    ASSERT_TRUE(denied);
    // A denial names no member: it comes back to Bob, who asked, with -1 and an empty text.
    EXPECT_EQ(denied->value, -1);
    EXPECT_TRUE(denied->text.empty());

    bob.controller->SendWantSpeak();
    const auto wants = ann.events.WaitFor(Event::WantSpeak);
    ASSERT_TRUE(wants);
    EXPECT_EQ(wants->value, 12);
    EXPECT_EQ(wants->text, "Bob Ray");
    // The is_speak value of 0 in the command gives 0 here; with 1 the grants are 2048, as the want
    // speak case in ServerCommandsRaiseTheirEvents shows.
    EXPECT_EQ(wants->conference.grants, 0u);
    // Bob's client sends no id and no name, yet Ann's event has 12 and "Bob Ray": the server fills
    // in the sender when it relays the command.
    EXPECT_EQ(server_.Received(bobConn, CommandType::WantSpeak).at(0), R"({"want_speak":{"user_id":0,"user_name":"","is_speak":0}})");

    bob.controller->SendTurnSpeaker();
    // The change is read from Ann's member list, which is updated some time after the call, so the
    // condition is polled. It tests the Speaker bit alone, as other grants may be set too, and
    // stays false while Bob is not found.
    ASSERT_TRUE(server_.WaitFor([&] {
        for (const auto& m : ann.members->GetItems())
            if (m.id == 12)
                return (m.grants & Proto::MemberRole::Speaker) != 0;
        return false;
    }));
    EXPECT_EQ(server_.Received(bobConn, CommandType::TurnSpeaker).at(0), R"({"turn_speaker"})");

    bob.controller->DisconnectFromConference({}, {});
    const auto gone = ann.events.WaitFor(Event::MemberLeft);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->value, 12);
    // No further wait is needed: by the time MemberLeft is raised, the member is already out of
    // the list.
    EXPECT_FALSE(ann.members->ExistsMember(12));
    // Checked at the end so that the joins, the role change and the leave are all covered by the
    // counters.
    EXPECT_EQ(ann.memberEventsOutsideLock.load(), 0);
    EXPECT_EQ(bob.memberEventsOutsideLock.load(), 0);
}

// The media requests inside a conference as the server received them, and the media
// addresses it answers with, "0.0.0.0" read as its own host and the tcp entry skipped.
TEST_F(ConferenceTest, MediaRequestsAndAddresses)
{
    SessionClient ann(tqtest::AnnAccount());
    const size_t conn = Join(ann, true);
    auto& c = *ann.controller;
    // Every call uses an id of its own, 42 to 45, so a text that reached the server can be traced
    // to its call. RequestMediaAddresses comes last because it is answered, and the answer shows
    // that the earlier commands were read.
    c.ConnectRenderer(42, 4242);
    c.ChangeResolution(43, 47186720);
    c.MicrophoneActive(44, Proto::MICROPHONE_ACTIVE::ActiveType::Speaking);
    c.DeleteCapturer(45);
    c.RequestMediaAddresses();

    std::vector<Event> addresses;
    // Takes the events one by one to keep the addresses in their order, passes over other types
    // and stops at MediaAddressesDone. If the events run dry first, the ASSERT ends the test, so
    // the loop cannot spin forever.
    for (;;)
    {
        const auto e = ann.events.Next();
        ASSERT_TRUE(e);
        if (e->type == Event::MediaAddress || e->type == Event::MediaAddressesDone)
            addresses.push_back(*e);
        if (e->type == Event::MediaAddressesDone)
            break;
    }
    // Two addresses and the closing event make 3; an entry that was not skipped would make it 4.
    // The port travels in the event's value.
    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_EQ(addresses[0].text, "127.0.0.1");
    EXPECT_EQ(addresses[0].value, server_.ProbePort());
    EXPECT_EQ(addresses[1].text, "127.0.0.1");
    EXPECT_EQ(addresses[1].value, server_.SilentPort());

    // Each request went out once, as the server read it; the answer to the last one has
    // come, so every one has arrived.
    const std::vector<std::pair<CommandType, std::string>> requests = {
        {CommandType::RendererConnect, R"({"renderer_connect":{"device_id":42,"ssrc":4242}})"},
        {CommandType::ResolutionChange, R"({"resolution_change":{"id":43,"resolution":47186720}})"},
        // Speaking (2), with the own client id.
        {CommandType::MicrophoneActive, R"({"microphone_active":{"active_type":2,"device_id":44,"client_id":11}})"},
        // The own capturer: no type and no client.
        {CommandType::DeviceDisconnect, R"({"device_disconnect":{"type":0,"device_id":45,"client_id":0}})"},
        {CommandType::RequestMediaAddresses, R"({"request_media_addresses"})"},
    };
    // Comparing with a list of one checks the text and the count together, so a command sent twice
    // fails as surely as a wrong one.
    for (const auto& [type, text] : requests)
        EXPECT_EQ(server_.Received(conn, type), std::vector<std::string>{text});
}

// What the server sends inside a conference, one command at a time, and the events each
// one raises (nothing for the commands that are dropped).
TEST_F(ConferenceTest, ServerCommandsRaiseTheirEvents)
{
    SessionClient ann(tqtest::AnnAccount());
    const size_t conn = Join(ann, true);
    // Waits for the member list of the join, which would otherwise be able to land among the
    // events of the first case and break its exact comparison.
    ASSERT_TRUE(ann.events.WaitFor(Event::MembersChanged));

    // Varies just what the cases are about and fixes the rest. The key of 64 times "f" differs
    // from the session key, so a check can tell which of the two ended up in the event.
    auto deviceConnect = [](Proto::DEVICE_CONNECT::ConnectType type, Proto::DeviceType device, std::string address,
                            uint16_t port) {
        Proto::DEVICE_CONNECT::Command c;
        c.connect_type = type;
        c.device_type = device;
        c.device_id = 42;
        c.client_id = 77;
        c.address = std::move(address);
        c.port = port;
        c.receiver_ssrc = 5;
        c.author_ssrc = 6;
        c.secure_key = std::string(64, 'f');
        return c.Serialize();
    };
    // Builds an action as if sent by member 77, "Zed", who is not in the room's list; the events
    // are expected to take id and name from the command.
    auto Action = [](Proto::MEMBER_ACTION::Action action, Proto::MEMBER_ACTION::Result result) {
        return Proto::MEMBER_ACTION::Command(action, result, 77, "Zed").Serialize();
    };
    using CT = Proto::DEVICE_CONNECT::ConnectType;
    using DT = Proto::DeviceType;
    const std::string key = tqtest::AnnAccount().secureKey;
    // One entry for each rule: the first has its wildcard host replaced and keeps port 5000, the
    // udp one is skipped, and the last has no port and is reported with 0. That makes two
    // addresses and the closing event.
    const std::string addresses =
        Proto::MEDIA_ADDRESSES_LIST::Command({"rtp://0.0.0.0:5000", "udp://192.0.2.3:6000", "rtp://192.0.2.4"})
            .Serialize();

    // The types are the exact events in order, and an empty list means the command is dropped. The
    // check is optional and may rely on the events being there, since it runs after the types have
    // matched.
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<Event::Type> types;
        std::function<void(const std::vector<Event>&)> check;
    };
    // All cases run in this order on one joined session. A device connect without a port, with an
    // unreadable port or with an undefined connect type raises nothing, while params with an
    // undefined device type are reported as a camera's.
    const std::vector<Case> cases = {
        {"own camera on \"::/\"", deviceConnect(CT::Capturer, DT::Camera, "::/", 5000), {Event::CameraConnected},
         [&](const auto& e) {
             // The "::/" form is replaced by the server's host, as is an empty address two cases
             // below; a plain "::" is passed on unchanged, as the next case shows.
             EXPECT_EQ(e[0].device.address, "127.0.0.1");
             EXPECT_EQ(e[0].device.secure_key, key) << "the session's key, never the command's";
         }},
        {"own microphone on \"::\"", deviceConnect(CT::Capturer, DT::Microphone, "::", 5000),
         {Event::MicrophoneConnected}, [](const auto& e) { EXPECT_EQ(e[0].device.address, "::"); }},
        {"remote stream without host", deviceConnect(CT::Renderer, DT::Camera, "", 5002),
         {Event::RemoteDeviceConnected},
         [](const auto& e) {
             EXPECT_EQ(e[0].device.address, "127.0.0.1");
             // For a remote stream the key has to come from the command, unlike the own camera
             // above, which uses the session's key.
             EXPECT_EQ(e[0].device.secure_key, std::string(64, 'f'));
             EXPECT_EQ(e[0].device.receiver_ssrc, 5u);
             EXPECT_EQ(e[0].device.port, 5002);
         }},
        {"device connect without port", deviceConnect(CT::Renderer, DT::Camera, "192.0.2.9", 0), {}, nullptr},
        {"device connect that cannot be read", R"({"device_connect":{"connect_type":1,"port":"5000"}})", {}, nullptr},
        {"device connect of no type", deviceConnect(CT::Undefined, DT::Camera, "192.0.2.9", 5000), {}, nullptr},
        {"microphone params", Proto::DEVICE_PARAMS::Command(3, 4, DT::Microphone, 1, "Mic", "m", 0, {}).Serialize(),
         {Event::MicrophoneParams}, [](const auto& e) { EXPECT_EQ(e[0].device.author_ssrc, 4u); }},
        {"params of no type", Proto::DEVICE_PARAMS::Command(3, 4, DT::Undefined, 1, "X", "", 0, {}).Serialize(),
         {Event::CameraParams}, nullptr},
        {"device disconnect", R"({"device_disconnect":{"type":1,"device_id":42,"client_id":77}})",
         {Event::RemoteDeviceDisconnected},
         [](const auto& e) {
             EXPECT_EQ(e[0].device.device_id, 42u);
             EXPECT_EQ(e[0].device.client_id, 77);
         }},
        {"resolution change", R"({"resolution_change":{"id":42,"resolution":47186720}})",
         {Event::RemoteResolutionChanged}, [](const auto& e) { EXPECT_EQ(e[0].device.resolution, 47186720u); }},
        {"microphone active", R"({"microphone_active":{"active_type":2,"device_id":9,"client_id":77}})",
         {Event::SpeakerChanged},
         [](const auto& e) {
             // The value is the active_type of the command, and the device part tells whose
             // microphone it is.
             EXPECT_EQ(e[0].value, 2);
             EXPECT_EQ(e[0].device.client_id, 77);
         }},
        {"managing denied", Proto::MEMBER_ACTION::Command(11, Proto::MEMBER_ACTION::Result::NotAllowed).Serialize(),
         {Event::ManagingDenied}, [](const auto& e) { EXPECT_EQ(e[0].value, -1); }},
        {"move to top", Action(Proto::MEMBER_ACTION::Action::MoveToTop, Proto::MEMBER_ACTION::Result::Undefined), {Event::Undefined},
         [](const auto& e) {
             // This action arrives as an event of type Undefined, but it still carries the
             // sender's id and name.
             EXPECT_EQ(e[0].value, 77);
             EXPECT_EQ(e[0].text, "Zed");
         }},
        {"mute request", Action(Proto::MEMBER_ACTION::Action::MuteMicrophone, Proto::MEMBER_ACTION::Result::Undefined),
         {Event::MuteMicrophone}, nullptr},
        {"remote control granted", Action(Proto::MEMBER_ACTION::Action::RemoteControlRequest, Proto::MEMBER_ACTION::Result::Granted),
         {Event::RemoteControlGranted}, nullptr},
        {"want speak", R"({"want_speak":{"user_id":77,"user_name":"Zed","is_speak":1}})", {Event::WantSpeak},
         [](const auto& e) { EXPECT_EQ(e[0].conference.grants, 2048u); }},
        {"schedule connect", R"({"schedule_connect":{"tag":"later","name":"Later","time_limit":3600}})",
         {Event::ScheduleConnect},
         [](const auto& e) {
             EXPECT_EQ(e[0].conference.tag, "later");
             // The time_limit of the command, 3600, is what arrives as the duration of the
             // conference.
             EXPECT_EQ(e[0].conference.duration, 3600u);
         }},
        {"media addresses", addresses, {Event::MediaAddress, Event::MediaAddress, Event::MediaAddressesDone},
         [](const auto& e) {
             // Follows the entries of the list above: 0 is the rtp entry with the wildcard host,
             // and 1 is the third entry, since the udp one in between raises no event.
             EXPECT_EQ(e[0].text, "127.0.0.1");
             EXPECT_EQ(e[0].value, 5000);
             EXPECT_EQ(e[1].text, "192.0.2.4");
             EXPECT_EQ(e[1].value, 0);
         }},
        {"empty member batch", R"({"change_member_state":[]})", {Event::MembersChanged}, nullptr},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const auto raised = EventsFor(ann, conn, k.text);
        std::vector<Event::Type> types;
        for (const auto& e : raised)
            types.push_back(e.type);
        // An ASSERT, because the checks index the events directly: with a shorter list e[0] or
        // e[1] would read past the end.
        ASSERT_EQ(types, k.types);
        // Cases without a check hold an empty std::function, and calling that would throw.
        if (k.check)
            k.check(raised);
    }
}

} // namespace
