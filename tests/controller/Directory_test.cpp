// Directory, calls and messages end to end: real controllers on the test conferencing
// server, each with its own store file in a fresh folder, checked on what the server
// recorded and on what a store opened afresh on the same file reads back.

#include "controller/Controller.h"
#include "proto/CmdContactList.h"
#include "proto/CmdContactsUpdate.h"
#include "proto/CmdConferenceUpdateRequest.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "proto/CmdConferencesList.h"
#include "proto/CmdGroupUpdateResponse.h"
#include "proto/CmdCreateTempConference.h"
#include "proto/CmdDeliveryMessages.h"
#include "proto/CmdGroupUpdateRequest.h"
#include "proto/CommandType.h"

#include "app/StorageGUID.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SessionClient.h"
#include "tests/support/SqliteFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using Controller::CallValues;
using Controller::Event;
using Proto::CommandType;
using tqtest::ConferenceTestServer;
using tqtest::SessionClient;
using CallType = Proto::CALL_REQUEST::Type;
using Answer = Proto::CALL_RESPONSE::Type;

Proto::Group MakeGroup(int64_t id, int64_t parent, std::string tag, std::string name)
{
    Proto::Group g;
    g.id = id;
    g.parent_id = parent;
    g.tag = std::move(tag);
    g.name = std::move(name);
    g.owner_id = 11;
    g.level = parent == 0 ? 0 : 1;
    return g;
}

Proto::Conference MakeConference(int64_t id, std::string tag, std::string name, std::string descr)
{
    Proto::Conference c(tag);
    c.id = id;
    c.name = std::move(name);
    c.descr = std::move(descr);
    c.founder_id = 11;
    c.type = Proto::ConferenceType::Symmetric;
    return c;
}

// What a store opened afresh on the file reads back.
struct Reopened
{
    explicit Reopened(const std::string& file) : path(file) { store.Connect(path); }

    // From the users table itself: the store lists only users inside a known group.
    std::vector<int64_t> ContactIds()
    {
        std::vector<int64_t> ids;
        for (const auto& row : tqtest::SqliteFile(path).Rows("select id from users where deleted is null order by id"))
            ids.push_back(std::stoll(row[0]));
        return ids;
    }
    std::vector<std::string> GroupTags()
    {
        std::lock_guard<std::recursive_mutex> lock(store.Mutex());
        std::vector<std::string> tags;
        for (const auto& g : store.GetGroups())
            tags.push_back(g.tag);
        return tags;
    }
    std::vector<std::string> ConferenceTags()
    {
        std::lock_guard<std::recursive_mutex> lock(store.Mutex());
        std::vector<std::string> tags;
        for (const auto& c : store.GetConferences())
            tags.push_back(c.tag);
        std::sort(tags.begin(), tags.end());
        return tags;
    }

    std::string path;
    Storage::Storage store;
};

size_t ContactCount(Storage::Storage& store)
{
    std::lock_guard<std::recursive_mutex> lock(store.Mutex());
    return store.GetContacts().size();
}

// The newest call-event notice in the store file: text, call result, author.
std::vector<std::string> LastCallNotice(const std::string& path)
{
    tqtest::SqliteFile db(path);
    const auto rows = db.Rows("select text_value, call_result, ifnull(author_id, 0) from messages where type = 2 "
                              "order by id desc limit 1");
    return rows.empty() ? std::vector<std::string>{} : rows[0];
}

size_t CallNoticeCount(const std::string& path)
{
    return std::stoul(tqtest::SqliteFile(path).Scalar("select count(*) from messages where type = 2"));
}

std::string Notice(const std::string& event)
{
    return R"({"type":"system_notice","event":")" + event + "\"}";
}

Proto::Message TextMessage(int64_t from, int64_t to, const std::string& text)
{
    Proto::Message m;
    m.guid = Storage::GUID();
    m.dt = static_cast<int64_t>(std::time(nullptr));
    m.type = Proto::MessageType::Text;
    m.author_id = from;
    m.sender_id = from;
    m.subscriber_id = to;
    m.status = Proto::MessageStatus::Created;
    m.text = R"({"text":")" + text + "\"}";
    return m;
}

std::vector<int64_t> ContactsAsked(const ConferenceTestServer& server, size_t conn)
{
    std::vector<int64_t> ids;
    for (const auto& text : server.Received(conn, CommandType::ContactsUpdate))
    {
        Proto::CONTACTS_UPDATE::Command c;
        EXPECT_TRUE(c.Parse(text));
        EXPECT_EQ(c.action, Proto::CONTACTS_UPDATE::Action::Add);
        ids.push_back(c.client_id);
    }
    return ids;
}

class DirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto ann = tqtest::AnnAccount();
        ann.contacts = {11, 12, 13};
        server_.AddAccount(ann);
        server_.AddAccount(tqtest::BobAccount());
        server_.AddAccount(tqtest::CarlAccount());
        server_.AddDirectoryMember(Proto::Member(20, Proto::MemberState::Offline, "dora", "Dora Search", "555", {}));
        server_.SetGroups({MakeGroup(1, 0, "top", "Top"), MakeGroup(2, 1, "sub", "Sub")});
        server_.AddConference(MakeConference(7, "room-one", "Room One", "Weekly"));
        server_.AddConference(MakeConference(8, "room-two", "Room Two", ""));
        server_.SetContactListOrder(Proto::CONTACT_LIST::SortType::ByName, true);
    }

    // The ping and its answer are a marker: everything the server sent before it has
    // been handled once the Ping event is in.
    void Settle(SessionClient& client, size_t conn)
    {
        server_.SendPing(conn);
        ASSERT_TRUE(client.events.WaitFor(Event::Ping));
    }

    ConferenceTestServer server_{ConferenceTestServer::PingFree()};
};

