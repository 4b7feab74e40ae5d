// Chat messages in the store: paging, which messages join the open page, field round
// trips, unread counts, undelivered messages, and writes that fail leaving memory as the
// file is. Every check that concerns the file is repeated after reopening it.
#include "storage/Storage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/StoreFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using tqtest::SqliteFile;
using tqtest::StoreFile;

namespace
{

using tqtest::store::kMe;
constexpr int64_t kAnn = 7;
constexpr int64_t kBob = 8;
// Later than the conference notices, which carry the current time.
constexpr int64_t kLater = 4000000000;

Proto::Message Msg(std::string guid, int64_t dt, int64_t author, int64_t subscriber, std::string tag = "",
                   Proto::MessageStatus status = Proto::MessageStatus::Sended,
                   Proto::MessageType type = Proto::MessageType::Text, std::string text = "hello")
{
    Proto::Message m;
    m.guid = std::move(guid);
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

Proto::Conference MessageConf(int64_t id, std::string tag, std::string name)
{
    Proto::Conference c;
    c.id = id;
    c.tag = std::move(tag);
    c.name = std::move(name);
    return c;
}

// A directory with the user, two contacts in one group and two conferences.
void FillDirectory(Storage::Storage& store)
{
    ASSERT_TRUE(store.SetMyClientId(kMe));
    ASSERT_TRUE(store.UpdateGroups({Proto::Group(1, 0, "g", "Group", -1, "", 0, -1, false)}));
    const std::vector<Proto::Group> in_group{Proto::Group(1, false)};
    ASSERT_TRUE(store.UpdateContacts(
        tqtest::SortBy(1), false,
        {Proto::Member(kAnn, Proto::MemberState::Online, "ann", "Ann", "7", in_group),
         Proto::Member(kBob, Proto::MemberState::Offline, "bob", "Bob", "8", in_group)}));
    ASSERT_TRUE(store.UpdateConferences({MessageConf(100, "conf-a", "Alpha"), MessageConf(101, "conf-b", "Beta")}));
}

struct Received
{
    std::vector<std::pair<Storage::MessageAction, std::vector<Proto::Message>>> calls;
    void Attach(Storage::Storage& store)
    {
        store.SubscribeMessagesReceiver([this](Storage::MessageAction action, const std::vector<Proto::Message>& m) {
            calls.emplace_back(action, m);
        });
    }
};

std::vector<int64_t> PageDts(Storage::Storage& store)
{
    std::lock_guard lock(store.Mutex());
    std::vector<int64_t> dts;
    for (const auto& m : store.GetMessages())
        dts.push_back(m.dt);
    return dts;
}

std::vector<std::string> PageGuids(Storage::Storage& store)
{
    std::lock_guard lock(store.Mutex());
    std::vector<std::string> guids;
    for (const auto& m : store.GetMessages())
        guids.push_back(m.guid);
    return guids;
}

uint32_t ContactUnread(Storage::Storage& store, int64_t id)
{
    std::lock_guard lock(store.Mutex());
    for (const auto& c : store.GetContacts())
        if (c.id == id)
            return c.unreaded_count;
    return 9999;
}

uint32_t ConferenceUnread(Storage::Storage& store, std::string_view tag)
{
    std::lock_guard lock(store.Mutex());
    for (const auto& c : store.GetConferences())
        if (c.tag == tag)
            return c.unreaded_count;
    return 9999;
}

std::vector<int64_t> Range(int64_t from_desc, int64_t to_desc)
{
    std::vector<int64_t> v;
    for (int64_t dt = from_desc; dt >= to_desc; --dt)
        v.push_back(dt);
    return v;
}

} // namespace

TEST(StorageMessages, PagingGoesNewestFirstInParts)
{
    StoreFile file;
    FillDirectory(*file);
    std::vector<Proto::Message> list;
    for (int i = 0; i < 45; ++i)
        list.push_back(Msg("ann-" + std::to_string(i), 1000 + i, i % 2 ? kMe : kAnn, kAnn));
    // Other conversations in the same period stay off the page.
    list.push_back(Msg("bob-1", 1030, kBob, kBob));
    list.push_back(Msg("conf-1", 1031, kBob, 0, "conf-a"));
    ASSERT_TRUE(file->UpdateMessages(list));

    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass == 0 ? "first run" : "after reopen");
        std::unique_lock lock(file->Mutex());
        EXPECT_EQ(file->LoadMessages(0, kAnn, "", 20), 20u);
        EXPECT_EQ(PageDts(*file), Range(1044, 1025));
        EXPECT_EQ(file->LoadNextMessages(20), 20u);
        EXPECT_EQ(PageDts(*file), Range(1044, 1005));
        EXPECT_EQ(file->LoadNextMessages(20), 5u);
        EXPECT_EQ(PageDts(*file), Range(1044, 1000));
        EXPECT_EQ(file->LoadNextMessages(20), 0u);
        // Names come from the directory.
        const auto& top = file->GetMessages().front();
        EXPECT_EQ(top.guid, "ann-44");
        EXPECT_EQ(top.author_name, "Ann");
        EXPECT_EQ(top.subscriber_name, "Ann");
        EXPECT_EQ(file->GetMessages()[1].author_name, "");

