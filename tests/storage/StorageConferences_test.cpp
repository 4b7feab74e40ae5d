// Conferences in the store: what a conferences_list writes, the "added" notices and
// unread counts, folding, deactivated and deleted conferences, tags changing hands, and
// the display order. File checks are repeated after reopening.
#include "storage/Storage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/StoreFile.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using tqtest::SqliteFile;
using tqtest::StoreFile;
using Rows = std::vector<std::vector<std::string>>;

namespace
{

using tqtest::store::kMe;
constexpr uint32_t kDeactivated = Proto::ConferenceOption::DeactivateConference;

Proto::Conference Conf(int64_t id, std::string tag, std::string name, std::vector<Proto::Member> members = {},
                       uint32_t grants = 0, int64_t founder = 2)
{
    return Proto::Conference(id, tag, name, "about " + name, "Founder", founder, Proto::ConferenceType::Symmetric,
                             grants, 3600, members, true, false, false, true);
}

Proto::Member Member(int64_t id, uint32_t grants)
{
    return Proto::Member(id, Proto::MemberState::Online, "l", "n", "1", {}, grants);
}

std::vector<std::string> Tags(Storage::Storage& store)
{
    std::lock_guard lock(store.Mutex());
    std::vector<std::string> tags;
    for (const auto& c : store.GetConferences())
        tags.push_back(c.tag);
    return tags;
}

uint32_t Unread(Storage::Storage& store, std::string_view tag)
{
    return store.GetConference(tag).unreaded_count;
}

void ReadAll(Storage::Storage& store, std::string_view tag)
{
    std::lock_guard lock(store.Mutex());
    store.LoadMessages(0, 0, tag, 0);
    std::vector<Proto::Message> marks;
    for (const auto& m : store.GetMessages())
    {
        Proto::Message mark;
        mark.guid = m.guid;
        mark.status = Proto::MessageStatus::Readed;
        marks.push_back(mark);
    }
    ASSERT_TRUE(store.UpdateMessages(marks));
}

} // namespace

TEST(StorageConferences, FirstListAddsANoticePerConference)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(kMe));
    std::vector<std::vector<Proto::Conference>> told;
    std::vector<std::vector<Proto::Message>> notices;
    file->SubscribeConferencesReceiver([&](const std::vector<Proto::Conference>& l) { told.push_back(l); });
    file->SubscribeMessagesReceiver(
        [&](Storage::MessageAction, const std::vector<Proto::Message>& m) { notices.push_back(m); });

    const std::vector<Proto::Conference> list = {Conf(10, "t-a", "A", {Member(5, 2048), Member(6, 0)}),
                                                 Conf(11, "t-b", "B")};
    ASSERT_TRUE(file->UpdateConferences(list));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].size(), 2u);
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_EQ(notices[0].size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& n = notices[0][i];
        EXPECT_EQ(n.conference_tag, list[i].tag);
        EXPECT_EQ(n.type, Proto::MessageType::ConferenceNotice);
        EXPECT_EQ(n.status, Proto::MessageStatus::Created);
        EXPECT_EQ(n.text, R"({"type":"system_notice","event":"added_to_conference"})");
        EXPECT_EQ(n.guid.size(), 36u);
        EXPECT_EQ(n.author_id, 0);
        EXPECT_GT(n.dt, 1600000000);
    }
    EXPECT_EQ(Unread(*file, "t-a"), 1u);
    EXPECT_EQ(Unread(*file, "t-b"), 1u);

    SqliteFile raw(file.path);
    EXPECT_EQ(raw.Rows("select id, tag, name, descr, founder_id, type, grants, duration, connect_members, deleted "
                       "from conferences order by id"),
              (Rows{{"10", "t-a", "A", "about A", "2", "1", SqliteFile::kNull, "3600", "1", SqliteFile::kNull},
                    {"11", "t-b", "B", "about B", "2", "1", SqliteFile::kNull, "3600", "1", SqliteFile::kNull}}));
    EXPECT_EQ(raw.Rows("select conference_id, user_id, grants from conference_members order by user_id"),
              (Rows{{"10", "5", "2048"}, {"10", "6", "0"}}));

    file.Reopen();
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"t-a", "t-b"}));
    EXPECT_EQ(Unread(*file, "t-a"), 1u);
    const auto a = file->GetConference("t-a");
    EXPECT_EQ(a.founder, "");
    EXPECT_EQ(a.founder_id, 2);
    EXPECT_EQ(a.duration, 3600u);
    EXPECT_TRUE(a.connect_members);
    EXPECT_FALSE(a.rolled);
    ASSERT_EQ(a.members.size(), 2u);
    EXPECT_EQ(a.members[0].grants, 2048u);

    // Sent again: no new notice.
    ASSERT_TRUE(file->UpdateConferences(list));
    EXPECT_EQ(raw.Scalar("select count(*) from messages"), "2");
}