// After logon the lists the main window asks for land in the store file, the own entry of
// the contact list refreshes the own name and login, a conferences_list refreshes the
// current conference, and a later group_list replaces the tree, even with nothing.
TEST_F(DirectoryTest, ListsLandInTheStoreFile)
{
    SessionClient ann(tqtest::AnnAccount());
    const auto conn = ann.LogOn(server_);
    ASSERT_TRUE(conn);
    auto& c = *ann.controller;
    c.UserUpdate(11, "Ann Lee-Smith", "", "", "");
    ASSERT_TRUE(ann.events.WaitFor(Event::UserUpdated));

    c.UpdateGroupList();
    c.UpdateContactList();
    c.UpdateConferencesList();
    ASSERT_TRUE(server_.WaitForSent(*conn, CommandType::ConferencesList));
    Settle(ann, *conn);
    EXPECT_EQ(server_.Received(*conn, CommandType::SearchContact).at(0), R"({"search_contact":{"query":"==UPDATE=="}})");
    EXPECT_EQ(c.GetMyClientName(), "Ann Lee-Smith");
    EXPECT_EQ(c.GetLogin(), "ann");

    {
        Reopened file(ann.store.path);
        EXPECT_EQ(file.ContactIds(), (std::vector<int64_t>{11, 12, 13}));
        EXPECT_EQ(file.GroupTags(), (std::vector<std::string>{"top", "sub"}));
        EXPECT_EQ(file.ConferenceTags(), (std::vector<std::string>{"room-one", "room-two"}));
        EXPECT_EQ(file.store.GetContactSortType(), Proto::CONTACT_LIST::SortType::ByName);
        EXPECT_TRUE(file.store.GetShowNumbers());
    }

    // The current conference takes the listed record (the join only named the tag).
    c.ConnectToConference(Proto::Conference("room-one"), false, false, false);
    ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceConnected));
    EXPECT_TRUE(c.GetCurrentConference().descr.empty());
    c.UpdateConferencesList();
    ASSERT_TRUE(server_.WaitForSent(*conn, CommandType::ConferencesList, 2));
    Settle(ann, *conn);
    EXPECT_EQ(c.GetCurrentConference().descr, "Weekly");

    server_.SetGroups({});
    c.UpdateGroupList();
    ASSERT_TRUE(server_.WaitForSent(*conn, CommandType::GroupList, 2));
    Settle(ann, *conn);
    EXPECT_TRUE(Reopened(ann.store.path).GroupTags().empty()) << "an empty group_list replaces the tree";
}

// A search answer goes to the contact-list handler and leaves the store alone; the next
// contact list goes to the store again. A search on a stale link sends nothing and
// leaves the routing as it was.
TEST_F(DirectoryTest, SearchResultsGoToTheirHandler)
{
    SessionClient ann(tqtest::AnnAccount());
    const auto conn = ann.LogOn(server_);
    ASSERT_TRUE(conn);
    auto& c = *ann.controller;
    std::mutex foundMutex;
    std::vector<std::vector<int64_t>> found;
    c.SetContactListHandler([&](const std::vector<Proto::Member>& members) {
        std::vector<int64_t> ids;
        for (const auto& m : members)
            ids.push_back(m.id);
        std::lock_guard<std::mutex> lock(foundMutex);
        found.push_back(ids);
    });

    c.SearchContact("Dora");
    ASSERT_TRUE(server_.WaitForSent(*conn, CommandType::ContactList));
    Settle(ann, *conn);
    {
        std::lock_guard<std::mutex> lock(foundMutex);
        EXPECT_EQ(found, (std::vector<std::vector<int64_t>>{{20}}));
    }
    EXPECT_EQ(ContactCount(*ann.store), 0u);

    c.UpdateContactList();
    ASSERT_TRUE(server_.WaitForSent(*conn, CommandType::ContactList, 2));
    Settle(ann, *conn);
    EXPECT_EQ(ContactCount(*ann.store), 3u);

    // Ten seconds without a ping: the search stays home and the link stays open.
    ann.clock.Advance(10s);
    c.SearchContact("Bob");
    Settle(ann, *conn); // the ping also makes the link fresh again
    EXPECT_EQ(server_.Received(*conn, CommandType::SearchContact).size(), 2u);
    EXPECT_FALSE(server_.Closed(*conn));
    server_.SendText(*conn, Proto::CONTACT_LIST::Command(Proto::CONTACT_LIST::SortType::ByNumber, false,
                                                         {Proto::Member(11, "Ann Lee"), Proto::Member(20, "Dora")})
                                .Serialize());
    Settle(ann, *conn);
    {
        std::lock_guard<std::mutex> lock(foundMutex);
        EXPECT_EQ(found.size(), 1u) << "no search was pending";
    }
    EXPECT_EQ(c.GetLogin(), "ann") << "an own entry without a login keeps the one the next logon needs";
    EXPECT_EQ(Reopened(ann.store.path).ContactIds(), (std::vector<int64_t>{11, 12, 13, 20})) << "Dora went to the store";
}

// Requests that only travel: each one's text as the server received it.
TEST_F(DirectoryTest, DirectoryRequestsOnTheWire)
{
    SessionClient ann(tqtest::AnnAccount());
    const auto conn = ann.LogOn(server_);
    ASSERT_TRUE(conn);
    auto& c = *ann.controller;
    {
        tqtest::LogCapture errors("Error");
        c.AddContact(0);
        EXPECT_TRUE(errors.Contains("Controller::AddContact() clientId == 0"));
    }
    c.AddContact(13);
    c.DeleteContact(12);
    c.AddMeToConference("room-two", "secret-word");
    c.DeleteMeFromConference(8);
    c.DeleteConference(7);
    c.AddMeToGroup("sub", "pw1");
    c.CreateTempConference();
    ASSERT_TRUE(server_.WaitForSent(*conn, CommandType::CreateTempConference));

    std::vector<std::string> updates = server_.Received(*conn, CommandType::ContactsUpdate);
    ASSERT_EQ(updates.size(), 2u) << "nothing leaves for client id 0";
    Proto::CONTACTS_UPDATE::Command deleted;
    ASSERT_TRUE(deleted.Parse(updates[1]));
    EXPECT_EQ(deleted.action, Proto::CONTACTS_UPDATE::Action::Delete);
    EXPECT_EQ(deleted.client_id, 12);

    const auto conferenceUpdates = server_.Received(*conn, CommandType::ConferenceUpdateRequest);
    ASSERT_EQ(conferenceUpdates.size(), 3u);
    Proto::CONFERENCE_UPDATE_REQUEST::Command addMe;
    ASSERT_TRUE(addMe.Parse(conferenceUpdates[0]));
    EXPECT_EQ(addMe.action, Proto::CONFERENCE_UPDATE_REQUEST::Action::AddMe);
    EXPECT_EQ(addMe.conference.tag, "room-two");
    EXPECT_EQ(conferenceUpdates[0].find("secret-word"), std::string::npos);
    Proto::CONFERENCE_UPDATE_REQUEST::Command deleteMe;
    ASSERT_TRUE(deleteMe.Parse(conferenceUpdates[1]));
    EXPECT_EQ(deleteMe.action, Proto::CONFERENCE_UPDATE_REQUEST::Action::DeleteMe);
    EXPECT_EQ(deleteMe.conference.id, 8);

    Proto::GROUP_UPDATE_REQUEST::Command group;
    ASSERT_TRUE(group.Parse(server_.Received(*conn, CommandType::GroupUpdateRequest).at(0)));
    EXPECT_EQ(group.action, Proto::GROUP_UPDATE_REQUEST::Action::AddMe);
    EXPECT_EQ(group.group.tag, "sub");
    EXPECT_EQ(group.group.password, "pw1");

    Proto::CREATE_TEMP_CONFERENCE::Command temp;
    ASSERT_TRUE(temp.Parse(server_.Received(*conn, CommandType::CreateTempConference).at(0)));
    EXPECT_EQ(temp.tag.size(), 10u);
    EXPECT_EQ(temp.tag.find_first_not_of("aceimnorstuvwxz"), std::string::npos);
    const auto created = ann.events.WaitFor(Event::TempConferenceCreated);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->conference.tag, temp.tag);

    // Creating and editing send the whole record; the answers go to their handlers.
    std::mutex answersMutex;
    std::vector<int64_t> answers;
    c.SetConferenceUpdateHandler([&](const Proto::CONFERENCE_UPDATE_RESPONSE::Command& r) {
        std::lock_guard<std::mutex> lock(answersMutex);
        answers.push_back(r.id);
    });
    c.SetGroupUpdateHandler([&](const Proto::GROUP_UPDATE_RESPONSE::Command& r) {
        std::lock_guard<std::mutex> lock(answersMutex);
        answers.push_back(-r.id);
    });
    Proto::Conference planned = MakeConference(0, "planned", "Planned", "Monthly");
    c.CreateConference(planned);
    planned.id = 9;
    c.EditConference(planned);
    ASSERT_TRUE(server_.WaitForReceived(*conn, CommandType::ConferenceUpdateRequest, 5));
    ASSERT_TRUE(server_.WaitFor([&] {
        return server_.Sent(*conn, CommandType::ConferenceUpdateResponse).size() >=
               server_.Received(*conn, CommandType::ConferenceUpdateRequest).size();
    }));
    const auto edits = server_.Received(*conn, CommandType::ConferenceUpdateRequest);
    Proto::CONFERENCE_UPDATE_REQUEST::Command create;
    Proto::CONFERENCE_UPDATE_REQUEST::Command edit;
    ASSERT_TRUE(create.Parse(edits[3]));
    ASSERT_TRUE(edit.Parse(edits[4]));
    EXPECT_EQ(create.action, Proto::CONFERENCE_UPDATE_REQUEST::Action::Create);
    EXPECT_EQ(create.conference.descr, "Monthly");
    EXPECT_EQ(edit.action, Proto::CONFERENCE_UPDATE_REQUEST::Action::Edit);
    EXPECT_EQ(edit.conference.id, 9);
    server_.SendText(*conn, Proto::CONFERENCE_UPDATE_RESPONSE::Command(9, Proto::CONFERENCE_UPDATE_RESPONSE::Result::Done)
                                .Serialize());
    server_.SendText(*conn, Proto::GROUP_UPDATE_RESPONSE::Command(4, Proto::GROUP_UPDATE_RESPONSE::Result::Undefined)
                                .Serialize());
    Settle(ann, *conn);
    std::lock_guard<std::mutex> lock(answersMutex);
    // The server answers the requests itself; ours come after its answers.
    ASSERT_GE(answers.size(), 2u);
    EXPECT_EQ(std::vector<int64_t>(answers.end() - 2, answers.end()), (std::vector<int64_t>{9, -4}));
}

