// A writer thread (the signalling thread's role) and a reader thread (the UI's role)
// working on one store at once: the reader walks the lists under the store's lock while
// the writer changes them, in memory and in the file. Meant to run clean under TSan.
#include "storage/Storage.h"
#include "tests/support/StoreFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using tqtest::StoreFile;

namespace
{

constexpr int kRounds = 10000;
// One round in this many writes to the file; the others change the lists in memory
// (sorting, unfolding), so that both kinds of change meet the reader often.
constexpr int kFileWriteEvery = 20;

std::vector<Proto::Group> Groups(int generation)
{
    std::vector<Proto::Group> groups;
    for (int i = 1; i <= 10; ++i)
        groups.emplace_back(i, i <= 3 ? 0 : (i % 3) + 1, "g" + std::to_string(i),
                            "Group " + std::to_string((i * 7 + generation) % 10), -1, "", 0, -1, false);
    return groups;
}

Proto::Member RoundContact(int64_t id, int round)
{
    return Proto::Member(id, static_cast<Proto::MemberState>(1 + round % 3), "login", "Name " + std::to_string(round % 97),
                         std::to_string(round), {Proto::Group(1 + id % 10, false)});
}

Proto::Conference Conference(int64_t id, int round)
{
    return Proto::Conference(id, "tag" + std::to_string(id), "Conf " + std::to_string(round % 13), "", "", 1,
                             Proto::ConferenceType::Symmetric, 0, 0,
                             {Proto::Member(id, Proto::MemberState::Online, "", "", "", {}, 1)}, false, false, false,
                             true);
}

Proto::Message Message(int round)
{
    Proto::Message m;
    m.guid = "m" + std::to_string(round);
    m.dt = 1000 + round;
    m.type = Proto::MessageType::Text;
    m.author_id = 100 + round % 50;
    m.sender_id = m.author_id;
    m.subscriber_id = 100 + round % 3;
    m.status = Proto::MessageStatus::Delivered;
    m.text = "text";
    return m;
}

} // namespace

TEST(StorageThreads, WriterAndReaderShareTheStore)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(1));
    ASSERT_TRUE(file->ReplaceGroups(Groups(0)));
    std::vector<Proto::Member> contacts;
    for (int i = 0; i < 50; ++i)
        contacts.push_back(RoundContact(100 + i, i));
    ASSERT_TRUE(file->UpdateContacts(tqtest::SortBy(1), true, contacts));
    std::vector<Proto::Conference> conferences;
    for (int i = 0; i < 5; ++i)
        conferences.push_back(Conference(500 + i, i));
    ASSERT_TRUE(file->UpdateConferences(conferences));

    // Receivers copy what they need, as the client's do.
    std::vector<Proto::Member> copied;
    file->SubscribeContactsReceiver([&](const std::vector<Proto::Member>& list) { copied = list; });
    std::atomic<int> told{0};
    file->SubscribeMessagesReceiver([&](Storage::MessageAction, const std::vector<Proto::Message>&) { ++told; });

    std::atomic<bool> failed{false};
    std::thread writer([&] {
        for (int round = 0; round < kRounds; ++round)
        {
            bool ok = true;
            if (round % kFileWriteEvery == 0)
            {
                switch ((round / kFileWriteEvery) % 6)
                {
                case 0:
                    ok = file->ChangeContactState(100 + round % 50, static_cast<Proto::MemberState>(1 + round % 3));
                    break;
                case 1:
                    ok = file->UpdateMessages({Message(round)});
                    break;
                case 2:
                    ok = file->UpdateContacts(tqtest::SortBy(1 + round % 2), true, {RoundContact(100 + round % 60, round)});
                    break;
                case 3:
                    ok = file->UpdateConferences({Conference(500 + round % 7, round)});
                    break;
                case 4:
                    ok = file->ChangeGroupRolled(1 + round % 10);
                    break;
                case 5:
                    ok = file->ReplaceGroups(Groups(round));
                    break;
                }
            }
            else
            {
                switch (round % 4)
                {
                case 0:
                    file->SortContacts();
                    break;
                case 1:
                    file->SortConferences();
                    break;
                case 2:
                    file->GetAbsentContacts({Message(round)});
                    break;
                case 3:
                    file->LoadMessages(0, 100 + round % 3, "", 20);
                    break;
                }
            }
            if (!ok)
            {
                ADD_FAILURE() << "round " << round;
                failed = true;
            }
        }
    });
    std::thread reader([&] {
        size_t checksum = 0;
        for (int round = 0; round < kRounds; ++round)
        {
            std::lock_guard lock(file->Mutex());
            for (const auto& c : file->GetContacts())
                checksum += c.name.size() + c.groups.size() + c.unreaded_count;
            for (const auto& g : file->GetGroups())
                checksum += g.name.size() + (file->IsGroupRolled(g.id) ? 1 : 0);
            for (const auto& c : file->GetConferences())
                checksum += c.members.size() + c.unreaded_count + c.tag.size();
            for (const auto& m : file->GetMessages())
                checksum += m.text.size();
            checksum += file->GetConference("tag500").members.size();
            checksum += file->GetShowNumbers() ? 1 : 0;
        }
        EXPECT_GT(checksum, 0u);
    });
    writer.join();
    reader.join();
    EXPECT_FALSE(failed);
    EXPECT_GT(told.load(), 0);
    EXPECT_FALSE(copied.empty());
}