TEST(StorageConferences, ListedConferenceKeepsFoldAndUnreadWhenSentAgain)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(kMe));
    // A new conference shows the folded state the file holds for it: none yet.
    ASSERT_TRUE(file->UpdateConferences({Conf(10, "t-a", "A")}));
    EXPECT_FALSE(file->IsConferenceRolled(10));
    ASSERT_TRUE(file->ChangeConferenceRolled(10));
    EXPECT_TRUE(file->IsConferenceRolled(10));
    EXPECT_FALSE(file->IsConferenceRolled(99));
    EXPECT_FALSE(file->ChangeConferenceRolled(99));

    Proto::Conference again = Conf(10, "t-a", "A renamed");
    again.rolled = false;
    again.unreaded_count = 0;
    ASSERT_TRUE(file->UpdateConferences({again}));
    const auto c = file->GetConference("t-a");
    EXPECT_EQ(c.name, "A renamed");
    EXPECT_TRUE(c.rolled);
    EXPECT_EQ(c.unreaded_count, 1u);
    file.Reopen();
    EXPECT_TRUE(file->IsConferenceRolled(10));
    EXPECT_EQ(file->GetConference("t-a").name, "A renamed");

    ASSERT_TRUE(file->ChangeConferenceRolled(10));
    ASSERT_TRUE(file->ChangeConferenceRolled(10));
    ASSERT_TRUE(file->ChangeConferenceRolled(10));
    EXPECT_FALSE(file->IsConferenceRolled(10));
    EXPECT_EQ(SqliteFile(file.path).Scalar("select count(*) from conference_rolled"), "0");
}

TEST(StorageConferences, DeletedConferenceLeaves)
{
    StoreFile file;
    ASSERT_TRUE(file->UpdateConferences({Conf(10, "t-a", "A", {Member(5, 1)}), Conf(11, "t-b", "B")}));
    Proto::Conference gone(10, true);
    gone.members = {Member(7, 4)};
    ASSERT_TRUE(file->UpdateConferences({gone}));
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"t-b"}));
    SqliteFile raw(file.path);
    EXPECT_EQ(raw.Rows("select name, deleted from conferences where id = 10"), (Rows{{"A", "1"}}));
    EXPECT_EQ(raw.Rows("select user_id, grants from conference_members where conference_id = 10"),
              (Rows{{"7", "4"}}));
    file.Reopen();
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"t-b"}));
    EXPECT_EQ(file->GetConference("t-a").id, 0);
}

TEST(StorageConferences, DeactivatedConferences)
{
    struct Case
    {
        const char* name;
        bool listed_before;
        int64_t founder;
        bool listed_now;
        bool listed_after_load;
    };
    const std::vector<Case> cases = {
        {"new, founded by another", false, 2, false, false},
        {"new, founded by the user", false, kMe, true, true},
        {"listed when deactivated", true, 2, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        ASSERT_TRUE(file->SetMyClientId(kMe));
        if (c.listed_before)
        {
            ASSERT_TRUE(file->UpdateConferences({Conf(10, "t-a", "A", {}, 0, c.founder)}));
        }
        ASSERT_TRUE(file->UpdateConferences({Conf(10, "t-a", "A", {}, kDeactivated | 1, c.founder)}));
        EXPECT_EQ(file->GetConference("t-a").id != 0, c.listed_now);
        if (c.listed_now)
        {
            EXPECT_EQ(file->GetConference("t-a").grants, kDeactivated | 1);
        }
        // The row is written either way.
        EXPECT_EQ(SqliteFile(file.path).Scalar("select grants from conferences where id = 10"),
                  std::to_string(kDeactivated | 1));
        file.Reopen();
        EXPECT_EQ(file->GetConference("t-a").id != 0, c.listed_after_load);
    }
}

TEST(StorageConferences, TagChangedUnderTheSameId)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(kMe));
    ASSERT_TRUE(file->UpdateConferences({Conf(10, "old", "A")}));
    ASSERT_TRUE(file->UpdateConferences({Conf(10, "new", "A")}));
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"old", "new"}));
    EXPECT_EQ(Unread(*file, "new"), 1u);
    SqliteFile raw(file.path);
    EXPECT_EQ(raw.Rows("select id, tag from conferences"), (Rows{{"10", "new"}}));
    file.Reopen();
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"new"}));
}

