// A contact_list of 10 000 members through the session controller: from the moment the
// test conferencing server sends the text over loopback to the moment the store's
// contacts receiver has run (WebSocket reception, the command's parse, UpdateContacts and
// its receivers on the signalling I/O thread). Beside it, in the same run, the bare work:
// the same text parsed with nlohmann json and its members written with prepared INSERTs
// in one transaction into a fresh file of the store's layout. While the controller
// writes, a probe thread keeps taking the store's lock as the UI does and the longest
// wait (the longest hold on the I/O thread) is printed. Files go to $TQ_BENCH_DIR, else
// /dev/shm, else /tmp.

#include "app/Logger.h"
#include "bench/LockProbe.h"
#include "controller/Controller.h"
#include "proto/CmdContactList.h"
#include "storage/Storage.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/EventQueue.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
// The test data leans on this size. With 10 000 members, i * 7919 % kMembers gives each member a
// different name, since 7919 shares no factor with 10 000. The product i * 104729 stays within int
// here but would overflow once i passes about 20 500.
constexpr int kMembers = 10000;
constexpr int kGroups = 20;

std::string BenchDir()
{
    // A directory set in the environment is taken as it stands, with no check that it exists.
    if (const char* dir = std::getenv("TQ_BENCH_DIR"))
        return dir;
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
}

// Owns a path for the lifetime of the object: whatever lies under it is removed when the object
// goes. The constructor clears the path but does not create it, so the directory has to come from
// whoever opens a file there.
struct FreshFolder
{
    std::string folder;
    FreshFolder()
    {
        // The counter separates folders within one process and the pid separates processes.
        // Leftovers of an earlier process that had the same pid are removed below.
        static int n = 0;
        folder = BenchDir() + "/tqbench-ctl-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        std::filesystem::remove_all(folder);
    }
    ~FreshFolder() { std::filesystem::remove_all(folder); }
    std::string File(const std::string& name) const { return folder + "/" + name; }
};

// Used for both the server and the bare run's layout, so the two sides hold the same groups. The
// ids 1 to 20 match the members' 1 + i % kGroups: i = 19 gives group 20, i = 20 gives group 1
// again.
std::vector<Proto::Group> Groups()
{
    std::vector<Proto::Group> groups;
    for (int g = 1; g <= kGroups; ++g)
        groups.emplace_back(g, 0, "tag" + std::to_string(g), "Group " + std::to_string(g), -1, "", 0, -1, false);
    return groups;
}

// The signed-in client and the server with its 10 000 contacts, made once.
struct Session
{
    Session()
    {
        tqtest::TestAccount me("bench", "bench-pass", 1, "Bench User");
        for (int i = 0; i < kMembers; ++i)
        {
            const int64_t id = 1000 + i;
            me.contacts.push_back(id);
            // Names run out of step with ids, so ordering by name is real work: i = 1 gets
            // "Contact Name 7919", i = 2 gets "Contact Name 5838".
            server.AddDirectoryMember(Proto::Member(id, Proto::MemberState::Online, "login" + std::to_string(i),
                                                    "Contact Name " + std::to_string((i * 7919) % kMembers),
                                                    std::to_string(100000 + (i * 104729) % 900000),
                                                    {Proto::Group(1 + i % kGroups, false)}));
        }
        server.AddAccount(me);
        server.SetGroups(Groups());
        server.SetContactListOrder(Proto::CONTACT_LIST::SortType::ByName, true);

        store.Connect(folder.File("account/local.db"));
        store.SetMyClientId(1);
        // Subscribed before the connection starts, so no list can arrive unheard. It runs on
        // another thread than the benchmark's, hence the mutex around the time and the flag.
        store.SubscribeContactsReceiver([this](const std::vector<Proto::Member>& list) {
            benchmark::DoNotOptimize(list.data());
            {
                std::lock_guard<std::mutex> lock(mutex);
                heardAt = Clock::now();
                heard = true;
            }
            // Notified after the lock is released, so the woken thread does not block on it
            // straight away.
            changed.notify_all();
        });
        controller.SetStorage(&store);
        controller.SetEventHandler(events.Handler());
        controller.SetCredentials(me.login, me.password);
        controller.Connect(server.Address(), false, Proto::CONNECT_REQUEST::ClientType::Default, {});
        // Without a logon the constructor returns early with ok false, and the benchmark checks
        // that flag before it calls Once.
        ok = events.WaitFor(Controller::Event::LogonSuccess).has_value();
        if (!ok)
            return;
        conn = server.SessionOf(me.id).value_or(0);
        controller.UpdateGroupList();
        // Waits until the server has sent the group list, which shows the request was answered
        // before contact lists are asked for. It does not show that the store has written it.
        ok = server.WaitForSent(conn, Proto::CommandType::GroupList);
    }
    // The logout runs while the members still exist. The mutex and the condition variable are
    // declared last and so are destroyed first, and the receiver uses both.
    ~Session() { controller.Logout(); }

