// Received commands whose reader refuses the text: the controller acts on none of what was
// read before the fault. Checked end to end on a signed-in client with a store file, a
// member list and every handler installed.

#include "controller/Controller.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "proto/CmdGroupUpdateResponse.h"
#include "proto/CommandType.h"

#include "tests/support/ConferenceTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SessionClient.h"
#include "tests/support/SqliteFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using Controller::Event;
using Controller::State;
using Proto::CommandType;
using tqtest::ConferenceTestServer;
using tqtest::SessionClient;

Proto::Group MakeUnreadableGroup(int64_t id, int64_t parent, std::string tag, std::string name)
{
    Proto::Group g;
    g.id = id;
    g.parent_id = parent;
    g.tag = std::move(tag);
    g.name = std::move(name);
    g.owner_id = 11;
    return g;
}

// Everything the store file holds about the account, table by table.
std::vector<std::vector<std::string>> Dump(const std::string& path)
{
    tqtest::SqliteFile db(path);
    std::vector<std::vector<std::string>> all;
    for (const char* table : {"users", "groups", "client_groups", "conferences", "conference_members", "messages"})
    {
        for (auto& row : db.Rows(std::string("select * from ") + table + " order by 1"))
        {
            row.insert(row.begin(), table);
            all.push_back(std::move(row));
        }
    }
    return all;
}

std::vector<int64_t> MemberIds(Client::MemberList& list)
{
    std::vector<int64_t> ids;
    for (const auto& m : list.GetItems())
        ids.push_back(m.id);
    return ids;
}

struct UnreadableText
{
    const char* command;
    const char* text;
};

// One text per received command the controller acts on, each refused by its reader: a
// value of the wrong type after fields that read well (so a half-read command would look
// plausible), or a list cut short on the wire.
const UnreadableText kUnreadable[] = {
    {"contact_list", R"({"contact_list":{"sort_type":2,"show_numbers":1,"members":[{"id":12,"name":"Bob")"},
    {"group_list", R"({"group_list":[{"id":1,"parent_id":0,"tag":"top","name":"Top"},{"id":2,)"},
    {"conferences_list", R"({"conferences_list":[{"id":7,"tag":"room-one","name":"Room One"},)"},
    {"change_contact_state", R"({"change_contact_state":{"id":12,"state":"online"}})"},
    {"call_request", R"({"call_request":{"name":"Bob Ray","id":12,"connection_id":"one"}})"},
    {"call_response", R"({"call_response":{"id":12,"connection_id":1,"name":"Bob Ray","type":3,"time_limit":"x"}})"},
    {"group_update_response", R"({"group_update_response":{"id":3,"result":"ok"}})"},
    {"create_temp_conference", R"({"create_temp_conference":{"tag":12345}})"},
    {"send_connect_to_conference", R"({"send_connect_to_conference":{"tag":"room-one","connecter_id":"bob"}})"},
    {"delivery_messages", R"({"delivery_messages":[{"guid":"0b9d8c52-3b8a-4c1e-9f0a-2d4e6f8a0b1c","author_id":20,)"},
    {"connect_to_conference_response",
     R"({"connect_to_conference_response":{"result":1,"grants":0,"id":"seven","tag":"room-one"}})"},
    {"device_params", R"({"device_params":{"id":5,"ssrc":"many","device_type":1}})"},
    {"device_disconnect", R"({"device_disconnect":{"type":1,"device_id":"x"}})"},
    {"resolution_change", R"({"resolution_change":{"id":5,"resolution":"hd"}})"},
    {"microphone_active", R"({"microphone_active":{"active_type":2,"device_id":"x"}})"},
    {"change_member_state", R"({"change_member_state":[{"id":12,"state":3,"name":"Bob Ray")"},
    {"member_action", R"({"member_action":{"ids":[11],"action":9,"result":"now","actor_id":12}})"},
    {"want_speak", R"({"want_speak":{"user_id":12,"user_name":7,"is_speak":1}})"},
    {"schedule_connect", R"({"schedule_connect":{"tag":"room-one","name":7,"time_limit":60}})"},
    {"media_addresses_list", R"({"media_addresses_list":["rtp://0.0.0.0:5000",)"},
};

class UnreadableCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto ann = tqtest::AnnAccount();
        ann.contacts = {11, 12, 13};
        server_.AddAccount(ann);
        server_.AddAccount(tqtest::BobAccount());
        server_.AddAccount(tqtest::CarlAccount());
        server_.SetGroups({MakeUnreadableGroup(1, 0, "top", "Top"), MakeUnreadableGroup(2, 1, "sub", "Sub")});
        Proto::Conference room("room-one");
        room.id = 7;
        room.name = "Room One";
        room.founder_id = 11;
        server_.AddConference(room);
    }

    // Everything the server sent before the ping has been handled once its event is in.
    void Settle(SessionClient& client, size_t conn)
    {
        server_.SendPing(conn);
        ASSERT_TRUE(client.events.WaitFor(Event::Ping)) << client.events.Describe();
    }

    ConferenceTestServer server_{ConferenceTestServer::PingFree()};
};