// Two real controllers: Ann calls Bob, Bob accepts, both store "call_start" and get the
// call events; a temporary conference brings Bob in by invitation.
TEST_F(DirectoryTest, AcceptedCallAndTemporaryConference)
{
    SessionClient ann(tqtest::AnnAccount());
    SessionClient bob(tqtest::BobAccount());
    const auto annConn = ann.LogOn(server_);
    const auto bobConn = bob.LogOn(server_);
    ASSERT_TRUE(annConn && bobConn);

    CallValues call;
    call.call_type = CallType::Invocation;
    call.name = "bob";
    ann.controller->CallRequest(call);
    const auto ringing = bob.events.WaitFor(Event::CallRequest);
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing->call.id, 11);
    EXPECT_EQ(ringing->call.name, "Ann Lee");
    EXPECT_EQ(ringing->call.call_type, CallType::Invocation);
    EXPECT_NE(ringing->call.connection_id, 0u);

    CallValues answer = ringing->call;
    answer.answer_type = Answer::Accepted;
    bob.controller->CallResponse(answer);
    const auto accepted = ann.events.WaitFor(Event::CallResponse);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->call.id, 12);
    EXPECT_EQ(accepted->call.name, "Bob Ray");
    EXPECT_EQ(accepted->call.answer_type, Answer::Accepted);
    EXPECT_EQ(LastCallNotice(ann.store.path), (std::vector<std::string>{Notice("call_start"), "1", "12"}));
    EXPECT_EQ(LastCallNotice(bob.store.path), (std::vector<std::string>{Notice("call_start"), "1", "11"}));
    // Neither knows the other as a contact yet: each asks for the other.
    ASSERT_TRUE(server_.WaitForReceived(*annConn, CommandType::ContactsUpdate));
    ASSERT_TRUE(server_.WaitForReceived(*bobConn, CommandType::ContactsUpdate));
    EXPECT_EQ(ContactsAsked(server_, *annConn), (std::vector<int64_t>{12}));
    EXPECT_EQ(ContactsAsked(server_, *bobConn), (std::vector<int64_t>{11}));

    // The caller opens a temporary conference and invites the callee into it.
    ann.controller->CreateTempConference();
    const auto created = ann.events.WaitFor(Event::TempConferenceCreated);
    ASSERT_TRUE(created);
    const std::string tag = created->conference.tag;
    ann.controller->ConnectToConference(Proto::Conference(tag), true, true, false);
    ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceConnected));
    EXPECT_TRUE(ann.controller->GetCurrentConference().temp);
    ann.controller->SendConnectToConference(tag, 12, accepted->call.connection_id, 0);
    const auto invited = bob.events.WaitFor(Event::ConferenceInvitation);
    ASSERT_TRUE(invited);
    EXPECT_EQ(invited->conference.tag, tag);
    bob.controller->ConnectToConference(invited->conference, false, true, false);
    ASSERT_TRUE(bob.events.WaitFor(Event::ConferenceConnected));
    const auto joined = ann.events.WaitFor(Event::MemberJoined);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->value, 11);
    const auto bobJoined = ann.events.WaitFor(Event::MemberJoined);
    ASSERT_TRUE(bobJoined);
    EXPECT_EQ(bobJoined->value, 12);

    const size_t before = CallNoticeCount(ann.store.path);
    EXPECT_EQ(before, 1u) << "a temporary conference stores no \"call_start\"";
    ann.controller->DisconnectFromConference({}, {});
    ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceLeft));
    const auto ended = LastCallNotice(ann.store.path);
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[0], R"({"type":"system_notice","event":"call_ended","duration":0})");
    EXPECT_EQ(ended[2], "12") << "the call partner is the author";
}

// Whose chats the "call ended" notices in a store file show in: the partner each names (its
// subscriber), in the order they were stored.
std::vector<int64_t> EndedFor(const std::string& path)
{
    std::vector<int64_t> out;
    for (const auto& row : tqtest::SqliteFile(path).Rows(
             "select ifnull(subscriber_id, 0) from messages where type = 2 and text_value like '%\"call_ended\"%' "
             "order by id"))
        out.push_back(std::stoll(row[0]));
    return out;
}

