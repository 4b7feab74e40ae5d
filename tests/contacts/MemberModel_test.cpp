// The conference member model as the real controller fills it from the test server's
// change_member_state batches: order, replacement, users only, departures; the role and
// bitrate queries the main window makes; a big batch against a stream of UI-thread queries.

#include "client/contacts/MemberList.h"
#include "proto/CmdChangeMemberState.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/SessionClient.h"
#include "tests/support/TestCA.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using Controller::Event;
using tqtest::ConferenceTestServer;
using tqtest::SessionClient;

constexpr int64_t kMe = 11; // Ann

struct M
{
    int64_t id;
    std::string name;
    uint32_t order = 0;
    uint32_t grants = 0;
    uint32_t bitrate = 0;
    bool camera = false;
    bool microphone = false;
    bool screen = false;
    Proto::MemberState state = Proto::MemberState::InConference;
    int32_t type = 1;
};

Proto::Member Record(const M& m)
{
    Proto::Member r(m.id, m.state, "", m.name, "", {}, m.grants);
    r.type = static_cast<Proto::MemberType>(m.type);
    r.order = m.order;
    r.max_input_bitrate = m.bitrate;
    r.has_camera = m.camera;
    r.has_microphone = m.microphone;
    r.has_demonstration = m.screen;
    return r;
}

std::string Batch(const std::vector<M>& members)
{
    std::vector<Proto::Member> records;
    for (const M& m : members)
        records.push_back(Record(m));
    return Proto::CHANGE_MEMBER_STATE::Command(records).Serialize();
}

class MemberModelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        server_.AddAccount(tqtest::AnnAccount());
        const auto conn = ann_.LogOn(server_, true);
        ASSERT_TRUE(conn);
        conn_ = *conn;
    }

    // Joins a conference of that type (the main window hands the stored record over).
    void Join(Proto::ConferenceType type)
    {
        Proto::Conference room("room-" + std::to_string(static_cast<int>(type)));
        room.id = 70 + static_cast<int>(type);
        room.name = "Room";
        room.type = type;
        server_.AddConference(room);
        ann_.controller->ConnectToConference(room, false, true, false);
        ASSERT_TRUE(ann_.events.WaitFor(Event::ConferenceConnected)) << ann_.events.Describe();
        ASSERT_TRUE(ann_.events.WaitFor(Event::MembersChanged));
    }

    // Sends the batch as the server's change_member_state and waits until the controller has
    // applied it (a ping after it comes back once the batch is through).
    void Push(const std::vector<M>& members, std::chrono::milliseconds timeout = 20s)
    {
        ann_.events.Clear();
        server_.SendText(conn_, Batch(members));
        server_.SendPing(conn_);
        ASSERT_TRUE(ann_.events.WaitFor(Event::Ping, timeout));
    }

    // (id, name, order) of each member, in the model's order.
    std::vector<std::tuple<int64_t, std::string, uint32_t>> Rows()
    {
        std::vector<std::tuple<int64_t, std::string, uint32_t>> rows;
        for (const auto& m : ann_.members->GetItems())
            rows.emplace_back(m.id, m.name, m.order);
        return rows;
    }

    ConferenceTestServer server_{ConferenceTestServer::PingFree()};
    SessionClient ann_{tqtest::AnnAccount()};
    size_t conn_ = 0;
};