// A conference that was folded comes into the list again (back after a deletion, or
// under a new tag): it keeps its fold, and its "added" notice is stored and announced
// like any other, the fold's lookup leaving no read open that would lock the notice out.
TEST(StorageConferences, FoldedConferenceComingBackGetsItsNotice)
{
    struct Case
    {
        const char* name;
        std::vector<Proto::Conference> between; // what leaves the list before it comes back
        const char* tag_back;
    };
    const std::vector<Case> cases = {
        {"back after a deletion", {Proto::Conference(10, true)}, "t-a"},
        {"new tag, same id", {}, "t-new"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        ASSERT_TRUE(file->SetMyClientId(kMe));
        ASSERT_TRUE(file->UpdateConferences({Conf(10, "t-a", "A"), Conf(11, "t-b", "B")}));
        ASSERT_TRUE(file->ChangeConferenceRolled(10));
        if (!c.between.empty())
        {
            ASSERT_TRUE(file->UpdateConferences(c.between));
        }
        ReadAll(*file, "t-a");

        std::vector<std::vector<Proto::Message>> notices;
        file->SubscribeMessagesReceiver(
            [&](Storage::MessageAction, const std::vector<Proto::Message>& m) { notices.push_back(m); });
        tqtest::LogCapture errors("Error");
        // The folded one last: its lookup is the last read of the batch.
        ASSERT_TRUE(file->UpdateConferences({Conf(12, "t-c", "C"), Conf(10, c.tag_back, "A")}));

        EXPECT_TRUE(errors.Lines().empty()) << (errors.Lines().empty() ? "" : errors.Lines()[0]);
        ASSERT_EQ(notices.size(), 1u);
        ASSERT_EQ(notices[0].size(), 2u);
        EXPECT_EQ(notices[0][0].conference_tag, "t-c");
        EXPECT_EQ(notices[0][1].conference_tag, c.tag_back);
        EXPECT_TRUE(file->GetConference(c.tag_back).rolled);
        EXPECT_EQ(Unread(*file, c.tag_back), 1u);
        EXPECT_EQ(Unread(*file, "t-c"), 1u);
        EXPECT_EQ(SqliteFile(file.path).Scalar("select count(*) from messages where conference_tag = '" +
                                               std::string(c.tag_back) + "' and status < 4"),
                  "1");
    }
}

// A tag is unique in the file. One left behind by a conference the server deleted is
// taken over; one held by a live conference refuses only the newcomer.
TEST(StorageConferences, TagsChangingHands)
{
    StoreFile file;
    ASSERT_TRUE(file->UpdateConferences({Conf(10, "shared", "A"), Conf(11, "busy", "B")}));
    ASSERT_TRUE(file->UpdateConferences({Proto::Conference(10, true)}));
    tqtest::LogCapture errors("Error");
    std::vector<std::vector<Proto::Conference>> told;
    file->SubscribeConferencesReceiver([&](const std::vector<Proto::Conference>& l) { told.push_back(l); });

    ASSERT_TRUE(file->UpdateConferences(
        {Conf(20, "shared", "Reborn", {Member(5, 0)}), Conf(21, "busy", "Clash", {Member(6, 0)}), Conf(22, "", "No tag"),
         Conf(23, "fine", "Fine")}));
    EXPECT_TRUE(errors.Contains("Storage :: UpdateConferences :: conference 21 not stored"));
    EXPECT_TRUE(errors.Contains("Storage :: UpdateConferences :: conference 22 without tag or name dropped"));
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(told[0].size(), 2u);
    EXPECT_EQ(told[0][0].id, 20);
    EXPECT_EQ(told[0][1].id, 23);
    EXPECT_EQ(file->GetConference("shared").id, 20);
    EXPECT_EQ(file->GetConference("busy").id, 11);
    EXPECT_EQ(file->GetConference("fine").id, 23);

    SqliteFile raw(file.path);
    EXPECT_EQ(raw.Rows("select id, tag from conferences order by id"),
              (Rows{{"11", "busy"}, {"20", "shared"}, {"23", "fine"}}));
    // The refused conference left no member rows behind.
    EXPECT_EQ(raw.Scalar("select count(*) from conference_members where conference_id = 21"), "0");
    file.Reopen();
    EXPECT_EQ(file->GetConference("shared").name, "Reborn");
    EXPECT_EQ(file->GetConference("busy").name, "B");
}

TEST(StorageConferences, DisplayOrderIsUnreadThenName)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(kMe));
    ASSERT_TRUE(file->UpdateConferences({Conf(1, "tb", "b"), Conf(2, "tc", "c"), Conf(3, "ta", "a")}));
    // Appended in list order until the next load.
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"tb", "tc", "ta"}));
    // Unread: b 2, c 0, a 2.
    ReadAll(*file, "tc");
    Proto::Message more;
    more.guid = "more-b";
    more.dt = 5;
    more.author_id = 9;
    more.conference_tag = "tb";
    more.status = Proto::MessageStatus::Delivered;
    Proto::Message more_a = more;
    more_a.guid = "more-a";
    more_a.conference_tag = "ta";
    ASSERT_TRUE(file->UpdateMessages({more, more_a}));
    EXPECT_EQ(Unread(*file, "ta"), 2u);
    EXPECT_EQ(Unread(*file, "tb"), 2u);
    EXPECT_EQ(Unread(*file, "tc"), 0u);
    file.Reopen();
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"ta", "tb", "tc"}));
    ReadAll(*file, "tb");
    file.Reopen();
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"ta", "tb", "tc"}));
    ReadAll(*file, "ta");
    file->LoadConferences();
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"ta", "tb", "tc"}));
}

