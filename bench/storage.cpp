// The store's two bulk writers against the plain SQLite work they wrap: UpdateContacts
// with 10 000 contacts and UpdateMessages with 10 000 messages, each beside a bare loop
// of prepared INSERTs in one transaction writing the same rows into the same tables of
// a fresh file, in the same run. While the store writes, a reader thread keeps taking
// the store's lock, as the UI does, and the longest it had to wait (the longest hold of
// the lock) is printed. Files go to $TQ_BENCH_DIR, else /dev/shm, else /tmp.

#include "app/Logger.h"
#include "bench/LockProbe.h"
#include "storage/DBSchema.h"
#include "storage/Storage.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{

using tqbench::LockProbe;
using Clock = std::chrono::steady_clock;
constexpr int kRows = 10000;
constexpr int kGroups = 20;

// A set variable is taken as it is, without a check that the directory exists; only the /dev/shm
// choice is tested.
std::string BenchDir()
{
    if (const char* dir = std::getenv("TQ_BENCH_DIR"))
        return dir;
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

// A fresh account file for each run, removed afterwards.
struct FreshFile
{
    std::string folder;
    std::string path;
    FreshFile()
    {
        static int n = 0;
        // The process id keeps parallel runs apart and the counter keeps the runs of one process
        // apart, as in tqbench-4242-0, then tqbench-4242-1. Only the name is chosen here; the
        // folder is not created, and whatever an earlier process with the same id left there is
        // removed.
        folder = BenchDir() + "/tqbench-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        std::filesystem::remove_all(folder);
        path = folder + "/local.db";
    }
    // The benchmarks declare the file before the store and the probe, so it is destroyed last,
    // when nothing in the run has the database open any more.
    ~FreshFile() { std::filesystem::remove_all(folder); }
};

// Ids run from 1 to kGroups, the same range Contacts() draws its memberships from; change both
// together.
std::vector<Proto::Group> Groups()
{
    std::vector<Proto::Group> groups;
    for (int g = 1; g <= kGroups; ++g)
        groups.emplace_back(g, 0, "tag" + std::to_string(g), "Group " + std::to_string(g), -1, "", 0, -1, false);
    return groups;
}

// Built on the first call and then handed out by reference, so the store and the bare loop write
// identical rows.
const std::vector<Proto::Member>& Contacts()
{
    static const std::vector<Proto::Member> contacts = [] {
        std::vector<Proto::Member> list;
        // 7919 shares no factor with kRows, so every name number comes up exactly once but out of
        // order: 0, 7919, 5838 and so on. Groups go round 1 to 20, which gives each 500 contacts.
        // The products are signed int: the largest, 9999 * 104729, is about 1.05 billion and fits,
        // but kRows much above 20 500 would overflow it.
        for (int i = 0; i < kRows; ++i)
            list.emplace_back(1000 + i, Proto::MemberState::Online, "login" + std::to_string(i),
                              "Contact Name " + std::to_string((i * 7919) % kRows),
                              std::to_string(100000 + (i * 104729) % 900000),
                              std::vector<Proto::Group>{Proto::Group(1 + i % kGroups, false)});
        return list;
    }();
    return contacts;
}

const std::vector<Proto::Message>& Messages()
{
    static const std::vector<Proto::Message> messages = [] {
        std::vector<Proto::Message> list;
        for (int i = 0; i < kRows; ++i)
        {
            char guid[40];
            // The unsigned product wraps modulo 2^32, which scatters the leading digits: i = 1
            // gives 9e3779b1, i = 2 gives 3c6ef362. Guids therefore do not arrive in sorted order,
            // and the last twelve digits, i itself, keep them unique. The text is 36 characters
            // and a terminator, within the 40 bytes.
            std::snprintf(guid, sizeof guid, "%08x-0000-4000-8000-%012d", i * 2654435761u, i);
            // Times are one second apart, and the ids cycle through 1000 to 1049, so each id has
            // 200 messages.
            list.emplace_back(guid, 1700000000 + i, Proto::MessageType::Text, 1000 + i % 50, "", 1000 + i % 50, "",
                              1000 + i % 50, "", "", "", Proto::MessageStatus::Delivered,
                              R"({"type":"simple","message":"a chat line of an ordinary length"})", 0,
                              Proto::CallResult::Undefined, "", "", "");
        }
        return list;
    }();
    return messages;
}

// Totals for one name over its runs: time and count add up, while the hold keeps the largest value
// seen. For the bare loops the hold stays 0, as they have no probe.
struct Figures
{
    double seconds = 0;
    int runs = 0;
    double longest_hold_ms = 0;
};
std::map<std::string, Figures> g_figures;

// Call once per iteration: the benchmarks use manual time, so the library knows only the time
// passed here. The same value goes into the totals main prints, under a name that must match the
// one main looks up.
void Note(benchmark::State& state, const std::string& name, double seconds, double hold_ms = 0)
{
    state.SetIterationTime(seconds);
    auto& f = g_figures[name];
    f.seconds += seconds;
    ++f.runs;
    f.longest_hold_ms = std::max(f.longest_hold_ms, hold_ms);
}

// A file with the store's layout (and, for contacts, its groups), no store attached.
void Prepare(const std::string& path, bool groups)
{
    // The store is local, so it is gone before the caller opens the file again. The bare loops
    // depend on this step for their tables, since they create none.
    Storage::Storage store;
    store.Connect(path);
    store.SetMyClientId(1);
    if (groups)
        store.ReplaceGroups(Groups());
}

// The result of opening is not looked at here; a failure shows in the callers when their steps do
// not return SQLITE_DONE. Apart from the busy timeout no setting is changed. The caller closes the
// handle.
sqlite3* Open(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_busy_timeout(db, 500);
    return db;
}

void BM_UpdateContacts(benchmark::State& state)
{
    for (auto _ : state)
    {
        FreshFile file;
        Prepare(file.path, true);
        Storage::Storage store;
        store.Connect(file.path);
        store.SubscribeContactsReceiver([](const std::vector<Proto::Member>& list) { benchmark::DoNotOptimize(list); });
        // Started before the clock, so the reader is already contending for the lock when the
        // write begins. It uses the store's own mutex and is declared after the store, so it is
        // destroyed first.
        LockProbe probe(store.Mutex());
        const auto start = Clock::now();
        const bool ok = store.UpdateContacts(static_cast<Proto::CONTACT_LIST::SortType>(1), true, Contacts());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Stopped after the time is taken, so that ending the reader does not count as writing.
        const double hold = probe.Stop();
        if (!ok)
            state.SkipWithError("UpdateContacts failed");
        Note(state, "UpdateContacts", seconds, hold);
    }
}

// The time covers opening, preparing, inserting, committing and closing; laying out the file comes
// before it.
void BM_BareContactsInsert(benchmark::State& state)
{
    for (auto _ : state)
    {
        FreshFile file;
        Prepare(file.path, true);
        const auto start = Clock::now();
        sqlite3* db = Open(file.path);
        // Without the explicit transaction each INSERT would commit on its own, and the loop would
        // measure commits instead of row writes.
        sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_stmt* user = nullptr;
        sqlite3_stmt* membership = nullptr;
        sqlite3_prepare_v3(db, "insert into users (id,login,name,number,state,deleted) values (?,?,?,?,?,?)", -1, 0,
                           &user, nullptr);
        sqlite3_prepare_v3(db, "insert into client_groups (client_id, group_id) values (?, ?)", -1, 0, &membership,
                           nullptr);
        bool ok = true;
        for (const auto& m : Contacts())
        {
            sqlite3_bind_int64(user, 1, m.id);
            sqlite3_bind_text(user, 2, m.login.data(), static_cast<int>(m.login.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(user, 3, m.name.data(), static_cast<int>(m.name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(user, 4, m.number.data(), static_cast<int>(m.number.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(user, 5, static_cast<int>(m.state));
            sqlite3_bind_null(user, 6);
            // After the first failure the && skips every later step, and the COMMIT below too, so
            // closing the connection rolls the rows back.
            ok = ok && sqlite3_step(user) == SQLITE_DONE;
            // A stepped statement must be reset before it can be bound again; the next contact
            // reuses it.
            sqlite3_reset(user);
            // Each contact has one group, so the loop makes 20 000 inserts for 10 000 contacts.
            for (const auto& g : m.groups)
            {
                sqlite3_bind_int64(membership, 1, m.id);
                sqlite3_bind_int64(membership, 2, g.id);
                ok = ok && sqlite3_step(membership) == SQLITE_DONE;
                sqlite3_reset(membership);
            }
        }
        // Statements go before the connection: sqlite3_close refuses to close while any is left
        // unfinalized.
        sqlite3_finalize(user);
        sqlite3_finalize(membership);
        ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok)
            state.SkipWithError("bare insert failed");
        Note(state, "bare contacts INSERT", seconds);
    }
}

void BM_UpdateMessages(benchmark::State& state)
{
    for (auto _ : state)
    {
        FreshFile file;
        // No groups are written, as the message rows name none.
        Prepare(file.path, false);
        Storage::Storage store;
        store.Connect(file.path);
        store.SubscribeMessagesReceiver(
            [](Storage::MessageAction, const std::vector<Proto::Message>& list) { benchmark::DoNotOptimize(list); });
        LockProbe probe(store.Mutex());
        const auto start = Clock::now();
        const bool ok = store.UpdateMessages(Messages());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double hold = probe.Stop();
        if (!ok)
            state.SkipWithError("UpdateMessages failed");
        Note(state, "UpdateMessages", seconds, hold);
    }
}

void BM_BareMessagesInsert(benchmark::State& state)
{
    for (auto _ : state)
    {
        FreshFile file;
        Prepare(file.path, false);
        const auto start = Clock::now();
        sqlite3* db = Open(file.path);
        sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // Only these eight columns are given; any others in the table take their defaults.
        sqlite3_prepare_v3(db,
                           "insert into messages (guid,dt,type,author_id,sender_id,subscriber_id,text_value,status) "
                           "values (?,?,?,?,?,?,?,?)",
                           -1, 0, &insert, nullptr);
        bool ok = true;
        for (const auto& m : Messages())
        {
            sqlite3_bind_text(insert, 1, m.guid.data(), static_cast<int>(m.guid.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, m.dt);
            sqlite3_bind_int(insert, 3, static_cast<int>(m.type));
            sqlite3_bind_int64(insert, 4, m.author_id);
            sqlite3_bind_int64(insert, 5, m.sender_id);
            sqlite3_bind_int64(insert, 6, m.subscriber_id);
            sqlite3_bind_text(insert, 7, m.text.data(), static_cast<int>(m.text.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 8, static_cast<int>(m.status));
            ok = ok && sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // Reached with ok false, this does not commit, and the open transaction ends with the
        // close.
        ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok)
            state.SkipWithError("bare insert failed");
        Note(state, "bare messages INSERT", seconds);
    }
}

// Manual time leaves the making and removal of files out of the results. The fixed count gives ten
// fresh files per benchmark, and each bare loop is registered just before the store call it is
// compared with.
BENCHMARK(BM_BareContactsInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UpdateContacts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareMessagesInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_UpdateMessages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Mean in milliseconds: 0.5 s over 10 runs gives 50. A name with no runs gives 0, so check that it
// is present before dividing by the result.
double Mean(const std::string& name)
{
    const auto& f = g_figures[name];
    return f.runs ? f.seconds / f.runs * 1000 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nFiles in %s, %d rows each, mean of the runs:\n", BenchDir().c_str(), kRows);
    // The first pair spells out its type because the list's element type is deduced from it; the
    // bare braces of the second give none.
    for (const auto& [ours, bare] : {std::pair<std::string, std::string>{"UpdateContacts", "bare contacts INSERT"},
                                     {"UpdateMessages", "bare messages INSERT"}})
    {
        // A benchmark filter can leave out either half of a pair, and then there is no ratio to
        // print.
        if (!g_figures.count(ours) || !g_figures.count(bare))
            continue;
        // A ratio above 1 means the store is slower: 60 ms against 40 ms prints 1.50.
        std::printf("  %-15s %8.1f ms   %-21s %8.1f ms   ours / bare %.2f   longest hold of the store lock %.1f ms\n",
                    ours.c_str(), Mean(ours), bare.c_str(), Mean(bare), Mean(ours) / Mean(bare),
                    g_figures[ours].longest_hold_ms);
    }
    return 0;
}