// Ann calls Bob and both are in the call's conference; then a third call comes into it: Ann
// calls Carl, who accepts and is brought in, or Carl calls Ann, who is busy. Carl leaves (when
// he came), then Ann, then Bob. However the call grew, each of Ann and Bob finds how it ended in
// the chat with the other, as after a call of two; Carl, who was called in, finds it in his
// chat with Ann, and Ann finds the end of that call in hers with Carl.
TEST_F(DirectoryTest, ACallThatGrewEndsInTheChatsOfItsPartners)
{
    struct Case
    {
        const char* how;
        bool carlCalledIn;            // Ann calls Carl in; otherwise Carl calls and Ann is busy
        std::vector<int64_t> annEnds; // the partners of Ann's "call ended" notices
    };
    const Case cases[] = {
        {"Ann calls Carl into the call", true, {12, 13}},
        {"Carl calls Ann, who is busy", false, {12}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        SessionClient ann(tqtest::AnnAccount());
        SessionClient bob(tqtest::BobAccount());
        SessionClient carl(tqtest::CarlAccount());
        ASSERT_TRUE(ann.LogOn(server_) && bob.LogOn(server_) && carl.LogOn(server_));

        // Calls `callee` from `caller`; the callee answers `answer`. The caller's answer event.
        const auto call = [](SessionClient& caller, SessionClient& callee, const std::string& name, Answer answer) {
            CallValues request;
            request.call_type = CallType::Invocation;
            request.name = name;
            caller.controller->CallRequest(request);
            const auto ringing = callee.events.WaitFor(Event::CallRequest);
            EXPECT_TRUE(ringing);
            CallValues response = ringing.value_or(Event(Event::CallRequest)).call;
            response.answer_type = answer;
            callee.controller->CallResponse(response);
            const auto answered = caller.events.WaitFor(Event::CallResponse);
            EXPECT_TRUE(answered);
            return answered.value_or(Event(Event::CallResponse));
        };
        // `who` joins `tag` on the invitation of `inviter`.
        const auto bringIn = [](SessionClient& inviter, SessionClient& who, const Event& accepted,
                                const std::string& tag) {
            inviter.controller->SendConnectToConference(tag, accepted.call.id, accepted.call.connection_id, 0);
            const auto invited = who.events.WaitFor(Event::ConferenceInvitation);
            ASSERT_TRUE(invited);
            who.controller->ConnectToConference(invited->conference, false, false, false);
            ASSERT_TRUE(who.events.WaitFor(Event::ConferenceConnected));
        };

        const Event bobs = call(ann, bob, "bob", Answer::Accepted);
        ann.controller->CreateTempConference();
        const auto created = ann.events.WaitFor(Event::TempConferenceCreated);
        ASSERT_TRUE(created);
        const std::string tag = created->conference.tag;
        ann.controller->ConnectToConference(Proto::Conference(tag), false, false, false);
        ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceConnected));
        bringIn(ann, bob, bobs, tag);

        if (c.carlCalledIn)
        {
            const Event carls = call(ann, carl, "carl", Answer::Accepted);
            bringIn(ann, carl, carls, tag);
            carl.controller->DisconnectFromConference({}, {});
            ASSERT_TRUE(carl.events.WaitFor(Event::ConferenceLeft));
        }
        else
        {
            call(carl, ann, "ann", Answer::Busy);
        }
        ann.controller->DisconnectFromConference({}, {});
        ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceLeft));
        bob.controller->DisconnectFromConference({}, {});
        ASSERT_TRUE(bob.events.WaitFor(Event::ConferenceLeft));

        EXPECT_EQ(EndedFor(ann.store.path), c.annEnds);
        EXPECT_EQ(EndedFor(bob.store.path), std::vector<int64_t>{11});
        if (c.carlCalledIn)
        {
            EXPECT_EQ(EndedFor(carl.store.path), std::vector<int64_t>{11});
        }
    }
}

// Each "call ended" notice in a store file: the partner whose chat it shows in (0: none) and
// the conference it names, in the order they were stored.
std::vector<std::pair<int64_t, std::string>> EndedRows(const std::string& path)
{
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& row : tqtest::SqliteFile(path).Rows(
             "select ifnull(subscriber_id, 0), ifnull(conference_tag, '') from messages where type = 2 and "
             "text_value like '%\"call_ended\"%' order by id"))
        out.emplace_back(std::stoll(row[0]), row[1]);
    return out;
}

// The caller of an accepted call opens the call's temporary conference, joins it and brings
// the callee in (named by id, on the connection the acceptance came from); then the callee
// leaves, and the caller. The conference's tag; empty after a failure.
std::string MeetInTheCallsConferenceAndLeave(SessionClient& caller, SessionClient& callee, int64_t calleeId,
                                             const Event& accepted)
{
    caller.controller->CreateTempConference();
    const auto created = caller.events.WaitFor(Event::TempConferenceCreated);
    if (!created)
        return ADD_FAILURE() << "no temporary conference", std::string();
    const std::string tag = created->conference.tag;
    caller.controller->SendConnectToConference(tag, calleeId, accepted.call.connection_id, 0);
    caller.controller->ConnectToConference(Proto::Conference(tag), false, false, false);
    const auto invited = callee.events.WaitFor(Event::ConferenceInvitation);
    if (!caller.events.WaitFor(Event::ConferenceConnected) || !invited)
        return ADD_FAILURE() << "the caller did not join, or the callee was not invited", std::string();
    callee.controller->ConnectToConference(invited->conference, false, false, false);
    if (!callee.events.WaitFor(Event::ConferenceConnected))
        return ADD_FAILURE() << "the callee did not join", std::string();
    callee.controller->DisconnectFromConference({}, {});
    if (!callee.events.WaitFor(Event::ConferenceLeft))
        return ADD_FAILURE() << "the callee's leave did not end", std::string();
    caller.controller->DisconnectFromConference({}, {});
    if (!caller.events.WaitFor(Event::ConferenceLeft))
        return ADD_FAILURE() << "the caller's leave did not end", std::string();
    return tag;
}