TEST(StorageConferences, UnknownTagGivesTheDefaultRecord)
{
    StoreFile file;
    const auto c = file->GetConference("nope");
    EXPECT_EQ(c.id, 0);
    EXPECT_EQ(c.tag, "");
    EXPECT_EQ(c.name, "");
    EXPECT_EQ(c.founder_id, 0);
    EXPECT_EQ(c.grants, 0u);
}

TEST(StorageConferences, MembersLoadWithTheirDirectoryRows)
{
    StoreFile file;
    ASSERT_TRUE(file->UpdateGroups({Proto::Group(1, 0, "g", "G", -1, "", 0, -1, false)}));
    ASSERT_TRUE(file->UpdateContacts(tqtest::SortBy(1), false,
                                     {Proto::Member(5, Proto::MemberState::Online, "ann", "Ann", "55",
                                                    {Proto::Group(1, false)})}));
    ASSERT_TRUE(file->UpdateConferences({Conf(10, "t", "T", {Member(5, 4096), Member(6, 1024), Member(5, 1)})}));
    file.Reopen();
    const auto c = file->GetConference("t");
    ASSERT_EQ(c.members.size(), 2u);
    EXPECT_EQ(c.members[0].id, 5);
    EXPECT_EQ(c.members[0].name, "Ann");
    EXPECT_EQ(c.members[0].login, "ann");
    EXPECT_EQ(c.members[0].number, "55");
    EXPECT_EQ(c.members[0].state, Proto::MemberState::Online);
    EXPECT_EQ(c.members[0].grants, 4096u);
    ASSERT_EQ(c.members[0].groups.size(), 1u);
    EXPECT_EQ(c.members[0].groups[0].id, 1);
    EXPECT_EQ(c.members[1].id, 6);
    EXPECT_EQ(c.members[1].name, "");
    EXPECT_EQ(c.members[1].state, Proto::MemberState::Undefined);
    EXPECT_EQ(c.members[1].grants, 1024u);
}

TEST(StorageConferences, FailedWriteChangesNothing)
{
    StoreFile file;
    ASSERT_TRUE(file->UpdateConferences({Conf(10, "t-a", "A")}));
    SqliteFile raw(file.path);
    ASSERT_EQ(raw.Exec("create trigger refuse before insert on conference_members when new.user_id = 666 "
                       "begin select raise(rollback, 'io error'); end"),
              "");
    int told = 0;
    file->SubscribeConferencesReceiver([&](const std::vector<Proto::Conference>&) { ++told; });
    tqtest::LogCapture errors("Error");
    EXPECT_FALSE(file->UpdateConferences({Conf(10, "t-a", "Renamed"), Conf(11, "t-b", "B", {Member(666, 0)})}));
    EXPECT_TRUE(errors.Contains("io error"));
    EXPECT_EQ(told, 0);
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"t-a"}));
    EXPECT_EQ(file->GetConference("t-a").name, "A");
    EXPECT_EQ(raw.Rows("select id, name from conferences"), (Rows{{"10", "A"}}));
    EXPECT_EQ(raw.Scalar("select count(*) from messages"), "1");
}