    // One contact_list: our time from its sending to the receiver, the longest lock hold,
    // and the text itself for the reference.
    bool Once(double& seconds, double& holdMs, std::string& text)
    {
        // The list is emptied so that each run writes all the members again. This comes before the
        // flag is reset, so a notification caused by the clearing is not taken for the answer, and
        // before the probe starts, so the clearing is not counted as a hold.
        store.ClearContacts();
        {
            std::lock_guard<std::mutex> lock(mutex);
            heard = false;
        }
        // The number of lists sent so far is also the index of the next one: after three earlier
        // lists, the record wanted below is the one met when seen is 3.
        const size_t before = server.Sent(conn, Proto::CommandType::ContactList).size();
        tqbench::LockProbe probe(store.Mutex());
        controller.UpdateContactList();
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a list that arrives before the wait begins. On a timeout the
        // outputs are left untouched. On success the lock stays held to the end of the method,
        // which guards the read of heardAt.
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return heard; }))
            return false;
        holdMs = probe.Stop();
        Clock::time_point sentAt{};
        size_t seen = 0;
        for (const auto& record : server.Traffic(conn))
        {
            // Only the server's own contact lists count, so the client's requests and other
            // commands do not shift the index.
            if (record.fromClient || Proto::GetCommandType(record.data) != Proto::CommandType::ContactList)
                continue;
            if (seen++ == before)
            {
                sentAt = record.at;
                text = record.data;
            }
        }
        seconds = std::chrono::duration<double>(heardAt - sentAt).count();
        // False when the new list was not found in the traffic; seconds is then meaningless, as
        // sentAt was never set.
        return seen > before;
    }

    // Declared first and so removed last, after the store that keeps its database there is gone.
    FreshFolder folder;
    tqtest::ConferenceTestServer server{[] {
        tqtest::ConferenceTestServer::Options o;
        o.pingInterval = std::chrono::milliseconds(1000);
        return o;
    }()};
    // Declared before the controller, so the queue behind the event handler outlives it.
    tqtest::EventQueue events;
    Storage::Storage store;
    Controller::Controller controller; // after the store: destroyed first
    size_t conn = 0;
    bool ok = false;

    std::mutex mutex;
    std::condition_variable changed;
    bool heard = false;               // guarded by mutex
    Clock::time_point heardAt;        // guarded by mutex
};

Session& TheSession()
{
    // Built on the first call, which comes after main has made the logger, and kept until the
    // process exits.
    static Session session;
    return session;
}

// Running totals for one side of the comparison: seconds is a sum over the runs, the hold is a
// maximum.
struct Figures
{
    double seconds = 0;
    int runs = 0;
    double longestHoldMs = 0;
};
// Keyed by the names passed to Note; main looks up the same strings, so a renamed key would drop
// the summary.
std::map<std::string, Figures> g_figures;
std::string g_text; // the newest contact_list the controller received

void Note(benchmark::State& state, const std::string& name, double seconds, double holdMs = 0)
{
    // The benchmarks are registered with manual time, so this value, not the loop's own duration,
    // is what gets reported.
    state.SetIterationTime(seconds);
    auto& f = g_figures[name];
    f.seconds += seconds;
    ++f.runs;
    f.longestHoldMs = std::max(f.longestHoldMs, holdMs);
}

void BM_ControllerContactList(benchmark::State& state)
{
    // The first call signs in and fills the server, outside the measured time.
    Session& session = TheSession();
    if (!session.ok)
    {
        state.SkipWithError("no session with the test server");
        return;
    }
    for (auto _ : state)
    {
        double seconds = 0;
        double hold = 0;
        if (!session.Once(seconds, hold, g_text))
        {
            state.SkipWithError("the contact list did not reach the store");
            return;
        }
        Note(state, "controller", seconds, hold);
    }
}