// A call that was accepted and still never became a conference leaves no partner behind: Ann
// calls Bob and Bob accepts, and then the call goes nowhere (Ann's cancel crosses the
// acceptance or follows it, Bob's join is refused, Bob's link drops, Ann never brings him in).
// Then Bob and Carl meet in a call of their own and leave it, and Ann joins her own room and
// leaves it: Bob's and Carl's chats with each other each get their call's end, Ann's room gets
// its own, and nothing goes to Ann's or Bob's chat with the other.
TEST_F(DirectoryTest, AnAcceptedCallThatBecameNoConferenceLeavesNoPartner)
{
    struct Case
    {
        const char* how;
        std::function<void(ConferenceTestServer&, SessionClient& ann, SessionClient& bob)> goNowhere;
    };
    // Ann calls Bob and Bob accepts; returns the acceptance as Ann's controller raised it.
    const auto callAccepted = [](SessionClient& ann, SessionClient& bob) {
        CallValues request;
        request.call_type = CallType::Invocation;
        request.name = "bob";
        ann.controller->CallRequest(request);
        const auto ringing = bob.events.WaitFor(Event::CallRequest);
        EXPECT_TRUE(ringing);
        CallValues answer = ringing.value_or(Event(Event::CallRequest)).call;
        answer.answer_type = Answer::Accepted;
        bob.controller->CallResponse(answer);
    };
    const auto cancel = [](SessionClient& ann, SessionClient& bob) {
        CallValues request;
        request.call_type = CallType::Cancel;
        request.name = "bob";
        ann.controller->CallRequest(request);
        const auto cancelled = bob.events.WaitFor(Event::CallRequest);
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(cancelled->call.call_type, CallType::Cancel);
    };
    const Case cases[] = {
        {"Ann's cancel crosses Bob's acceptance",
         [&](ConferenceTestServer& server, SessionClient& ann, SessionClient& bob) {
             server.HoldCallAnswers(true);
             callAccepted(ann, bob);
             ASSERT_TRUE(server.WaitFor([&] { return server.CallAnswersHeld() == 1; }));
             cancel(ann, bob);
             server.HoldCallAnswers(false);
             ASSERT_TRUE(ann.events.WaitFor(Event::CallResponse));
         }},
        {"Bob's acceptance reaches Ann and her cancel follows",
         [&](ConferenceTestServer&, SessionClient& ann, SessionClient& bob) {
             callAccepted(ann, bob);
             ASSERT_TRUE(ann.events.WaitFor(Event::CallResponse));
             cancel(ann, bob);
         }},
        {"Bob's join of the call's conference is refused",
         [&](ConferenceTestServer& server, SessionClient& ann, SessionClient& bob) {
             callAccepted(ann, bob);
             const auto accepted = ann.events.WaitFor(Event::CallResponse);
             ASSERT_TRUE(accepted);
             ann.controller->CreateTempConference();
             const auto created = ann.events.WaitFor(Event::TempConferenceCreated);
             ASSERT_TRUE(created);
             server.DenyJoin(created->conference.tag, 12);
             ann.controller->SendConnectToConference(created->conference.tag, 12, accepted->call.connection_id, 0);
             const auto invited = bob.events.WaitFor(Event::ConferenceInvitation);
             ASSERT_TRUE(invited);
             bob.controller->ConnectToConference(invited->conference, false, false, false);
             ASSERT_TRUE(bob.events.WaitFor(Event::ConferenceDenied));
         }},
        {"Bob's link drops before he is brought in",
         [&](ConferenceTestServer& server, SessionClient& ann, SessionClient& bob) {
             callAccepted(ann, bob);
             ASSERT_TRUE(ann.events.WaitFor(Event::CallResponse));
             const auto bobConn = server.SessionOf(12);
             ASSERT_TRUE(bobConn);
             server.DropTcp(*bobConn);
             ASSERT_TRUE(bob.events.WaitFor(Event::ConnectionError));
             ASSERT_TRUE(bob.LogOn(server));
         }},
        {"Ann never brings Bob in",
         [&](ConferenceTestServer&, SessionClient& ann, SessionClient& bob) {
             callAccepted(ann, bob);
             ASSERT_TRUE(ann.events.WaitFor(Event::CallResponse));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        SessionClient ann(tqtest::AnnAccount());
        SessionClient bob(tqtest::BobAccount());
        SessionClient carl(tqtest::CarlAccount());
        ASSERT_TRUE(ann.LogOn(server_) && bob.LogOn(server_) && carl.LogOn(server_));
        c.goNowhere(server_, ann, bob);
        if (::testing::Test::HasFatalFailure())
            return;

        // Carl calls Bob, Bob accepts, Carl brings him into the call's conference; both leave.
        CallValues request;
        request.call_type = CallType::Invocation;
        request.name = "bob";
        carl.controller->CallRequest(request);
        const auto ringing = bob.events.WaitFor(Event::CallRequest);
        ASSERT_TRUE(ringing);
        EXPECT_EQ(ringing->call.id, 13);
        CallValues answer = ringing->call;
        answer.answer_type = Answer::Accepted;
        bob.controller->CallResponse(answer);
        const auto accepted = carl.events.WaitFor(Event::CallResponse);
        ASSERT_TRUE(accepted);
        const std::string tag = MeetInTheCallsConferenceAndLeave(carl, bob, 12, *accepted);
        ASSERT_FALSE(tag.empty());

        // Ann's own room, which is no call.
        ann.controller->ConnectToConference(Proto::Conference("room-one"), false, false, false);
        ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceConnected));
        ann.controller->DisconnectFromConference({}, {});
        ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceLeft));

        using Rows = std::vector<std::pair<int64_t, std::string>>;
        EXPECT_EQ(EndedRows(ann.store.path), (Rows{{0, "room-one"}}));
        EXPECT_EQ(EndedRows(bob.store.path), (Rows{{13, tag}}));
        EXPECT_EQ(EndedRows(carl.store.path), (Rows{{12, tag}}));
    }
}

// Ann calls Bob from her room and her cancel crosses his acceptance; she then invites him into
// the room, which is no call: he joins, and both leaves store the room's own end, in the room's
// chat, not in Ann's and Bob's chats with each other.
TEST_F(DirectoryTest, AnInvitationAfterACancelledCallIsNoCall)
{
    SessionClient ann(tqtest::AnnAccount());
    SessionClient bob(tqtest::BobAccount());
    ASSERT_TRUE(ann.LogOn(server_) && bob.LogOn(server_));
    ann.controller->ConnectToConference(Proto::Conference("room-one"), false, false, false);
    ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceConnected));

    server_.HoldCallAnswers(true);
    CallValues request;
    request.call_type = CallType::Invocation;
    request.name = "bob";
    ann.controller->CallRequest(request);
    const auto ringing = bob.events.WaitFor(Event::CallRequest);
    ASSERT_TRUE(ringing);
    CallValues answer = ringing->call;
    answer.answer_type = Answer::Accepted;
    bob.controller->CallResponse(answer);
    ASSERT_TRUE(server_.WaitFor([&] { return server_.CallAnswersHeld() == 1; }));
    request.call_type = CallType::Cancel;
    ann.controller->CallRequest(request);
    ASSERT_TRUE(bob.events.WaitFor(Event::CallRequest));
    server_.HoldCallAnswers(false);
    const auto late = ann.events.WaitFor(Event::CallResponse);
    ASSERT_TRUE(late);

    ann.controller->SendConnectToConference("room-one", 12, late->call.connection_id, 1);
    const auto invited = bob.events.WaitFor(Event::ConferenceInvitation);
    ASSERT_TRUE(invited);
    bob.controller->ConnectToConference(Proto::Conference("room-one"), false, false, false);
    ASSERT_TRUE(bob.events.WaitFor(Event::ConferenceConnected));
    bob.controller->DisconnectFromConference({}, {});
    ASSERT_TRUE(bob.events.WaitFor(Event::ConferenceLeft));
    ann.controller->DisconnectFromConference({}, {});
    ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceLeft));

    using Rows = std::vector<std::pair<int64_t, std::string>>;
    EXPECT_EQ(EndedRows(ann.store.path), (Rows{{0, "room-one"}}));
    EXPECT_EQ(EndedRows(bob.store.path), (Rows{{0, "room-one"}}));
}

