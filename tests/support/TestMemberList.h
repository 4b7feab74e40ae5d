#pragma once

// Stands in for the conference member list panel until the panel exists: a list of
// members under its own recursive mutex, with the panel's rules (only users, replace by
// id or append, ordered by the order field). It can also tell a test whether another
// thread holds its mutex right now, to check that member events arrive under the lock.
//
// Header-only: only the programs that link the controller include it.
//
// Threads: any; every operation takes the list's mutex.

#include "controller/IMemberList.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

namespace tqtest
{

class TestMemberList final : public Controller::IMemberList
{
public:
    std::recursive_mutex& GetItemsMutex() override { return mutex_; }

    void UpdateItem(const Proto::Member& member) override
    {
        if (member.type != Proto::MemberType::User)
            return;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        const auto at = std::find_if(items_.begin(), items_.end(), [&](const auto& m) { return m.id == member.id; });
        if (at != items_.end())
            *at = member;
        else
            items_.push_back(member);
        if (items_.size() >= 2)
            std::stable_sort(items_.begin(), items_.end(),
                             [](const auto& a, const auto& b) { return a.order < b.order; });
    }

    void DeleteItem(int64_t id) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        items_.erase(std::remove_if(items_.begin(), items_.end(), [&](const auto& m) { return m.id == id; }),
                     items_.end());
    }

    void ClearItems() override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        items_.clear();
    }

    std::vector<Proto::Member> GetItems() override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return items_;
    }

    bool ExistsMember(int64_t id) override
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return std::any_of(items_.begin(), items_.end(), [&](const auto& m) { return m.id == id; });
    }

    // True when some thread other than a fresh one holds the mutex at this moment (a
    // recursive mutex would let the holder itself in, so the probe runs on its own thread).
    bool HeldElsewhere()
    {
        return std::async(std::launch::async, [this] {
                   if (!mutex_.try_lock())
                       return true;
                   mutex_.unlock();
                   return false;
               }).get();
    }

private:
    std::recursive_mutex mutex_;
    std::vector<Proto::Member> items_; // guarded by mutex_
};

} // namespace tqtest