        // A page size of 0 loads the whole conversation; a conference page its chat.
        EXPECT_EQ(file->LoadMessages(0, kAnn, "", 0), 45u);
        EXPECT_EQ(file->LoadMessages(0, 0, "conf-a", 20), 2u); // the message and the "added" notice
        EXPECT_EQ(file->GetMessages().front().conference_name, "Alpha");
        lock.unlock();
        file.Reopen();
    }
}

namespace
{

// Reads parts until one comes back empty; the page then holds what paging showed, newest
// first. Stops after `most` parts, so that a part that never comes back empty fails the test.
std::vector<std::string> PageToTheEnd(Storage::Storage& store, int page_size, int most = 1000)
{
    std::lock_guard lock(store.Mutex());
    for (int part = 0; part < most && store.LoadNextMessages(page_size) != 0; ++part)
    {
    }
    return PageGuids(store);
}

// A conversation's messages in the order its pages are cut by: newest second first, and within
// a second the later stored first.
std::vector<std::string> FileOrder(const std::string& path, const std::string& where)
{
    std::vector<std::string> guids;
    for (const auto& row : SqliteFile(path).Rows("select guid from messages where " + where +
                                                 " order by dt desc, id desc"))
        guids.push_back(row[0]);
    return guids;
}

} // namespace

// Paging from the newest part to an empty one shows every message of the conversation once,
// in the order the parts are cut by, however many share a second: a burst longer than a part,
// a part that ends inside a second, two messages on the boundary. Other conversations write in
// the same seconds.
TEST(StorageMessages, PagingToAnEmptyPartShowsEveryMessageOnce)
{
    struct Case
    {
        const char* name;
        std::vector<int> bursts; // messages per second, from the oldest second on
        int page;
        std::string tag; // a conference's chat, else Ann's
    };
    const std::vector<Case> cases = {
        {"thirty in one second", {30}, 20, ""},
        {"two share the boundary second", {2, 19}, 20, ""},
        {"a part ends inside every burst", {1, 30, 2, 19, 20, 21, 1, 40, 3}, 20, ""},
        {"parts of seven", {1, 30, 2, 19, 20, 21, 1, 40, 3}, 7, ""},
        {"parts of one", {5, 1, 3}, 1, ""},
        {"one per second", std::vector<int>(45, 1), 20, ""},
        {"a conference's chat", {30, 2, 19}, 20, "conf-a"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        FillDirectory(*file);
        std::vector<Proto::Message> list;
        int n = 0;
        for (std::size_t second = 0; second < c.bursts.size(); ++second)
        {
            const int64_t dt = 1000 + static_cast<int64_t>(second);
            for (int i = 0; i < c.bursts[second]; ++i, ++n)
            {
                list.push_back(c.tag.empty() ? Msg("ann-" + std::to_string(n), dt, n % 2 ? kMe : kAnn, kAnn)
                                             : Msg("conf-" + std::to_string(n), dt, kBob, 0, c.tag));
                if (n % 3 == 0)
                    list.push_back(Msg("bob-" + std::to_string(n), dt, kBob, kBob));
            }
        }
        ASSERT_TRUE(file->UpdateMessages(list));
        const std::string where = c.tag.empty() ? "subscriber_id = " + std::to_string(kAnn) : "conference_tag = '" + c.tag + "'";
        const std::vector<std::string> all = FileOrder(file.path, where);

        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE(pass == 0 ? "first run" : "after reopen");
            {
                std::lock_guard lock(file->Mutex());
                const uint32_t first = file->LoadMessages(0, c.tag.empty() ? kAnn : 0, c.tag, c.page);
                EXPECT_EQ(first, std::min<std::size_t>(all.size(), c.page));
            }
            EXPECT_EQ(PageToTheEnd(*file, c.page), all);
            file.Reopen();
        }
    }
}