// Ann's call to Bob ends (her cancel) while his acceptance is on its way, and she calls Carl:
// Bob's acceptance reaches her while Carl's call rings. It is no answer to that call, and her
// cancel of it (as her window answers a stray acceptance, naming Bob) leaves that call standing:
// Carl's acceptance is the call's, so the call's end goes to Ann's and Carl's chats with each
// other, and nothing to Bob's.
TEST_F(DirectoryTest, AnEarlierCalleesLateAcceptanceLeavesTheCallThatRings)
{
    SessionClient ann(tqtest::AnnAccount());
    SessionClient bob(tqtest::BobAccount());
    SessionClient carl(tqtest::CarlAccount());
    ASSERT_TRUE(ann.LogOn(server_) && bob.LogOn(server_) && carl.LogOn(server_));
    // Ann's list knows both by their logins.
    ASSERT_TRUE(ann.store->UpdateContacts(
        Proto::CONTACT_LIST::SortType::ByName, false,
        std::vector<Proto::Member>{Proto::Member(12, Proto::MemberState::Online, "bob", "Bob Ray", "", {}),
                                   Proto::Member(13, Proto::MemberState::Online, "carl", "Carl Fox", "", {})}));

    server_.HoldCallAnswers(true);
    CallValues request;
    request.call_type = CallType::Invocation;
    request.name = "bob";
    ann.controller->CallRequest(request);
    const auto bobRinging = bob.events.WaitFor(Event::CallRequest);
    ASSERT_TRUE(bobRinging);
    CallValues answer = bobRinging->call;
    answer.answer_type = Answer::Accepted;
    bob.controller->CallResponse(answer);
    ASSERT_TRUE(server_.WaitFor([&] { return server_.CallAnswersHeld() == 1; }));
    request.call_type = CallType::Cancel;
    ann.controller->CallRequest(request);
    ASSERT_TRUE(bob.events.WaitFor(Event::CallRequest));

    request.call_type = CallType::Invocation;
    request.name = "carl";
    ann.controller->CallRequest(request);
    const auto carlRinging = carl.events.WaitFor(Event::CallRequest);
    ASSERT_TRUE(carlRinging);
    server_.HoldCallAnswers(false);
    const auto stray = ann.events.WaitFor(Event::CallResponse);
    ASSERT_TRUE(stray);
    ASSERT_EQ(stray->call.id, 12);
    CallValues strayCancel;
    strayCancel.call_type = CallType::Cancel;
    strayCancel.name = stray->call.name;
    ann.controller->CallRequest(strayCancel);
    const auto cancelled = bob.events.WaitFor(Event::CallRequest);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->call.call_type, CallType::Cancel);

    answer = carlRinging->call;
    answer.answer_type = Answer::Accepted;
    carl.controller->CallResponse(answer);
    const auto accepted = ann.events.WaitFor(Event::CallResponse);
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->call.id, 13);
    const std::string tag = MeetInTheCallsConferenceAndLeave(ann, carl, 13, *accepted);
    ASSERT_FALSE(tag.empty());

    using Rows = std::vector<std::pair<int64_t, std::string>>;
    EXPECT_EQ(EndedRows(ann.store.path), (Rows{{13, tag}}));
    EXPECT_EQ(EndedRows(carl.store.path), (Rows{{11, tag}}));
    EXPECT_EQ(EndedRows(bob.store.path), Rows{});
}

// Answers other than acceptance: each side's notice text and result, the caller's event;
// a cancelled call reaches the callee, and an offline callee stores nothing.
TEST_F(DirectoryTest, RefusedBusyUnansweredCancelledAndOfflineCalls)
{
    SessionClient ann(tqtest::AnnAccount());
    SessionClient bob(tqtest::BobAccount());
    ASSERT_TRUE(ann.LogOn(server_));
    ASSERT_TRUE(bob.LogOn(server_));

    struct Case
    {
        Answer answer;
        std::string calleeEvent;
        std::string calleeResult;
        std::string callerEvent;
        std::string callerResult;
    } cases[] = {
        {Answer::Rejected, "you_reject_call", "3", "subscriber_reject_call", "3"},
        {Answer::Busy, "subscriber_busy", "4", "subscriber_busy", "4"},
        {Answer::NoAnswer, "missed_call", "2", "subscriber_answer_timeout", "2"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.calleeEvent);
        CallValues call;
        call.call_type = CallType::Invocation;
        call.name = "Bob Ray";
        ann.controller->CallRequest(call);
        const auto ringing = bob.events.WaitFor(Event::CallRequest);
        ASSERT_TRUE(ringing);
        CallValues answer = ringing->call;
        answer.answer_type = k.answer;
        bob.controller->CallResponse(answer);
        const auto response = ann.events.WaitFor(Event::CallResponse);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->call.answer_type, k.answer);
        EXPECT_EQ(LastCallNotice(bob.store.path), (std::vector<std::string>{Notice(k.calleeEvent), k.calleeResult, "11"}));
        EXPECT_EQ(LastCallNotice(ann.store.path), (std::vector<std::string>{Notice(k.callerEvent), k.callerResult, "12"}));
    }

    CallValues cancel;
    cancel.call_type = CallType::Cancel;
    cancel.name = "bob";
    ann.controller->CallRequest(cancel);
    const auto cancelled = bob.events.WaitFor(Event::CallRequest);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->call.call_type, CallType::Cancel);

    const size_t notices = CallNoticeCount(ann.store.path);
    CallValues offline;
    offline.call_type = CallType::Invocation;
    offline.name = "carl";
    ann.controller->CallRequest(offline);
    ASSERT_TRUE(ann.events.WaitFor(Event::ResponderOffline));
    EXPECT_EQ(CallNoticeCount(ann.store.path), notices);

    // An own answer of no known type stores a notice without an event name.
    CallValues odd;
    odd.id = 12;
    odd.answer_type = Answer::Undefined;
    ann.controller->CallResponse(odd);
    EXPECT_EQ(LastCallNotice(ann.store.path), (std::vector<std::string>{Notice(""), "0", "12"}));
}