// A directory's new list is built outside the store's lock while other writers change the
// list and readers walk it: readers see each contact whole, as one list or the other has it,
// and the writers, whichever order they meet in, leave the list as the file holds it.
namespace
{

constexpr int64_t kVariantFirstId = 2000;
constexpr int kVariantContacts = 600;

// Every stored text of a record names its variant, so a record mixed from two lists shows.
Proto::Member VariantContact(int64_t id, char variant)
{
    const std::string tag(1, variant);
    return Proto::Member(id, Proto::MemberState::Online, "login-" + tag + std::to_string(id),
                         tag + " name " + std::to_string(kVariantFirstId + kVariantContacts - id),
                         (variant == 'A' ? "1" : "2") + std::to_string(id), {Proto::Group(1 + id % 10, false)});
}

std::vector<Proto::Member> VariantList(char variant, int64_t from, int64_t to)
{
    std::vector<Proto::Member> list;
    for (int64_t id = from; id < to; ++id)
        list.push_back(VariantContact(id, variant));
    return list;
}

// The variant a contact's texts name, or 0 when they disagree.
char VariantOf(const Proto::Member& c)
{
    if (c.login.size() < 7 || c.name.empty() || c.number.empty())
        return 0;
    const char variant = c.name[0];
    const char number = variant == 'A' ? '1' : '2';
    return c.login[6] == variant && c.number[0] == number ? variant : 0;
}

} // namespace

TEST(StorageThreads, ReadersSeeEachContactWholeWhileListsAreBuilt)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(1));
    ASSERT_TRUE(file->ReplaceGroups(Groups(0)));
    constexpr int64_t kEnd = kVariantFirstId + kVariantContacts;
    ASSERT_TRUE(file->UpdateContacts(tqtest::SortBy(1), true, VariantList('A', kVariantFirstId, kEnd)));

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; round < 40; ++round)
        {
            const char variant = round % 2 ? 'A' : 'B';
            // A whole list, then a slice of the other variant in the middle of it.
            EXPECT_TRUE(file->UpdateContacts(tqtest::SortBy(1), true, VariantList(variant, kVariantFirstId, kEnd)));
            EXPECT_TRUE(file->UpdateContacts(tqtest::SortBy(1), true,
                                             VariantList(variant == 'A' ? 'B' : 'A', kVariantFirstId + 200,
                                                         kVariantFirstId + 260)));
            EXPECT_TRUE(file->ChangeContactState(kVariantFirstId + round, Proto::MemberState::Offline));
        }
        done = true;
    });
    int walks = 0;
    std::string torn;
    while (!done && torn.empty())
    {
        std::lock_guard lock(file->Mutex());
        const auto& list = file->GetContacts();
        if (list.size() != static_cast<size_t>(kVariantContacts))
            torn = "a list of " + std::to_string(list.size());
        for (const auto& c : list)
            if (VariantOf(c) == 0)
            {
                torn = c.login + " / " + c.name + " / " + c.number;
                break;
            }
        ++walks;
    }
    writer.join();
    EXPECT_EQ(torn, "");
    EXPECT_GT(walks, 0);
}

TEST(StorageThreads, ContactWritersOnTwoThreadsLeaveTheListAsTheFileHoldsIt)
{
    StoreFile file;
    ASSERT_TRUE(file->SetMyClientId(1));
    ASSERT_TRUE(file->ReplaceGroups(Groups(0)));
    constexpr int64_t kEnd = kVariantFirstId + kVariantContacts;
    ASSERT_TRUE(file->UpdateContacts(tqtest::SortBy(1), true, VariantList('A', kVariantFirstId, kEnd)));

    // The directory's lists name only the first half; each change of the other writers lands
    // on a contact of the second half of its own, so a change a list's merge loses is never
    // made good by a later one and shows at the end.
    constexpr int64_t kListed = kVariantFirstId + kVariantContacts / 2;
    std::thread lists([&] {
        for (int round = 0; round < 30; ++round)
        {
            const char variant = round % 2 ? 'A' : 'B';
            const int64_t from = kVariantFirstId + (round * 37) % (kVariantContacts / 2 - 50);
            std::vector<Proto::Member> list =
                round % 5 == 0 ? VariantList(variant, kVariantFirstId, kListed) : VariantList(variant, from, from + 50);
            if (round % 3 == 0)
                list.emplace_back(from + 1 + round, true);
            EXPECT_TRUE(file->UpdateContacts(tqtest::SortBy(1), true, list));
        }
    });
    // The other writers of the list: presence, unread messages, a contact deleted, a re-sort.
    std::thread others([&] {
        for (int round = 0; round < kVariantContacts / 2; ++round)
        {
            const int64_t id = kListed + round;
            switch (round % 4)
            {
            case 0:
            case 2: EXPECT_TRUE(file->ChangeContactState(id, Proto::MemberState::Offline)); break;
            case 1:
            {
                Proto::Message m = Message(round);
                m.author_id = id;
                m.sender_id = id;
                m.subscriber_id = id;
                EXPECT_TRUE(file->UpdateMessages({m}));
                break;
            }
            case 3:
                if (round % 8 == 3)
                {
                    EXPECT_TRUE(file->DeleteContact(id));
                }
                else
                    file->SortContacts();
                break;
            }
        }
    });
    lists.join();
    others.join();

    const std::vector<std::string> memory = tqtest::StoredContacts(*file, true);
    file.Reopen();
    EXPECT_EQ(memory, tqtest::StoredContacts(*file, true));
}