TEST_F(MemberModelTest, BatchesGiveUsersOnlyOnceEachInStableUnsignedOrder)
{
    using Row = std::tuple<int64_t, std::string, uint32_t>;
    Push({
        {21, "Cara", 3},
        {22, "Dan", 1},
        {23, "Eve", 2},
        {24, "Robot", 0, 0, 0, false, false, false, Proto::MemberState::InConference, 2},
        {26, "Finn", 2}, // the same order as Eve: behind her
        {25, "Gone", 0, 0, 0, false, false, false, Proto::MemberState::Offline},
    });
    EXPECT_EQ(Rows(), (std::vector<Row>{{22, "Dan", 1}, {23, "Eve", 2}, {26, "Finn", 2}, {21, "Cara", 3}}));
    EXPECT_EQ(ann_.events.Count(Event::MemberJoined), 5u); // the controller's news; the robot is not listed
    EXPECT_FALSE(ann_.members->ExistsMember(24));

    Push({
        {22, "Dan B", 5, Proto::MemberRole::Moderator, 640, true, true, true}, // replaced whole, moved down
        {23, "Eve", 2, 0, 0, false, false, false, Proto::MemberState::Offline},
        {24, "Robot", 0, 0, 0, false, false, false, Proto::MemberState::InConference, 2},
        {27, "Last", 0xFFFFFFFFu},
        {20, "First", 0},
        {26, "Finn", 2}, // an unchanged order keeps its place
    });
    EXPECT_EQ(Rows(), (std::vector<Row>{{20, "First", 0}, {26, "Finn", 2}, {21, "Cara", 3}, {22, "Dan B", 5},
                                        {27, "Last", 0xFFFFFFFFu}}));
    const auto items = ann_.members->GetItems();
    const Proto::Member& dan = items[3];
    EXPECT_EQ(dan.grants, Proto::MemberRole::Moderator);
    EXPECT_EQ(dan.max_input_bitrate, 640u);
    EXPECT_TRUE(dan.has_camera && dan.has_microphone && dan.has_demonstration);
    EXPECT_EQ(ann_.members->GetMemberName(22), "Dan B");
    EXPECT_EQ(ann_.members->GetMemberName(23), "");

    // A departure of someone not listed changes nothing; the rest keep their order.
    Push({{99, "Nobody", 0, 0, 0, false, false, false, Proto::MemberState::Offline}});
    EXPECT_EQ(Rows().size(), 5u);

    ann_.members->ClearItems();
    EXPECT_TRUE(ann_.members->GetItems().empty());
}

// One conference kind per block; in each case the model holds exactly the listed members.
TEST_F(MemberModelTest, RolesAndTheBitrateBudgetFollowTheMembers)
{
    using Proto::MemberRole::Moderator;
    using Proto::MemberRole::Presenter;
    using Proto::MemberRole::ReadOnly;
    using Proto::MemberRole::Speaker;
    constexpr uint32_t kNotLimiting = 0x80000000u;
    struct Case
    {
        const char* what;
        std::vector<M> members;
        uint32_t bitrate;
        double speakers;
        bool presenter, moderator, readOnly, speaker;
    };
    const auto run = [&](Proto::ConferenceType type, const std::vector<Case>& cases) {
        Join(type);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.what);
            ann_.members->ClearItems();
            Push(c.members);
            EXPECT_EQ(ann_.members->GetMaximumInputBitrate(), c.bitrate);
            EXPECT_DOUBLE_EQ(ann_.members->GetSpeakersCount(), c.speakers);
            EXPECT_EQ(ann_.members->IsMePresenter(), c.presenter);
            EXPECT_EQ(ann_.members->IsMeModerator(), c.moderator);
            EXPECT_EQ(ann_.members->IsMeReadOnly(), c.readOnly);
            EXPECT_EQ(ann_.members->IsMeSpeaker(), c.speaker);
        }
    };

    run(Proto::ConferenceType::Symmetric,
        {
            {"nobody", {}, 102400, 0, false, false, false, false},
            {"only me", {{kMe, "Ann", 0, Presenter | Speaker, 100, true}}, 102400, 1, true, false, false, true},
            {"the lowest other receiver limits and is left out of the count",
             {{21, "A", 0, 0, 800, true, true}, {22, "B", 0, 0, 500, true, false, true}, {kMe, "Ann", 0, 0, 50, false, true}},
             500, 1.1, false, false, false, false},
            {"a receiver that limits nobody is skipped but still counted",
             {{21, "A", 0, kNotLimiting, 100, true}, {22, "B", 0, 0, 900, false, false, true}}, 900, 1, false, false,
             false, false},
            {"stream weights", {{21, "cam+screen", 0, 0, 200000, true, true, true}, {22, "screen", 0, 0, 200000, false, false, true},
                                {23, "mic", 0, 0, 200000, false, true}, {24, "none", 0, 0, 200000}},
             102400, 3.1, false, false, false, false},
            {"moderator and read-only", {{kMe, "Ann", 0, Moderator | ReadOnly}}, 102400, 0, false, true, true, false},
            {"the own role is read from the own row only", {{21, "A", 0, Presenter | Moderator | ReadOnly | Speaker, 0}},
             0, 0, false, false, false, false},
        });

    // The remembered receiver is chosen afresh on every call: once nobody limits the budget,
    // a member remembered before counts again.
    ann_.members->ClearItems();
    Push({{21, "A", 0, 0, 800, true}, {22, "B", 0, 0, 500, true}});
    EXPECT_EQ(ann_.members->GetMaximumInputBitrate(), 500u);
    EXPECT_DOUBLE_EQ(ann_.members->GetSpeakersCount(), 1);
    Push({{22, "B", 0, 0, 200000, true}, {21, "A", 0, 0, 200000, true}});
    EXPECT_EQ(ann_.members->GetMaximumInputBitrate(), 102400u);
    EXPECT_DOUBLE_EQ(ann_.members->GetSpeakersCount(), 2);
    // ... and the end of a conference forgets it too.
    Push({{22, "B", 0, 0, 500, true}});
    EXPECT_EQ(ann_.members->GetMaximumInputBitrate(), 500u);
    ann_.members->ClearItems();
    Push({{22, "B", 0, 0, 0xFFFFFFFFu, true}});
    EXPECT_DOUBLE_EQ(ann_.members->GetSpeakersCount(), 1);

    // Turning the floor toggles the own row only, and nothing without one.
    ann_.members->TurnMeSpeaker();
    EXPECT_FALSE(ann_.members->IsMeSpeaker());
    Push({{kMe, "Ann", 0, Presenter}});
    ann_.members->TurnMeSpeaker();
    EXPECT_TRUE(ann_.members->IsMeSpeaker());
    EXPECT_TRUE(ann_.members->IsMePresenter());
    ann_.members->TurnMeSpeaker();
    EXPECT_FALSE(ann_.members->IsMeSpeaker());
}