// A message written while offline leaves after the next logon and reaches the other side,
// which stores it, tells the store's receivers and asks for the unknown author; a message
// kept by the server is fetched with load_messages.
TEST_F(DirectoryTest, MessagesWrittenOfflineAreDeliveredAfterLogon)
{
    SessionClient ann(tqtest::AnnAccount());
    SessionClient bob(tqtest::BobAccount());
    const auto bobConn = bob.LogOn(server_);
    ASSERT_TRUE(bobConn);
    std::mutex heardMutex;
    std::vector<std::string> heard;
    bob.store->SubscribeMessagesReceiver([&](Storage::MessageAction action, const std::vector<Proto::Message>& list) {
        if (action != Storage::MessageAction::Updated)
            return;
        std::lock_guard<std::mutex> lock(heardMutex);
        for (const auto& m : list)
            heard.push_back(m.guid);
    });

    Proto::Message kept = TextMessage(13, 11, "from carl");
    kept.status = Proto::MessageStatus::Sended;
    server_.AddStoredMessage(kept);

    ann.store->SetMyClientId(11);
    const Proto::Message offline = TextMessage(11, 12, "written offline");
    ASSERT_TRUE(ann.store->AddMessage(offline));
    ASSERT_EQ(ann.store->GetUndeliveredMessages().size(), 1u);

    const auto annConn = ann.LogOn(server_);
    ASSERT_TRUE(annConn);
    ann.SyncMessages();
    ASSERT_TRUE(server_.WaitFor([&] {
        return tqtest::SqliteFile(bob.store.path).Scalar("select count(*) from messages where guid = '" +
                                                         offline.guid + "'") == "1";
    }));
    ASSERT_TRUE(server_.WaitFor([&] { return ann.store->GetUndeliveredMessages().empty(); }));
    // The store tells its subscribers after the row is committed, so the file can show the
    // row a moment before the subscriber has heard of it.
    EXPECT_TRUE(server_.WaitFor([&] {
        std::lock_guard<std::mutex> lock(heardMutex);
        return std::find(heard.begin(), heard.end(), offline.guid) != heard.end();
    }));
    ASSERT_TRUE(server_.WaitForReceived(*bobConn, CommandType::ContactsUpdate));
    EXPECT_EQ(ContactsAsked(server_, *bobConn), (std::vector<int64_t>{11}));

    // Ann fetched Carl's message kept on the server and asked for Carl, never for herself.
    ASSERT_TRUE(server_.WaitFor([&] {
        return tqtest::SqliteFile(ann.store.path).Scalar("select count(*) from messages where guid = '" +
                                                         kept.guid + "'") == "1";
    }));
    ASSERT_TRUE(server_.WaitForReceived(*annConn, CommandType::ContactsUpdate));
    Settle(ann, *annConn);
    EXPECT_EQ(ContactsAsked(server_, *annConn), (std::vector<int64_t>{13}));
}

// Two clients exchange a thousand messages, each written through the store as the chat
// pane does and sent at once: both files end with every message exactly once, delivered.
TEST_F(DirectoryTest, AThousandMessagesWithoutLossOrDuplicates)
{
    SessionClient ann(tqtest::AnnAccount());
    SessionClient bob(tqtest::BobAccount());
    ASSERT_TRUE(ann.LogOn(server_));
    ASSERT_TRUE(bob.LogOn(server_));

    constexpr int kMessages = 1000;
    std::set<std::string> guids;
    for (int i = 0; i < kMessages; ++i)
    {
        SessionClient& from = i % 2 ? bob : ann;
        SessionClient& to = i % 2 ? ann : bob;
        const Proto::Message m = TextMessage(from.account.id, to.account.id, "message " + std::to_string(i));
        guids.insert(m.guid);
        ASSERT_TRUE(from.store->AddMessage(m));
        from.controller->DeliveryMessages({m});
    }
    ASSERT_EQ(guids.size(), static_cast<size_t>(kMessages));

    for (SessionClient* client : {&ann, &bob})
    {
        SCOPED_TRACE(client->account.login);
        const std::string path = client->store.path;
        EXPECT_TRUE(server_.WaitFor(
            [&] {
                return tqtest::SqliteFile(path).Scalar("select count(*) from messages where type = 1 and status >= 2") ==
                       std::to_string(kMessages);
            },
            120s));
        tqtest::SqliteFile db(path);
        std::set<std::string> stored;
        for (const auto& row : db.Rows("select guid from messages where type = 1"))
            stored.insert(row[0]);
        EXPECT_EQ(db.Scalar("select count(*) from messages where type = 1"), std::to_string(kMessages));
        EXPECT_EQ(stored, guids);
    }
    EXPECT_EQ(server_.StoredMessages().size(), static_cast<size_t>(kMessages));
}

} // namespace

namespace
{

// A store whose file is locked by another program for longer than the store waits: every
// write fails, the controller logs each failure, the file keeps what it held, and nothing
// that would follow from a write is done.
TEST_F(DirectoryTest, FailedStoreWritesAreLoggedAndNotBuiltOn)
{
    SessionClient ann(tqtest::AnnAccount());
    const auto conn = ann.LogOn(server_);
    ASSERT_TRUE(conn);
    auto& c = *ann.controller;
    c.UpdateGroupList();
    ASSERT_TRUE(server_.WaitForSent(*conn, CommandType::GroupList));
    Settle(ann, *conn);
    ASSERT_EQ(Reopened(ann.store.path).GroupTags(), (std::vector<std::string>{"top", "sub"}));

    tqtest::SqliteFile db(ann.store.path);
    ASSERT_EQ(db.Exec("begin exclusive"), "");
    tqtest::LogCapture errors("Error");

    server_.SetGroups({MakeGroup(5, 0, "new-top", "New")});
    c.UpdateGroupList();
    ASSERT_TRUE(server_.WaitForSent(*conn, CommandType::GroupList, 2));
    c.UpdateContactList();
    ASSERT_TRUE(server_.WaitForSent(*conn, CommandType::ContactList));
    server_.SendText(*conn, Proto::DELIVERY_MESSAGES::Command(TextMessage(20, 11, "from a stranger")).Serialize());
    Settle(ann, *conn);
    ASSERT_EQ(db.Exec("rollback"), "");

    EXPECT_TRUE(errors.Contains("Controller :: The group list could not be stored (1 groups)"));
    EXPECT_TRUE(errors.Contains("Controller :: The contact list could not be stored (3 members)"));
    EXPECT_TRUE(errors.Contains("Controller :: Delivered messages could not be stored (1 messages)"));
    EXPECT_EQ(Reopened(ann.store.path).GroupTags(), (std::vector<std::string>{"top", "sub"}))
        << "the old tree stays whole";
    EXPECT_TRUE(server_.Received(*conn, CommandType::ContactsUpdate).empty())
        << "no author is asked for from a list that was not stored";
}

} // namespace