// Each text leaves the reader's log line and nothing else: no event, no handler call, no
// change of state, of the current conference, of the member list or of the store file.
TEST_F(UnreadableCommandsTest, AreDroppedWithOnlyTheReadersLine)
{
    SessionClient ann([] {
        auto a = tqtest::AnnAccount();
        a.contacts = {11, 12, 13};
        return a;
    }());
    const auto conn = ann.LogOn(server_);
    ASSERT_TRUE(conn);
    auto& c = *ann.controller;
    std::atomic<int> groupUpdates{0};
    std::atomic<int> contactLists{0};
    c.SetGroupUpdateHandler([&](const Proto::GROUP_UPDATE_RESPONSE::Command&) { ++groupUpdates; });
    c.SetContactListHandler([&](const std::vector<Proto::Member>&) { ++contactLists; });
    c.UpdateGroupList();
    c.UpdateContactList();
    c.UpdateConferencesList();
    ASSERT_TRUE(server_.WaitForSent(*conn, CommandType::ConferencesList));
    Settle(ann, *conn);
    ann.members->UpdateItem(Proto::Member(13, Proto::MemberState::InConference, "carl", "Carl Oz", "", {}));

    const auto file = Dump(ann.store.path);
    ASSERT_FALSE(file.empty());
    const auto members = MemberIds(*ann.members);

    for (const auto& [command, text] : kUnreadable)
    {
        SCOPED_TRACE(command);
        ann.events.Clear();
        tqtest::LogCapture errors("Error");
        tqtest::LogCapture system("System");
        server_.SendText(*conn, text);
        Settle(ann, *conn);

        EXPECT_EQ(ann.events.Types(), std::vector<uint32_t>{Event::Ping}) << ann.events.Describe();
        const auto lines = errors.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(std::string("proto::") + command + " :: ", 0), 0u) << lines[0];
        for (const auto& line : system.Lines())
            EXPECT_EQ(line.rfind("Controller", 0), std::string::npos) << line;
        EXPECT_EQ(c.GetState(), State::Ready);
        EXPECT_EQ(c.GetCurrentConference().id, 0);
        EXPECT_TRUE(c.GetCurrentConference().tag.empty());
        EXPECT_EQ(groupUpdates.load(), 0);
        EXPECT_EQ(contactLists.load(), 0);
        EXPECT_EQ(MemberIds(*ann.members), members);
        EXPECT_EQ(Dump(ann.store.path), file);
    }
    EXPECT_TRUE(server_.Received(*conn, CommandType::ContactsUpdate).empty()) << "no author was asked for";
}

// The conference dialog waits for the answer to its create or edit, so an unreadable one
// still reaches its handler, as a default answer: an id read before the fault is not passed on.
TEST_F(UnreadableCommandsTest, AnUnreadableConferenceUpdateAnswerStillReachesItsHandler)
{
    SessionClient ann(tqtest::AnnAccount());
    const auto conn = ann.LogOn(server_);
    ASSERT_TRUE(conn);
    std::mutex mutex;
    std::vector<Proto::CONFERENCE_UPDATE_RESPONSE::Command> answers;
    ann.controller->SetConferenceUpdateHandler([&](const Proto::CONFERENCE_UPDATE_RESPONSE::Command& answer) {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(answer);
    });
    tqtest::LogCapture errors("Error");
    server_.SendText(*conn, R"({"conference_update_response":{"result":"created"}})");
    server_.SendText(*conn, R"({"conference_update_response":{"id":70,"result":"created"}})");
    server_.SendText(*conn, R"({"conference_update_response":{"id":71}})");
    Settle(ann, *conn);
    EXPECT_TRUE(errors.Contains("proto::conference_update_response :: parse error"));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& answer : answers)
    {
        EXPECT_EQ(answer.id, -1);
        EXPECT_EQ(static_cast<int>(answer.result), 0);
    }
}

} // namespace
