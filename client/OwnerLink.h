#pragma once

// What a callback handed to a window holds instead of its owner. A window copies its
// subscribers before it calls them, so unsubscribing does not keep a call already on its
// way from arriving; the owner cuts the link in its destructor (which waits for a call in
// hand) and later calls find nobody.
//
// Threads: With runs on whichever thread delivers (the X event thread, a timer's thread);
// Cut on the owner's. A call may reach the same link again from inside (a handler that
// makes its window send another event), hence the recursive lock.

#include <mutex>

namespace Client
{

template <class Owner>
class OwnerLink
{
public:
    explicit OwnerLink(Owner& owner) : owner_(&owner) {}
    OwnerLink(const OwnerLink&) = delete;
    OwnerLink& operator=(const OwnerLink&) = delete;

    template <class Call>
    void With(Call call)
    {
        std::lock_guard lock(mutex_);
        if (owner_ != nullptr)
            call(*owner_);
    }
    void Cut()
    {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::recursive_mutex mutex_;
    Owner* owner_; // guarded by mutex_
};

} // namespace Client