namespace
{

// A group_list cut short on the wire cannot be read: the tree it would replace stays whole
// in the file, and so do the contacts listed under it at the next load.
TEST(DirectoryGroups, UnreadableGroupListKeepsTheTree)
{
    ConferenceTestServer server(ConferenceTestServer::PingFree());
    auto annAccount = tqtest::AnnAccount();
    annAccount.contacts = {11, 30};
    server.AddAccount(annAccount);
    server.AddDirectoryMember(
        Proto::Member(30, Proto::MemberState::Online, "gina", "Gina Row", "", {Proto::Group(2, false)}));
    server.SetGroups({MakeGroup(1, 0, "top", "Top"), MakeGroup(2, 1, "sub", "Sub")});
    SessionClient ann(annAccount);
    const auto conn = ann.LogOn(server);
    ASSERT_TRUE(conn);
    auto& c = *ann.controller;
    c.UpdateGroupList();
    c.UpdateContactList();
    ASSERT_TRUE(server.WaitForSent(*conn, CommandType::ContactList));
    server.SendPing(*conn);
    ASSERT_TRUE(ann.events.WaitFor(Event::Ping));
    size_t listed = 0;
    {
        Reopened file(ann.store.path);
        ASSERT_EQ(file.GroupTags(), (std::vector<std::string>{"top", "sub"}));
        listed = ContactCount(file.store);
        ASSERT_GT(listed, 0u);
    }

    tqtest::LogCapture errors("Error");
    server.SendText(*conn, R"({"group_list":[{"id":1,"parent_id":0,"tag":"top","name":"Top"},{"id":2,)");
    server.SendPing(*conn);
    ASSERT_TRUE(ann.events.WaitFor(Event::Ping));

    EXPECT_TRUE(errors.Contains("proto::group_list :: error parse json"));
    Reopened file(ann.store.path);
    EXPECT_EQ(file.GroupTags(), (std::vector<std::string>{"top", "sub"}));
    EXPECT_EQ(ContactCount(file.store), listed);
}

} // namespace

namespace
{

// Only a listed conference that carries the current conference's (non-empty) tag and is not
// deleted refreshes the current conference: outside a conference no entry matches, so a
// tag-less entry never becomes "current" and a later leave reports no conference.
TEST_F(DirectoryTest, OnlyALiveEntryWithTheCurrentTagRefreshesTheCurrentConference)
{
    using Proto::CONFERENCES_LIST::Command;
    SessionClient ann(tqtest::AnnAccount());
    const auto conn = ann.LogOn(server_);
    ASSERT_TRUE(conn);
    auto& c = *ann.controller;

    Proto::Conference tagless = MakeConference(40, "", "No tag", "");
    Proto::Conference deletedTagless(41, true);
    server_.SendText(*conn, Command({tagless, deletedTagless}).Serialize());
    Settle(ann, *conn);
    EXPECT_EQ(c.GetCurrentConference().id, 0);
    EXPECT_EQ(c.GetCurrentConference().name, "");
    ann.events.Clear();
    c.DisconnectFromConference({}, {});
    const auto left = ann.events.WaitFor(Event::ConferenceLeft);
    ASSERT_TRUE(left) << ann.events.Describe();
    EXPECT_EQ(left->value, 0);

    // In a conference, a deleted entry with its tag leaves the current record alone.
    c.ConnectToConference(Proto::Conference("room-one"), false, false, false);
    ASSERT_TRUE(ann.events.WaitFor(Event::ConferenceConnected)) << ann.events.Describe();
    Proto::Conference gone = MakeConference(7, "room-one", "Room One (gone)", "");
    gone.deleted = true;
    server_.SendText(*conn, Command({gone}).Serialize());
    Settle(ann, *conn);
    EXPECT_EQ(c.GetCurrentConference().id, 7);
    EXPECT_EQ(c.GetCurrentConference().name, "Room One");
    EXPECT_FALSE(c.GetCurrentConference().deleted);
}

} // namespace

namespace
{

// A call to a name the server knows no user by ends in ResponderNotRegistered (the server's
// offline answer names no user); a known user who is offline in ResponderOffline. Neither
// stores a notice.
TEST_F(DirectoryTest, CallsToNobodyAndToSomeoneOffline)
{
    SessionClient ann(tqtest::AnnAccount());
    ASSERT_TRUE(ann.LogOn(server_));
    const size_t notices = CallNoticeCount(ann.store.path);
    const std::pair<const char*, Event::Type> cases[] = {
        {"nobody-by-this-name", Event::ResponderNotRegistered},
        {"carl", Event::ResponderOffline},
        {"Carl Oz", Event::ResponderOffline},
    };
    for (const auto& [name, expected] : cases)
    {
        SCOPED_TRACE(name);
        ann.events.Clear();
        CallValues call;
        call.call_type = CallType::Invocation;
        call.name = name;
        ann.controller->CallRequest(call);
        ASSERT_TRUE(ann.events.WaitFor(expected)) << ann.events.Describe();
        EXPECT_EQ(ann.events.Types(), std::vector<uint32_t>{expected});
    }
    EXPECT_EQ(CallNoticeCount(ann.store.path), notices);
}

// An invitation tells who invites (their id and connection, as a call's partner is known)
// and the conference's name when the invited user's list holds it; a temporary conference,
// in no list, comes without a name.
TEST_F(DirectoryTest, AnInvitationNamesTheInviterAndTheConference)
{
    SessionClient ann(tqtest::AnnAccount());
    SessionClient bob(tqtest::BobAccount());
    const auto annConn = ann.LogOn(server_);
    const auto bobConn = bob.LogOn(server_);
    ASSERT_TRUE(annConn && bobConn);
    bob.controller->UpdateConferencesList();
    ASSERT_TRUE(server_.WaitForSent(*bobConn, CommandType::ConferencesList));
    Settle(bob, *bobConn);

    // Bob's connection id, as a call would have told Ann.
    CallValues call;
    call.call_type = CallType::Invocation;
    call.name = "bob";
    ann.controller->CallRequest(call);
    const auto ringing = bob.events.WaitFor(Event::CallRequest);
    ASSERT_TRUE(ringing);
    CallValues answer = ringing->call;
    answer.answer_type = Answer::Accepted;
    bob.controller->CallResponse(answer);
    const auto accepted = ann.events.WaitFor(Event::CallResponse);
    ASSERT_TRUE(accepted);

    const std::pair<std::string, std::string> cases[] = {{"room-one", "Room One"}, {"tmpconfabc", ""}};
    for (const auto& [tag, name] : cases)
    {
        SCOPED_TRACE(tag);
        ann.controller->SendConnectToConference(tag, 12, accepted->call.connection_id, 1);
        const auto invited = bob.events.WaitFor(Event::ConferenceInvitation);
        ASSERT_TRUE(invited) << bob.events.Describe();
        EXPECT_EQ(invited->conference.tag, tag);
        EXPECT_EQ(invited->conference.name, name);
        EXPECT_EQ(invited->conference.grants, 1u);
        EXPECT_EQ(invited->value, 11);
        EXPECT_EQ(invited->call.id, 11);
        EXPECT_EQ(invited->call.connection_id, ringing->call.connection_id) << "the inviter's connection";
    }
}

} // namespace
