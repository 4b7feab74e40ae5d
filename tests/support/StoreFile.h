#pragma once

// A local store on a real SQLite file in a fresh folder, for the store's tests. Reopen()
// drops the store and connects a new one to the same file, as a restart would.
//
// The folder is under the run's TMPDIR, never in the shared /dev/shm: a test killed at its
// time-out would leave its folder there for good. Header-only; includers link tq_storage.

#include "storage/Storage.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tqtest
{

namespace store
{
// The client id the store's tests give the user themself.
inline constexpr int64_t kMe = 1;
}  // namespace store

// Runs a store write on a thread of its own while the caller holds the store's lock as
// `reader`; joining (also when a failed assertion leaves the test) lets the lock go first.
class LockedWriter
{
public:
    LockedWriter(std::unique_lock<std::recursive_mutex>& reader, std::function<bool()> write)
        : reader_(reader), thread_([this, write = std::move(write)] { result_ = write(); })
    {
    }
    ~LockedWriter() { Join(); }
    LockedWriter(const LockedWriter&) = delete;
    LockedWriter& operator=(const LockedWriter&) = delete;
    bool Join()
    {
        if (reader_.owns_lock())
            reader_.unlock();
        if (thread_.joinable())
            thread_.join();
        return result_;
    }

private:
    std::unique_lock<std::recursive_mutex>& reader_;
    bool result_ = false; // the writer's until joined
    std::thread thread_;
};

struct StoreFile
{
    TempDir dir;
    std::string path = dir.file("account/local.db");
    std::unique_ptr<Storage::Storage> store;

    StoreFile() { Reopen(); }

    void Reopen()
    {
        store.reset();
        store = std::make_unique<Storage::Storage>();
        store->Connect(path);
    }

    Storage::Storage* operator->() { return store.get(); }
    Storage::Storage& operator*() { return *store; }
};

// The fields of each listed contact that the file keeps, one text per contact, its groups as
// a set (the file keeps rows in an order of its own): in the list's order, or by id.
inline std::vector<std::string> StoredContacts(Storage::Storage& store, bool by_id = false)
{
    std::vector<std::string> list;
    std::lock_guard lock(store.Mutex());
    std::vector<const Proto::Member*> contacts;
    for (const auto& c : store.GetContacts())
        contacts.push_back(&c);
    if (by_id)
        std::sort(contacts.begin(), contacts.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    for (const Proto::Member* c : contacts)
    {
        std::vector<int64_t> groups;
        for (const auto& g : c->groups)
            groups.push_back(g.id);
        std::sort(groups.begin(), groups.end());
        std::string text = std::to_string(c->id) + "|" + std::to_string(static_cast<int>(c->state)) + "|" + c->login +
                           "|" + c->name + "|" + c->number + "|unread " + std::to_string(c->unreaded_count) + "|";
        for (int64_t g : groups)
            text += std::to_string(g) + ",";
        list.push_back(std::move(text));
    }
    return list;
}

inline Proto::CONTACT_LIST::SortType SortBy(int value)
{
    return static_cast<Proto::CONTACT_LIST::SortType>(value);
}

} // namespace tqtest
