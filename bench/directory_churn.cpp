// Directory churn while the user scrolls: the session controller signed in to the test
// conferencing server, its store holding 10 000 contacts in 200 groups, and the contact list
// on a stand-in of the UI thread that draws a frame every 16 ms: each frame takes the
// store's lock as the UI's readers do and, when the store told of a change, rebuilds the
// list's rows as the posted update does. Meanwhile the server sends changes of 1 000
// members: 1 000 presence changes, the 1 000 members' new names in contact lists of 100, and
// twice the whole list of 10 000 with those names, as it sends after a contacts_update.
// Printed, from the store lock's own times (LockTimes.h: every lock and unlock of it, by
// every thread): the longest hold by anyone, the UI's rebuilds included (goal at most 16
// ms), and the UI's own longest, both also in the holder's own CPU time (on a busy machine a
// holder that is not scheduled holds the lock on the clock while doing nothing); the UI's
// waits for the lock around every lock it took, its rebuilds' included (goal at most 16 ms),
// with their 99th percentile.
//
// Then the store alone: the whole list of 10 000 (1 000 of them changed) written by
// UpdateContacts, the call's duration (what a write under the lock held it for) beside the
// longest hold of the lock during it (goal at most 50 ms).
//
// Files go to $TQ_BENCH_DIR, else /dev/shm, else /tmp.

#include "app/Logger.h"
#include "app/config.h"
#include "bench/ContactBench.h"
#include "bench/LockProbe.h"
#include "bench/LockTimes.h"
#include "client/contacts/ContactList.h"
#include "controller/Controller.h"
#include "proto/CmdContactList.h"
#include "storage/Storage.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/EventQueue.h"

#include <spdlog/spdlog.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tqbench::Numbered;

constexpr int kContacts = 10000;
constexpr int kGroups = 200;
constexpr int kChanged = 1000;
constexpr int kListSlice = 100;
constexpr int64_t kMe = 1;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

Proto::Member Entry(int i, const std::string& name)
{
    return Proto::Member(1000 + i, i % 3 == 0 ? Proto::MemberState::Online : Proto::MemberState::Offline,
                         Numbered("login", i), name, std::to_string(100000 + (i * 104729) % 900000),
                         {Proto::Group(1 + i % kGroups, false)});
}

std::string FirstName(int i)
{
    return Numbered("Contact Name ", (i * 7919) % kContacts);
}

std::string NewName(int i)
{
    return Numbered("Renamed Contact ", (i * 7919) % kContacts);
}

// The members that change: spread over the whole list.
int Changed(int k)
{
    return (k * (kContacts / kChanged) + 7) % kContacts;
}

std::vector<Proto::Member> WholeList(bool renamed)
{
    std::vector<Proto::Member> list;
    list.reserve(kContacts);
    for (int i = 0; i < kContacts; ++i)
        list.push_back(Entry(i, FirstName(i)));
    if (renamed)
        for (int k = 0; k < kChanged; ++k)
            list[static_cast<size_t>(Changed(k))].name = NewName(Changed(k));
    return list;
}

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

struct Scene
{
    std::string folder = tqbench::BenchDir() + Numbered("/tqbench-churn-", getpid());
    tqtest::ConferenceTestServer server;
    tqtest::EventQueue events;
    Storage::Storage store;
    Controller::Controller controller;
    tqbench::QuietCallback callback;
    Client::ConferenceDialog conferenceDialog{{}, controller, store};
    std::unique_ptr<Client::ContactList> list;
    std::atomic<uint64_t> changes{0};
    size_t conn = 0;

    Scene()
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/settings.ini") << "[ContactList]\nSelected=contact:1500\n";
        lyr::config::use_ini_file(folder + "/settings.ini");

        tqtest::TestAccount me("bench", "bench-pass", kMe, "Bench User");
        for (int i = 0; i < kContacts; ++i)
        {
            me.contacts.push_back(1000 + i);
            server.AddDirectoryMember(Entry(i, FirstName(i)));
        }
        server.AddAccount(me);
        std::vector<Proto::Group> groups;
        for (int g = 1; g <= kGroups; ++g)
            groups.emplace_back(g, 0, Numbered("group", g), Numbered("Department ", g), -1, "", 0, -1, false);
        server.SetGroups(groups);
        server.SetContactListOrder(Proto::CONTACT_LIST::SortType::ByName, true);

        store.Connect(folder + "/local.db");
        store.SetMyClientId(kMe);
        store.SubscribeContactsReceiver([this](const std::vector<Proto::Member>&) { ++changes; });
        controller.SetStorage(&store);
        controller.SetEventHandler(events.Handler());
        controller.SetCredentials(me.login, me.password);
        controller.Connect(server.Address(), false, Proto::CONNECT_REQUEST::ClientType::Default, {});
        if (!events.WaitFor(Controller::Event::LogonSuccess))
            Fail("no logon");
        conn = server.SessionOf(kMe).value_or(0);
        controller.UpdateGroupList();
        const uint64_t before = changes;
        controller.UpdateContactList();
        if (!server.WaitForSent(conn, Proto::CommandType::GroupList) ||
            !WaitFor([&] { return changes > before; }, 60s))
            Fail("no directory");
        list = std::make_unique<Client::ContactList>(store, controller, conferenceDialog, callback);
        list->UpdateItems();
    }

    ~Scene()
    {
        controller.Logout();
        list.reset();
        lyr::config::release();
        std::filesystem::remove_all(folder);
    }

    [[noreturn]] static void Fail(const char* what)
    {
        std::fprintf(stderr, "bench_directory_churn: %s\n", what);
        std::exit(1);
    }

    template <class Predicate>
    static bool WaitFor(Predicate predicate, Clock::duration timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (!predicate())
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // The store shows the last whole list.
    bool Settled()
    {
        std::lock_guard lock(store.Mutex());
        const std::string last = NewName(Changed(kChanged - 1));
        return std::any_of(store.GetContacts().begin(), store.GetContacts().end(),
                           [&](const Proto::Member& m) { return m.name == last; });
    }
};

