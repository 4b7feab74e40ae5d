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