// Messages that join the open page while it is read (the user's own sent into it, a delivery
// stamped by a slower clock than the page's oldest) are not read again when paging reaches
// their place, and a part after them still starts where the one before ended.
TEST(StorageMessages, MessagesJoiningTheOpenPageAreShownOnceAndSkipNothing)
{
    struct Case
    {
        const char* name;
        int stored; // Ann's messages before the page opens, a second each from 1000 on
        std::function<void(Storage::Storage&)> join;
    };
    const auto sent = [](int count, int64_t dt) {
        return [count, dt](Storage::Storage& store) {
            for (int i = 0; i < count; ++i)
                ASSERT_TRUE(store.AddMessage(Msg("own-" + std::to_string(i), dt, kMe, kAnn, "",
                                                 Proto::MessageStatus::Created)));
        };
    };
    const std::vector<Case> cases = {
        {"sent into an empty chat", 0, sent(25, 2000)},
        {"sent into a chat with history", 45, sent(25, 2000)},
        {"sent in the second of older ones", 45, sent(3, 1030)},
        {"delivered with an older time", 45,
         [](Storage::Storage& store) {
             ASSERT_TRUE(store.UpdateMessages({Msg("late", 900, kAnn, kAnn)}));
         }},
        {"delivered within the page's oldest second", 45,
         [](Storage::Storage& store) {
             ASSERT_TRUE(store.UpdateMessages({Msg("late-1", 1025, kAnn, kAnn), Msg("late-2", 1010, kAnn, kAnn)}));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        FillDirectory(*file);
        std::vector<Proto::Message> history;
        for (int i = 0; i < c.stored; ++i)
            history.push_back(Msg("ann-" + std::to_string(i), 1000 + i, kAnn, kAnn));
        ASSERT_TRUE(file->UpdateMessages(history));
        {
            std::lock_guard lock(file->Mutex());
            file->LoadMessages(0, kAnn, "", 20);
        }
        c.join(*file);

        std::vector<std::string> shown = PageToTheEnd(*file, 20);
        std::vector<std::string> all = FileOrder(file.path, "subscriber_id = " + std::to_string(kAnn));
        std::sort(shown.begin(), shown.end());
        std::sort(all.begin(), all.end());
        EXPECT_EQ(shown, all);
    }
}

// Whatever joins the open page or is stamped anew while it is read (a delivery stamped by
// another client's slower clock, a message whose time the server corrects), paging to an empty
// part shows the conversation as the file orders it: every message once, newest first. Ann's
// 45 messages are a second apart from 1000 on; the first part of 20 reads down to 1025.
TEST(StorageMessages, PagingStaysNewestFirstWhateverJoinsOrIsStampedAnew)
{
    const auto deliver = [](std::vector<Proto::Message> messages) {
        return [messages](Storage::Storage& store) { ASSERT_TRUE(store.UpdateMessages(messages)); };
    };
    struct Case
    {
        const char* name;
        std::function<void(Storage::Storage&)> change;
    };
    const std::vector<Case> cases = {
        {"delivered older than the part read", deliver({Msg("late", 1010, kAnn, kAnn)})},
        {"delivered older than the whole chat", deliver({Msg("late", 900, kAnn, kAnn)})},
        {"delivered in the read part's oldest second and below it",
         deliver({Msg("late-1", 1025, kAnn, kAnn), Msg("late-2", 1010, kAnn, kAnn)})},
        {"delivered newer", deliver({Msg("new", 3000, kAnn, kAnn)})},
        {"a shown message stamped older than the part read", deliver({Msg("ann-30", 1010, kAnn, kAnn)})},
        {"a shown message stamped into the read part's oldest second", deliver({Msg("ann-40", 1025, kAnn, kAnn)})},
        {"a shown message stamped newer", deliver({Msg("ann-26", 3000, kAnn, kAnn)})},
        {"an unread message stamped newer", deliver({Msg("ann-5", 3000, kAnn, kAnn)})},
        {"an unread message stamped into the read part's oldest second", deliver({Msg("ann-3", 1025, kAnn, kAnn)})},
        {"stamped older twice", [](Storage::Storage& store) {
             ASSERT_TRUE(store.UpdateMessages({Msg("ann-30", 1012, kAnn, kAnn)}));
             ASSERT_TRUE(store.UpdateMessages({Msg("ann-30", 1004, kAnn, kAnn)}));
         }},
        {"sent by the user", [](Storage::Storage& store) {
             ASSERT_TRUE(store.AddMessage(Msg("own", 2000, kMe, kAnn, "", Proto::MessageStatus::Created)));
         }},
    };
    for (const bool later : {false, true})
    {
        SCOPED_TRACE(later ? "after the second part" : "after the first part");
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            StoreFile file;
            FillDirectory(*file);
            std::vector<Proto::Message> history;
            for (int i = 0; i < 45; ++i)
                history.push_back(Msg("ann-" + std::to_string(i), 1000 + i, kAnn, kAnn));
            ASSERT_TRUE(file->UpdateMessages(history));
            {
                std::lock_guard lock(file->Mutex());
                file->LoadMessages(0, kAnn, "", 20);
                if (later)
                    file->LoadNextMessages(20);
            }
            c.change(*file);
            EXPECT_EQ(PageToTheEnd(*file, 20), FileOrder(file.path, "subscriber_id = " + std::to_string(kAnn)));
        }
    }
}

TEST(StorageMessages, WhichMessagesJoinTheOpenPage)
{
    struct Case
    {
        const char* name;
        int64_t page_contact;
        const char* page_tag;
        Proto::Message incoming;
        bool joins;
    };
    const std::vector<Case> cases = {
        {"own conversation", kAnn, "", Msg("n1", kLater, kAnn, kAnn), true},
        {"another contact", kAnn, "", Msg("n2", kLater, kBob, kBob), false},
        {"conference of the page", 0, "conf-a", Msg("n3", kLater, kBob, 0, "conf-a"), true},
        {"direct message under a conference page", 0, "conf-a", Msg("n4", kLater, kBob, kBob), false},
        {"another conference", 0, "conf-a", Msg("n5", kLater, kBob, 0, "conf-b"), false},
        // A read mark of another conversation is not put on the open page.
        {"read mark of another conversation", kAnn, "",
         Msg("n6", kLater, kBob, kBob, "", Proto::MessageStatus::Readed), false},
        // As the server delivers a contact's message: addressed to the user.
        {"contact's message to the user", kAnn, "", Msg("n7", kLater, kAnn, kMe), true},
        {"another contact's message to the user", kAnn, "", Msg("n8", kLater, kBob, kMe), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        FillDirectory(*file);
        ASSERT_TRUE(file->UpdateMessages({Msg("old-a", 1000, kAnn, kAnn), Msg("old-c", 1000, kBob, 0, "conf-a")}));
        file->LoadMessages(0, c.page_contact, c.page_tag, 20);
        const auto before = PageGuids(*file);
        Received received;
        received.Attach(*file);

        ASSERT_TRUE(file->UpdateMessages({c.incoming}));
        const auto page = PageGuids(*file);
        const bool on_page = std::find(page.begin(), page.end(), c.incoming.guid) != page.end();
        EXPECT_EQ(on_page, c.joins);
        EXPECT_EQ(page.size(), before.size() + (c.joins ? 1 : 0));
        if (c.joins)
        {
            EXPECT_EQ(page.front(), c.incoming.guid); // newest first
        }
        // Stored and announced either way.
        ASSERT_EQ(received.calls.size(), 1u);
        EXPECT_EQ(received.calls[0].first, Storage::MessageAction::Updated);
        ASSERT_EQ(received.calls[0].second.size(), 1u);
        EXPECT_EQ(received.calls[0].second[0].guid, c.incoming.guid);
        SqliteFile raw(file.path);
        EXPECT_EQ(raw.Scalar("select count(*) from messages where guid = '" + c.incoming.guid + "'"), "1");
    }
}

// Messages arriving within one second are newer than those already on the page: each goes on
// top of its second, in the order received, as the file gives them back after a reload. A
// chat that gets two messages in a second otherwise shows the later one above the earlier.
TEST(StorageMessages, MessagesOfOneSecondKeepTheOrderTheyCameIn)
{
    StoreFile file;
    FillDirectory(*file);
    ASSERT_TRUE(file->UpdateMessages({Msg("a", 1000, kAnn, kAnn), Msg("early", 999, kAnn, kAnn)}));
    file->LoadMessages(0, kAnn, "", 20);
    ASSERT_TRUE(file->UpdateMessages({Msg("b", 1000, kAnn, kAnn)}));
    ASSERT_TRUE(file->UpdateMessages({Msg("c", 1000, kAnn, kAnn), Msg("d", 1000, kAnn, kAnn)}));
    const std::vector<std::string> expected{"d", "c", "b", "a", "early"};
    EXPECT_EQ(PageGuids(*file), expected);
    file.Reopen();
    file->LoadMessages(0, kAnn, "", 20);
    EXPECT_EQ(PageGuids(*file), expected);
}

// A message received again with only its guid and a new status changes the status and
// nothing else, in the file and on the page.
TEST(StorageMessages, PartialUpdateChangesOnlyWhatItCarries)
{
    StoreFile file;
    FillDirectory(*file);
    Proto::Message full = Msg("m1", 1500, kAnn, kAnn, "", Proto::MessageStatus::Sended, Proto::MessageType::Text,
                              R"({"type":"simple","message":"hi 'there'"})");
    full.call_duration = 12;
    full.call_result = Proto::CallResult::Missed;
    full.preview = "pre";
    full.url = "https://files.example/1";
    ASSERT_TRUE(file->UpdateMessages({full}));
    file->LoadMessages(0, kAnn, "", 20);

    const std::string columns = "select dt, type, author_id, sender_id, subscriber_id, conference_tag, text_value, "
                                "call_duration, call_result, data_preview, data_url, status from messages where guid = 'm1'";
    SqliteFile raw(file.path);
    auto row = raw.Rows(columns)[0];

    Proto::Message mark;
    mark.guid = "m1";
    mark.status = Proto::MessageStatus::Readed;
    ASSERT_TRUE(file->UpdateMessages({mark}));
    row[11] = "4";
    EXPECT_EQ(raw.Rows(columns)[0], row);

    std::lock_guard lock(file->Mutex());
    ASSERT_EQ(file->GetMessages().size(), 1u);
    const auto& p = file->GetMessages()[0];
    EXPECT_EQ(p.status, Proto::MessageStatus::Readed);
    EXPECT_EQ(p.text, full.text);
    EXPECT_EQ(p.dt, 1500);
    EXPECT_EQ(p.call_duration, 12);
    EXPECT_EQ(p.url, full.url);
}

// What the record carries in url is stored in data_url and read back into url, by both
// writers; zeros and empty texts of UpdateMessages are NULL, those of AddMessage values.
TEST(StorageMessages, FieldsRoundTripThroughTheFile)
{
    StoreFile file;
    FillDirectory(*file);
    Proto::Message a = Msg("upd", 3000, kAnn, kAnn);
    a.url = "https://files.example/a";
    a.data = "inline data";
    a.preview = "preview";
    Proto::Message b = a;
    b.guid = "add";
    b.dt = 2999;
    ASSERT_TRUE(file->UpdateMessages({a}));
    ASSERT_TRUE(file->AddMessage(b));

    SqliteFile raw(file.path);
    EXPECT_EQ(raw.Scalar("select data_url from messages where guid = 'upd'"), a.url);
    EXPECT_EQ(raw.Scalar("select conference_tag from messages where guid = 'upd'"), SqliteFile::kNull);
    EXPECT_EQ(raw.Scalar("select call_duration from messages where guid = 'upd'"), SqliteFile::kNull);
    EXPECT_EQ(raw.Scalar("select conference_tag from messages where guid = 'add'"), "");
    EXPECT_EQ(raw.Scalar("select call_duration from messages where guid = 'add'"), "0");

    for (int pass = 0; pass < 2; ++pass)
    {
        file->LoadMessages(0, kAnn, "", 0);
        {
            std::lock_guard lock(file->Mutex());
            ASSERT_EQ(file->GetMessages().size(), 2u);
            for (const auto& m : file->GetMessages())
            {
                SCOPED_TRACE(m.guid);
                EXPECT_EQ(m.url, a.url);
                EXPECT_EQ(m.data, "");
                EXPECT_EQ(m.preview, "preview");
                EXPECT_EQ(m.text, "hello");
                EXPECT_EQ(m.author_id, kAnn);
                EXPECT_EQ(m.status, Proto::MessageStatus::Sended);
            }
        }
        file.Reopen();
    }
}

TEST(StorageMessages, UnreadCountsPerContactAndConference)
{
    using S = Proto::MessageStatus;
    using T = Proto::MessageType;
    struct Case
    {
        const char* name;
        Proto::Message message;
        bool add; // AddMessage instead of UpdateMessages
        uint32_t ann;
        uint32_t conf_a; // the "added_to_conference" notice already counts 1
    };
    const std::vector<Case> cases = {
        {"text of the contact", Msg("u1", 10, kAnn, kAnn), false, 1, 1},
        {"text of the contact addressed to the user", Msg("u12", 10, kAnn, kMe), false, 1, 1},
        {"any-author message of the contact to the user", Msg("u13", 10, kAnn, kMe, "", S::Sended, T::AnyAuthor),
         false, 1, 1},
        {"read text of the contact to the user", Msg("u14", 10, kAnn, kMe, "", S::Readed), false, 0, 1},
        {"own text", Msg("u2", 10, kMe, kAnn), false, 0, 1},
        {"own any-author message", Msg("u3", 10, kMe, kAnn, "", S::Sended, T::AnyAuthor), false, 1, 1},
        {"text already read", Msg("u4", 10, kAnn, kAnn, "", S::Readed), false, 0, 1},
        {"call notice of the contact", Msg("u5", 10, kAnn, kAnn, "", S::Created, T::CallNotice), false, 0, 1},
        {"added locally", Msg("u6", 10, kAnn, kAnn), true, 0, 1},
        {"conference notice without author", Msg("u7", 10, 0, 0, "conf-a", S::Created, T::ConferenceNotice), false,
         0, 2},
        {"own conference message", Msg("u8", 10, kMe, 0, "conf-a"), false, 0, 1},
        {"conference message of another", Msg("u9", 10, kBob, 0, "conf-a", S::Delivered), false, 0, 2},
        {"conference message read", Msg("u10", 10, kBob, 0, "conf-a", S::Readed), false, 0, 1},
        {"conference message added locally", Msg("u11", 10, kBob, 0, "conf-a"), true, 0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoreFile file;
        FillDirectory(*file);
        ASSERT_TRUE(c.add ? file->AddMessage(c.message) : file->UpdateMessages({c.message}));
        if (c.add)
        {
            file->UpdateUnreadedContacts();
            file->UpdateUnreadedConferences();
        }
        EXPECT_EQ(ContactUnread(*file, kAnn), c.ann);
        EXPECT_EQ(ConferenceUnread(*file, "conf-a"), c.conf_a);
        EXPECT_EQ(ContactUnread(*file, kBob), 0u);
        EXPECT_EQ(ConferenceUnread(*file, "conf-b"), 1u);
        file.Reopen();
        EXPECT_EQ(ContactUnread(*file, kAnn), c.ann);
        EXPECT_EQ(ConferenceUnread(*file, "conf-a"), c.conf_a);
    }
}

// One conversation with a contact holds what the user wrote to it and what it wrote to the
// user (which the server addresses to the user): the page, the count at load and the
// receiver's view of a fresh message agree on it, before and after reopening the file.
TEST(StorageMessages, AContactsMessagesToTheUserAreItsConversation)
{
    StoreFile file;
    FillDirectory(*file);
    ASSERT_TRUE(file->UpdateMessages({Msg("mine", 1000, kMe, kAnn), Msg("hers", 1001, kAnn, kMe),
                                      Msg("his", 1002, kBob, kMe), Msg("hers-later", 1003, kAnn, kMe)}));
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass == 0 ? "as written" : "after reopening");
        file->LoadMessages(0, kAnn, "", 20);
        EXPECT_EQ(PageGuids(*file), (std::vector<std::string>{"hers-later", "hers", "mine"}));
        EXPECT_EQ(ContactUnread(*file, kAnn), 2u);
        EXPECT_EQ(ContactUnread(*file, kBob), 1u);
        file.Reopen();
    }
    Proto::Message authorOnly = Msg("author-only", 1004, kAnn, kMe);
    authorOnly.sender_id = 0;
    EXPECT_EQ(file->ConversationOf(authorOnly), kAnn);
    EXPECT_EQ(file->ConversationOf(Msg("x", 1, kMe, kBob)), kBob);
    EXPECT_EQ(file->ConversationOf(Msg("y", 1, kBob, 0, "conf-a")), 0);
}

// Reading a message (status 4) takes it out of the counts; contacts with unread
// messages move to the top.
TEST(StorageMessages, ReadMarksLowerTheCounts)
{
    StoreFile file;
    FillDirectory(*file);
    ASSERT_TRUE(file->UpdateMessages({Msg("b1", 10, kBob, kBob), Msg("b2", 11, kBob, kBob)}));
    EXPECT_EQ(ContactUnread(*file, kBob), 2u);
    Proto::Message mark;
    mark.guid = "b1";
    mark.status = Proto::MessageStatus::Readed;
    ASSERT_TRUE(file->UpdateMessages({mark}));
    EXPECT_EQ(ContactUnread(*file, kBob), 1u);
    file.Reopen();
    EXPECT_EQ(ContactUnread(*file, kBob), 1u);
    std::lock_guard lock(file->Mutex());
    EXPECT_EQ(file->GetContacts().front().id, kBob);
}

TEST(StorageMessages, AddMessagePutsOnlyPageMessagesOnTopAndTellsOnlyThen)
{
    StoreFile file;
    FillDirectory(*file);
    ASSERT_TRUE(file->UpdateMessages({Msg("old", 1000, kAnn, kAnn)}));
    file->LoadMessages(0, kAnn, "", 20);
    Received received;
    received.Attach(*file);

    ASSERT_TRUE(file->AddMessage(Msg("mine", 900, kMe, kAnn, "", Proto::MessageStatus::Created)));
    EXPECT_EQ(PageGuids(*file), (std::vector<std::string>{"mine", "old"}));
    ASSERT_EQ(received.calls.size(), 1u);
    EXPECT_EQ(received.calls[0].first, Storage::MessageAction::Added);
    ASSERT_EQ(received.calls[0].second.size(), 1u);
    EXPECT_EQ(received.calls[0].second[0].guid, "mine");

    ASSERT_TRUE(file->AddMessage(Msg("to-bob", 901, kMe, kBob)));
    EXPECT_EQ(PageGuids(*file).size(), 2u);
    EXPECT_EQ(received.calls.size(), 1u);

    // A guid already stored is refused and logged: nothing shown, nobody told.
    tqtest::LogCapture errors("Error");
    EXPECT_FALSE(file->AddMessage(Msg("old", 1000, kMe, kAnn)));
    EXPECT_TRUE(errors.Contains("Storage :: AddMessage"));
    EXPECT_EQ(PageGuids(*file).size(), 2u);
    EXPECT_EQ(received.calls.size(), 1u);
}

TEST(StorageMessages, EmptyListStillTellsAndGuidlessMessagesAreDropped)
{
    StoreFile file;
    FillDirectory(*file);
    Received received;
    received.Attach(*file);
    ASSERT_TRUE(file->UpdateMessages({}));
    ASSERT_EQ(received.calls.size(), 1u);
    EXPECT_TRUE(received.calls[0].second.empty());

    tqtest::LogCapture errors("Error");
    ASSERT_TRUE(file->UpdateMessages({Msg("", 10, kAnn, kAnn), Msg("ok", 11, kAnn, kAnn)}));
    EXPECT_TRUE(errors.Contains("without guid"));
    ASSERT_EQ(received.calls.size(), 2u);
    ASSERT_EQ(received.calls[1].second.size(), 1u);
    EXPECT_EQ(received.calls[1].second[0].guid, "ok");
    SqliteFile raw(file.path);
    EXPECT_EQ(raw.Scalar("select count(*) from messages where guid = ''"), "0");
}

// A list whose write fails halfway is rolled back whole: no row, no page change, no
// receiver, one logged error.
TEST(StorageMessages, FailedWriteLeavesFileAndMemoryAsTheyWere)
{
    StoreFile file;
    FillDirectory(*file);
    ASSERT_TRUE(file->UpdateMessages({Msg("keep", 1000, kAnn, kAnn)}));
    file->LoadMessages(0, kAnn, "", 20);
    {
        SqliteFile raw(file.path);
        ASSERT_EQ(raw.Exec("create trigger refuse before insert on messages when new.guid = 'bad' "
                           "begin select raise(abort, 'disk trouble'); end"),
                  "");
    }
    const auto rows_before = SqliteFile(file.path).Scalar("select count(*) from messages");
    Received received;
    received.Attach(*file);
    tqtest::LogCapture errors("Error");

    EXPECT_FALSE(file->UpdateMessages({Msg("new-1", 1001, kAnn, kAnn), Msg("bad", 1002, kAnn, kAnn),
                                       Msg("new-2", 1003, kAnn, kAnn)}));
    EXPECT_TRUE(errors.Contains("Storage :: UpdateMessages :: cannot store the message"));
    EXPECT_TRUE(errors.Contains("disk trouble"));
    EXPECT_EQ(SqliteFile(file.path).Scalar("select count(*) from messages"), rows_before);
    EXPECT_EQ(PageGuids(*file), (std::vector<std::string>{"keep"}));
    EXPECT_TRUE(received.calls.empty());
    EXPECT_EQ(ContactUnread(*file, kAnn), 1u);
}

TEST(StorageMessages, UndeliveredAndLastDeliveredTime)
{
    StoreFile file;
    EXPECT_EQ(file->GetLastMessageDT(), 0);
    FillDirectory(*file);
    EXPECT_EQ(file->GetLastMessageDT(), 0); // the conference notices are not text
    ASSERT_TRUE(file->UpdateMessages({
        Msg("d1", 100, kMe, kAnn, "", Proto::MessageStatus::Delivered),
        Msg("d2", 300, kAnn, kAnn, "", Proto::MessageStatus::Readed),
        Msg("u1", 400, kMe, kAnn, "", Proto::MessageStatus::Created),
        Msg("u2", 500, kMe, 0, "conf-a", Proto::MessageStatus::Created),
        Msg("n1", 600, kMe, kAnn, "", Proto::MessageStatus::Created, Proto::MessageType::CallNotice),
    }));
    for (int pass = 0; pass < 2; ++pass)
    {
        EXPECT_EQ(file->GetLastMessageDT(), 300);
        auto undelivered = file->GetUndeliveredMessages();
        std::sort(undelivered.begin(), undelivered.end(),
                  [](const Proto::Message& a, const Proto::Message& b) { return a.dt < b.dt; });
        ASSERT_EQ(undelivered.size(), 2u);
        EXPECT_EQ(undelivered[0].guid, "u1");
        EXPECT_EQ(undelivered[0].subscriber_name, "Ann");
        EXPECT_EQ(undelivered[1].guid, "u2");
        EXPECT_EQ(undelivered[1].conference_name, "Alpha");
        file.Reopen();
        ASSERT_TRUE(file->SetMyClientId(kMe));
    }
}

TEST(StorageMessages, AbsentAuthorsAndUnfoldedGroups)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(kMe));
    ASSERT_TRUE(file->UpdateGroups({Proto::Group(1, 0, "top", "Top", -1, "", 0, -1, false),
                                    Proto::Group(2, 1, "sub", "Sub", -1, "", 0, -1, false),
                                    Proto::Group(3, 0, "other", "Other", -1, "", 0, -1, false)}));
    ASSERT_TRUE(file->UpdateContacts(
        tqtest::SortBy(1), false,
        {Proto::Member(kAnn, Proto::MemberState::Online, "ann", "Ann", "7", {Proto::Group(2, false)})}));
    ASSERT_TRUE(file->ChangeGroupRolled(1));
    ASSERT_TRUE(file->ChangeGroupRolled(2));
    ASSERT_TRUE(file->ChangeGroupRolled(3));

    const auto absent = file->GetAbsentContacts(
        {Msg("a", 1, kMe, kAnn), Msg("b", 2, kAnn, kAnn), Msg("c", 3, 0, 0, "conf-a"), Msg("d", 4, 99, 99),
         Msg("e", 5, 99, 99)});
    EXPECT_EQ(absent, (std::vector<int64_t>{kMe, 99, 99}));
    EXPECT_FALSE(file->IsGroupRolled(2));
    EXPECT_FALSE(file->IsGroupRolled(1));
    EXPECT_TRUE(file->IsGroupRolled(3));
    // Only in memory: the folded rows stay in the file, and the user can fold again.
    EXPECT_EQ(SqliteFile(file.path).Scalar("select count(*) from group_rolled"), "3");
    ASSERT_TRUE(file->ChangeGroupRolled(2));
    EXPECT_TRUE(file->IsGroupRolled(2));
    EXPECT_EQ(SqliteFile(file.path).Scalar("select count(*) from group_rolled"), "3");
}