struct UiFigures
{
    std::vector<double> waitsMs; // every wait of the UI thread for the store's lock
    std::vector<double> rebuildsMs;
    double longestHoldMs = 0;   // by anyone
    double longestUiHoldMs = 0; // by the UI thread
    double longestHoldCpuMs = 0; // the same in the holder's CPU time
    double longestUiHoldCpuMs = 0;
    double churnS = 0;
};

UiFigures Churn(Scene& scene)
{
    UiFigures f;
    std::atomic<bool> stop{false};
    namespace locks = tqbench::locktimes;
    locks::Watch(scene.store.Mutex());
    std::thread ui([&] {
        locks::Mark();
        uint64_t seen = scene.changes;
        for (auto next = Clock::now(); !stop; next += 16ms)
        {
            {
                std::lock_guard lock(scene.store.Mutex());
            }
            const uint64_t now = scene.changes;
            if (now != seen)
            {
                seen = now;
                const auto r0 = Clock::now();
                scene.list->UpdateItems();
                f.rebuildsMs.push_back(Ms(Clock::now() - r0));
            }
            std::this_thread::sleep_until(std::max(next + 16ms, Clock::now()));
        }
    });

    const auto start = Clock::now();
    std::vector<Proto::Member> slice;
    for (int k = 0; k < kChanged; ++k)
    {
        const int i = Changed(k);
        scene.server.SendChangeContactState(scene.conn, 1000 + i,
                                            k % 2 ? Proto::MemberState::Online : Proto::MemberState::Offline);
        slice.push_back(Entry(i, NewName(i)));
        if (slice.size() == kListSlice)
        {
            scene.server.SendText(scene.conn,
                                  Proto::CONTACT_LIST::Command(Proto::CONTACT_LIST::SortType::ByName, true, slice).Serialize());
            slice.clear();
        }
        if (k == kChanged / 2 || k == kChanged - 1)
            scene.server.SendText(scene.conn, Proto::CONTACT_LIST::Command(Proto::CONTACT_LIST::SortType::ByName, true,
                                                                           WholeList(true))
                                                  .Serialize());
        std::this_thread::sleep_for(2ms);
    }
    if (!Scene::WaitFor([&] { return scene.Settled(); }, 120s))
        Scene::Fail("the churn did not reach the store");
    f.churnS = std::chrono::duration<double>(Clock::now() - start).count();
    // A few more frames after the last change, so its rebuild is counted.
    std::this_thread::sleep_for(200ms);
    stop = true;
    ui.join();
    const locks::Times times = locks::Take();
    f.waitsMs = times.marked_waits_ms;
    f.longestHoldMs = times.longest_hold_ms;
    f.longestUiHoldMs = times.longest_marked_hold_ms;
    f.longestHoldCpuMs = times.longest_hold_cpu_ms;
    f.longestUiHoldCpuMs = times.longest_marked_hold_cpu_ms;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    Common::CreateLogger("", 6);
    auto scene = std::make_unique<Scene>();
    std::printf("directory of %d contacts in %d groups (%zu rows), files in %s\n", kContacts, kGroups,
                scene->list->ItemCount(), tqbench::BenchDir().c_str());

    const UiFigures ui = Churn(*scene);
    std::printf("churn of %d members (presence, names in lists of %d, the whole list twice) through the controller, "
                "%.2f s:\n  longest hold of the store's lock by anyone %.2f ms (goal <= 16), by the UI thread %.2f "
                "ms; in the holder's own CPU time %.2f ms and %.2f ms\n  UI's waits for the lock, every lock it took (%zu): longest %.2f ms (goal <= 16), 99th "
                "percentile %.2f ms; rebuilds %zu, longest %.2f ms\n",
                kChanged, kListSlice, ui.churnS, ui.longestHoldMs, ui.longestUiHoldMs, ui.longestHoldCpuMs,
                ui.longestUiHoldCpuMs, ui.waitsMs.size(),
                ui.waitsMs.empty() ? 0 : *std::max_element(ui.waitsMs.begin(), ui.waitsMs.end()),
                Percentile(ui.waitsMs, 0.99), ui.rebuildsMs.size(),
                ui.rebuildsMs.empty() ? 0 : *std::max_element(ui.rebuildsMs.begin(), ui.rebuildsMs.end()));

    // The store alone, the whole list alternating between the two sets of names.
    std::vector<double> calls, holds;
    for (int r = 0; r < rounds; ++r)
    {
        const auto list = WholeList(r % 2 == 0);
        tqbench::LockProbe probe(scene->store.Mutex());
        const auto t0 = Clock::now();
        const bool ok = scene->store.UpdateContacts(Proto::CONTACT_LIST::SortType::ByName, true, list);
        calls.push_back(Ms(Clock::now() - t0));
        holds.push_back(probe.Stop());
        if (!ok)
            Scene::Fail("the store refused the list");
    }
    std::printf("whole list of %d into the store, %d rounds: UpdateContacts %.1f ms median (the hold when the lock "
                "covered the write), longest hold of the lock %.2f ms median, %.2f ms worst (goal <= 50)\n",
                kContacts, rounds, Percentile(calls, 0.5), Percentile(holds, 0.5),
                *std::max_element(holds.begin(), holds.end()));
    spdlog::drop_all();
    scene.reset();
    return 0;
}