// The same text parsed and written by hand: nlohmann json, then prepared INSERTs of the
// users and their group memberships in one transaction.
void BM_BareParseAndInsert(benchmark::State& state)
{
    // The input comes from the other benchmark, so a filter that selects this one alone ends here
    // instead of parsing an empty text.
    if (g_text.empty())
    {
        state.SkipWithError("run after the controller's benchmark");
        return;
    }
    for (auto _ : state)
    {
        FreshFolder folder;
        const std::string path = folder.File("local.db");
        {
            // The store creates the tables and groups, then is destroyed at the end of the block,
            // before the clock starts and a raw connection opens the same file.
            Storage::Storage layout;
            layout.Connect(path);
            layout.ReplaceGroups(Groups());
        }
        const auto start = Clock::now();
        const auto json = nlohmann::json::parse(g_text);
        const auto& members = json.at("contact_list").at("members");
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        // One transaction for the whole list; otherwise SQLite would commit each INSERT on its
        // own.
        sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_stmt* user = nullptr;
        sqlite3_stmt* membership = nullptr;
        sqlite3_prepare_v3(db, "insert into users (id,login,name,number,state) values (?,?,?,?,?)", -1, 0, &user,
                           nullptr);
        sqlite3_prepare_v3(db, "insert into client_groups (client_id, group_id) values (?, ?)", -1, 0, &membership,
                           nullptr);
        bool ok = true;
        int written = 0;
        for (const auto& m : members)
        {
            const int64_t id = m.at("id").get<int64_t>();
            const auto& login = m.at("login").get_ref<const std::string&>();
            const auto& name = m.at("name").get_ref<const std::string&>();
            const auto& number = m.at("number").get_ref<const std::string&>();
            sqlite3_bind_int64(user, 1, id);
            sqlite3_bind_text(user, 2, login.data(), static_cast<int>(login.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(user, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(user, 4, number.data(), static_cast<int>(number.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(user, 5, m.value("state", 0));
            // Once a step fails, ok stays false and later steps are skipped, while the loop still
            // counts the members.
            ok = ok && sqlite3_step(user) == SQLITE_DONE;
            // A statement has to be reset before it can be bound and stepped for the next row.
            sqlite3_reset(user);
            if (m.contains("groups"))
                for (const auto& g : m.at("groups"))
                {
                    sqlite3_bind_int64(membership, 1, id);
                    sqlite3_bind_int64(membership, 2, g.at("id").get<int64_t>());
                    ok = ok && sqlite3_step(membership) == SQLITE_DONE;
                    sqlite3_reset(membership);
                }
            ++written;
        }
        sqlite3_finalize(user);
        sqlite3_finalize(membership);
        // After a failure the COMMIT is skipped, and closing the connection rolls the transaction
        // back.
        ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        // Taken after the close, so the time covers parsing, opening, preparing, inserting,
        // committing and closing.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The count also catches a text that parsed well but held fewer or more members than
        // expected.
        if (!ok || written != kMembers)
            state.SkipWithError("bare parse and insert failed");
        Note(state, "bare parse + INSERT", seconds);
    }
}

// Registered first because the bare run needs the text this one leaves behind. The fixed count
// gives both sides ten iterations.
BENCHMARK(BM_ControllerContactList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareParseAndInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double MeanMs(const std::string& name)
{
    const auto& f = g_figures[name];
    // Ten runs adding up to 1.5 s give 150 ms; a name with no runs gives 0 instead of a division
    // by zero.
    return f.runs ? f.seconds / f.runs * 1000 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only when both sides have figures, as a filter or a skipped benchmark can leave one
    // out and the ratio needs both. Using count avoids creating the missing entry.
    if (g_figures.count("controller") && g_figures.count("bare parse + INSERT"))
        std::printf("\ncontact_list of %d members (%zu bytes), files in %s, mean of the runs:\n"
                    "  controller (sent -> stored -> receivers) %8.1f ms   bare parse + INSERT %8.1f ms   "
                    "ours / bare %.2f   longest hold of the store lock %.1f ms\n",
                    kMembers, g_text.size(), BenchDir().c_str(), MeanMs("controller"), MeanMs("bare parse + INSERT"),
                    MeanMs("controller") / MeanMs("bare parse + INSERT"), g_figures["controller"].longestHoldMs);
    return 0;
}