TEST_F(MemberModelTest, InAnAsymmetricConferenceOnlySpeakersShareTheBudget)
{
    using Proto::MemberRole::Speaker;
    Join(Proto::ConferenceType::Asymmetric);
    ann_.members->ClearItems();
    Push({{21, "speaker", 0, Speaker, 800, true}, {22, "listener", 0, 0, 300, true, true, true},
          {kMe, "Ann", 0, Speaker, 10, true}, {23, "speaker 2", 0, Speaker, 900, false, true}});
    EXPECT_EQ(ann_.members->GetMaximumInputBitrate(), 800u);
    // The listener neither limits nor counts; the remembered speaker is left out; Ann counts.
    EXPECT_DOUBLE_EQ(ann_.members->GetSpeakersCount(), 1.1);
}

TEST_F(MemberModelTest, AsymmetricWithSymmetricSoundCountsEveryMember)
{
    using Proto::MemberRole::Speaker;
    Join(Proto::ConferenceType::AsymmetricSymSound);
    ann_.members->ClearItems();
    Push({{21, "speaker", 0, Speaker, 800, true}, {22, "listener", 0, 0, 300, true}});
    EXPECT_EQ(ann_.members->GetMaximumInputBitrate(), 300u);
    EXPECT_DOUBLE_EQ(ann_.members->GetSpeakersCount(), 1);
}

// The controller holds the member mutex over a whole batch: a reader on another thread sees
// the members before the batch or after it, never part of it.
TEST_F(MemberModelTest, ABigBatchIsSeenWholeByConcurrentReaders)
{
    constexpr int kMembers = 1000;
    constexpr int kQueries = 10000;
    std::vector<M> batch;
    for (int i = 0; i < kMembers; ++i)
        batch.push_back({1000 + i, "member " + std::to_string(i), static_cast<uint32_t>(kMembers - i),
                         i % 3 == 0 ? Proto::MemberRole::Speaker : 0u, static_cast<uint32_t>(500 + i), i % 2 == 0,
                         true});
    batch.push_back({kMe, "Ann", 0, Proto::MemberRole::Speaker});

    std::atomic<bool> started{false};
    std::vector<size_t> seen;
    seen.reserve(kQueries);
    std::thread reader([&] {
        started = true;
        for (int q = 0; q < kQueries; ++q)
        {
            auto& members = *ann_.members;
            std::lock_guard lock(members.GetItemsMutex());
            const size_t count = members.GetItems().size();
            members.GetMaximumInputBitrate();
            members.GetSpeakersCount();
            members.IsMeSpeaker();
            members.GetMemberName(1000 + q % kMembers);
            seen.push_back(count);
        }
    });
    while (!started)
        std::this_thread::yield();
    // Each member event is checked for the held mutex on a thread of its own: slow, not stuck.
    Push(batch, 180s);
    reader.join();

    for (const size_t count : seen)
        ASSERT_TRUE(count == 0 || count == kMembers + 1) << count;
    const auto items = ann_.members->GetItems();
    ASSERT_EQ(items.size(), static_cast<size_t>(kMembers + 1));
    for (size_t i = 1; i < items.size(); ++i)
        ASSERT_LE(items[i - 1].order, items[i].order);
    EXPECT_EQ(ann_.memberEventsOutsideLock.load(), 0);
}

} // namespace
