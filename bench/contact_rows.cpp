// The contact list's rows rebuilt from the local store (50 groups, 2 000 contacts, 40 in each
// group, by name, numbers shown): the list's rebuild (groups with their fold state and their
// users, the conferences header, the row count and the stored selection restored), beside a
// plain walk of the same store lists under the same lock that collects id, group, name and
// number per row. While the list rebuilds, a probe thread keeps taking the store's lock as a
// writer would, and the longest wait (the longest hold by the rebuild) is printed. Files go to
// $TQ_BENCH_DIR, else /dev/shm, else /tmp.

#include "app/Logger.h"
#include "app/config.h"
#include "bench/LockProbe.h"
#include "bench/ContactBench.h"
#include "bench/PairedRun.h"
#include "bench/RatioReporter.h"
#include "client/contacts/ContactList.h"
#include "controller/Controller.h"
#include "storage/Storage.h"

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kGroups = 50;
constexpr int kContacts = 2000;

using tqbench::BenchDir;
using tqbench::Numbered;
using tqbench::QuietCallback;

struct PlainRow
{
    int64_t id = 0;
    int64_t group = 0;
    std::string name;
    std::string number;
};

struct Scene
{
    std::string folder = BenchDir() + Numbered("/tqbench-rows-", getpid());
    Storage::Storage store;
    Controller::Controller controller;
    QuietCallback callback;
    // The list opens it only on a user's action; the benchmarks never do.
    Client::ConferenceDialog conferenceDialog{{}, controller, store};
    std::unique_ptr<Client::ContactList> list;
    std::vector<PlainRow> plain;
    double longestHoldMs = 0;
    double holdP99Ms = 0;

    Scene()
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/settings.ini") << "[ContactList]\nSelected=contact:1500\n";
        lyr::config::use_ini_file(folder + "/settings.ini");
        store.Connect(folder + "/local.db");
        store.SetMyClientId(1);
        std::vector<Proto::Group> groups;
        for (int g = 1; g <= kGroups; ++g)
            groups.emplace_back(g, 0, Numbered("g", g), Numbered("Group ", 100 + g), 1, "", 2, 0, false);
        std::vector<Proto::Member> contacts;
        for (int i = 0; i < kContacts; ++i)
        {
            const int64_t id = 1000 + i;
            contacts.emplace_back(id, i % 3 ? Proto::MemberState::Online : Proto::MemberState::Offline,
                                  Numbered("user", id), Numbered("Contact ", 10000 + i),
                                  std::to_string(200000 + i),
                                  std::vector<Proto::Group>{Proto::Group(1 + i % kGroups, false)});
        }
        if (!store.UpdateGroups(groups) ||
            !store.UpdateContacts(static_cast<Proto::CONTACT_LIST::SortType>(1), true, contacts))
        {
            std::fprintf(stderr, "the store refused the directory\n");
            std::exit(1);
        }
        list = std::make_unique<Client::ContactList>(store, controller, conferenceDialog, callback);
    }
    ~Scene()
    {
        list.reset();
        lyr::config::release();
        std::filesystem::remove_all(folder);
    }
};

Scene* scene = nullptr;

void RebuildOurs(size_t)
{
    scene->list->UpdateItems();
    benchmark::DoNotOptimize(scene->list->ItemCount());
}

void WalkBare(size_t)
{
    std::lock_guard lock(scene->store.Mutex());
    auto& rows = scene->plain;
    rows.clear();
    const auto& contacts = scene->store.GetContacts();
    for (const Proto::Group& group : scene->store.GetGroups())
    {
        rows.push_back({group.id, group.id, group.name, {}});
        for (const Proto::Member& contact : contacts)
        {
            const bool listed = std::any_of(contact.groups.begin(), contact.groups.end(),
                                            [&](const Proto::Group& g) { return g.id == group.id; });
            if (listed)
                rows.push_back({contact.id, group.id, contact.name, contact.number});
        }
    }
    benchmark::DoNotOptimize(rows.data());
}

void BM_ContactListRebuild(benchmark::State& state)
{
    tqbench::RunAlone(state, RebuildOurs);
    state.counters["rows"] = static_cast<double>(scene->list->ItemCount());
}

void BM_PlainWalkOfTheStoreLists(benchmark::State& state)
{
    tqbench::RunAlone(state, WalkBare);
    state.counters["rows"] = static_cast<double>(scene->plain.size());
}

void BM_RebuildAndWalkInTurns(benchmark::State& state)
{
    tqbench::RunInTurns(state, tqbench::ThreadSeconds, RebuildOurs, WalkBare);
}

} // namespace

BENCHMARK(BM_ContactListRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWalkOfTheStoreLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildAndWalkInTurns)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // The store logs while the scene is built; the benchmarks' own start makes the loggers again.
    Common::CreateLogger("", 6);
    scene = new Scene();
    {
        // The probe waits whenever a rebuild holds the store's lock.
        tqbench::LockProbe probe(scene->store.Mutex());
        for (int i = 0; i < 200; ++i)
            scene->list->UpdateItems();
        scene->longestHoldMs = probe.Stop();
        scene->holdP99Ms = probe.Percentile(0.99);
    }
    tqbench::RatioReporter reporter(
        {{"contact list rebuild / plain walk of the store lists:", "BM_ContactListRebuild", "BM_PlainWalkOfTheStoreLists"}},
        [] {
            std::printf("%d groups, %d contacts (%zu rows); longest hold of the store's lock by a rebuild: %.3f ms "
                        "(99th percentile of the probe's waits: %.3f ms)\n",
                        kGroups, kContacts, scene->list->ItemCount(), scene->longestHoldMs, scene->holdP99Ms);
        });
    spdlog::drop_all();
    const int rc = tqbench::RunBenchmarks(argc, argv, reporter);
    delete scene;
    return rc;
}
