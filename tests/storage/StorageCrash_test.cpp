// A process killed with SIGKILL in the middle of a large message update leaves a file
// that opens, passes SQLite's integrity check and holds every update that committed,
// each whole or not at all.
#include "storage/Storage.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/StoreFile.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdint>

using tqtest::SqliteFile;

namespace
{

constexpr int kRuns = 20;
constexpr int kBatch = 10000;
// The first update of each child is small: it gives every run a committed update to
// find again without paying for a large one.
constexpr int kFirstBatch = 200;

size_t BatchSize(int32_t batch)
{
    return batch == 0 ? kFirstBatch : kBatch;
}

std::vector<Proto::Message> Batch(int32_t batch)
{
    std::vector<Proto::Message> list;
    list.reserve(BatchSize(batch));
    for (size_t i = 0; i < BatchSize(batch); ++i)
    {
        Proto::Message m;
        m.guid = "b" + std::to_string(batch) + "-" + std::to_string(i);
        m.dt = 1000000 + batch * kBatch + static_cast<int64_t>(i);
        m.type = Proto::MessageType::Text;
        m.author_id = 2 + i % 5;
        m.sender_id = m.author_id;
        m.subscriber_id = 2 + i % 5;
        m.status = Proto::MessageStatus::Delivered;
        m.text = R"({"type":"simple","message":"message text of a usual length"})";
        list.push_back(std::move(m));
    }
    return list;
}

// The child: stores batch after batch, and reports on the pipe when it starts one and,
// as a negative number, when one committed (receivers run after the commit).
[[noreturn]] void WriteUntilKilled(const std::string& path, int report)
{
    Storage::Storage store;
    store.Connect(path);
    store.SetMyClientId(1);
    int32_t batch = 0;
    auto tell = [&](int32_t value) {
        if (write(report, &value, sizeof value) != sizeof value)
            _exit(3);
    };
    store.SubscribeMessagesReceiver(
        [&](Storage::MessageAction, const std::vector<Proto::Message>&) { tell(-1 - batch); });
    for (batch = 0; batch < 1000; ++batch)
    {
        auto list = Batch(batch);
        tell(batch);
        if (!store.UpdateMessages(list))
            _exit(2);
    }
    _exit(0);
}

bool ReadReport(int fd, int32_t& value)
{
    return read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// Size of the update's rollback journal; -1 while there is none (no transaction writing).
long long JournalSize(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path + "-journal", ec);
    return ec ? -1 : static_cast<long long>(size);
}

// Whether a report is waiting on the pipe, looking for at most 1 ms.
bool ReportWaiting(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 1) > 0;
}

} // namespace

TEST(StorageCrash, KilledInTheMiddleOfAnUpdateKeepsEveryCommittedOne)
{
    int interrupted = 0;
    int unreported = 0;
    long long full_journal = 0;
    for (int run = 0; run < kRuns; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        tqtest::TempDir dir;
        const std::string path = dir.file("account/local.db");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(fds[0]);
            WriteUntilKilled(path, fds[1]);
        }
        close(fds[1]);

        // Kill points are states of the file, not moments: each run kills the child once the
        // large update's journal has grown to a different share of its full size, which the
        // first run learns by watching one whole large update.
        int32_t report = 0;
        ASSERT_TRUE(ReadReport(fds[0], report) && report == 0);
        ASSERT_TRUE(ReadReport(fds[0], report) && report == -1);
        ASSERT_TRUE(ReadReport(fds[0], report) && report == 1);
        std::vector<int32_t> committed = {0};
        if (run == 0)
        {
            while (true)
            {
                full_journal = std::max(full_journal, JournalSize(path));
                if (ReportWaiting(fds[0]))
                    break;
            }
            ASSERT_TRUE(ReadReport(fds[0], report) && report == -2);
            ASSERT_TRUE(ReadReport(fds[0], report) && report == 2);
            committed.push_back(1);
            ASSERT_GT(full_journal, 0) << "no journal seen during a whole update";
        }
        int32_t last_started = report;
        const long long kill_at = std::max<long long>(1, full_journal * run / kRuns);
        int status = 0;
        bool ended = false; // the writer ended on its own: it must not (checked below)
        while (!ended && JournalSize(path) < kill_at)
        {
            ended = waitpid(child, &status, WNOHANG) == child;
            // A small share may be passed between two looks; the next update gets its turn.
            if (ReportWaiting(fds[0]) && ReadReport(fds[0], report))
            {
                if (report < 0)
                    committed.push_back(-1 - report);
                else
                    last_started = report;
            }
        }
        if (!ended)
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        while (ReadReport(fds[0], report))
        {
            if (report < 0)
                committed.push_back(-1 - report);
            else
                last_started = report;
        }
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
        // The update started last may have committed just before the kill without being
        // reported yet.
        const bool in_flight = last_started != committed.back();
        interrupted += std::filesystem::exists(path + "-journal") ? 1 : 0;

        // The store opens the file (rolling back the interrupted update) and reads it.
        size_t loaded = 0;
        {
            Storage::Storage store;
            store.Connect(path);
            loaded = store.LoadMessages(0, 2, "", 0);
        }
        SqliteFile raw(path);
        EXPECT_EQ(raw.Scalar("pragma integrity_check"), "ok");
        size_t whole = 0;
        for (int32_t b : committed)
        {
            EXPECT_EQ(raw.Scalar("select count(*) from messages where guid like 'b" + std::to_string(b) + "-%'"),
                      std::to_string(BatchSize(b)));
            whole += BatchSize(b);
        }
        // Nothing but whole updates: the one in flight is all there or not at all.
        const auto in_file = std::stoul(raw.Scalar("select count(*) from messages"));
        EXPECT_TRUE(in_file == whole || (in_flight && in_file == whole + BatchSize(last_started))) << in_file;
        unreported += in_file != whole ? 1 : 0;
        EXPECT_EQ(loaded, in_file / 5);
    }
    // Most kills land inside the update's transaction (its journal was left behind).
    EXPECT_GE(interrupted, kRuns / 4) << "kills inside a transaction";
    std::printf("%d of %d kills inside a transaction, %d after an unreported commit\n", interrupted, kRuns, unreported);
}