namespace
{

// UpdateConferences on a thread of its own while the caller holds the store's lock.
class ConferenceWriter : public tqtest::LockedWriter
{
public:
    ConferenceWriter(Storage::Storage& store, std::unique_lock<std::recursive_mutex>& reader,
                     std::vector<Proto::Conference> list)
        : LockedWriter(reader, [&store, list = std::move(list)] { return store.UpdateConferences(list); })
    {
    }
};

std::string ConferenceCount(const std::string& path)
{
    return SqliteFile(path).Scalar("select count(*) from conferences where deleted is null");
}

} // namespace

TEST(StorageConferencesWrite, TheFileIsWrittenWhileAReaderHoldsTheLock)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(kMe));
    std::vector<Proto::Conference> list;
    for (int64_t id = 10; id < 60; ++id)
        list.push_back(Conf(id, "t-" + std::to_string(id), "Conference " + std::to_string(id)));
    int told = 0;
    file->SubscribeConferencesReceiver([&](const std::vector<Proto::Conference>&) { ++told; });

    std::unique_lock reader(file->Mutex());
    ConferenceWriter writer(*file, reader, list);
    // The whole transaction commits while the reader still walks the old list.
    EXPECT_TRUE(tqtest::WaitUntil([&] { return ConferenceCount(file.path) == "50"; }, std::chrono::seconds(20)));
    EXPECT_TRUE(file->GetConferences().empty());
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(writer.Join());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(Tags(*file).size(), 50u);
    // Each newly listed conference got its notice, once.
    EXPECT_EQ(SqliteFile(file.path).Scalar("select count(*) from messages"), "50");
    file.Reopen();
    EXPECT_EQ(Tags(*file).size(), 50u);
}

// Another list lands between this one's commit and its merge: the list then shows the file,
// where both stand in the order they were committed, not this list merged over the other.
TEST(StorageConferencesWrite, AListMergedBetweenCommitAndMergeIsReadBackFromTheFile)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(kMe));
    ASSERT_TRUE(file->UpdateConferences({Conf(10, "t-a", "A"), Conf(11, "t-b", "B")}));
    ASSERT_TRUE(file->ChangeConferenceRolled(10));

    std::unique_lock reader(file->Mutex());
    ConferenceWriter writer(*file, reader, {Conf(11, "t-b", "B renamed"), Conf(12, "t-c", "C")});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ConferenceCount(file.path) == "3"; }, std::chrono::seconds(20)));
    // The reader's thread takes conference 10 away meanwhile (the lock is recursive).
    Proto::Conference gone = Conf(10, "t-a", "A");
    gone.deleted = true;
    ASSERT_TRUE(file->UpdateConferences({gone}));
    EXPECT_TRUE(writer.Join());

    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"t-b", "t-c"}));
    EXPECT_EQ(file->GetConference("t-b").name, "B renamed");
    // C is new to the list either way: one notice for A and B at first, one for C now.
    EXPECT_EQ(SqliteFile(file.path).Scalar("select count(*) from messages"), "3");
    const auto shown = Tags(*file);
    file.Reopen();
    EXPECT_EQ(Tags(*file), shown);
}

TEST(StorageConferencesWrite, AListForTheFileTheStoreLeftIsNotMerged)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(kMe));
    StoreFile other;
    ASSERT_TRUE(other->SetMyClientId(kMe));
    ASSERT_TRUE(other->UpdateConferences({Conf(20, "t-other", "Other")}));
    other.store.reset();
    tqtest::LogCapture errors("Error");

    std::unique_lock reader(file->Mutex());
    ConferenceWriter writer(*file, reader, {Conf(10, "t-a", "A")});
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ConferenceCount(file.path) == "1"; }, std::chrono::seconds(20)));
    file->Connect(other.path);
    EXPECT_FALSE(writer.Join());
    EXPECT_TRUE(errors.Contains("the store changed files during the write"));
    EXPECT_EQ(Tags(*file), (std::vector<std::string>{"t-other"}));
    EXPECT_EQ(ConferenceCount(file.path), "1");
}
