#pragma once

// The conference member list as the session controller keeps it up to date: the member
// list panel implements it, and the controller applies each change_member_state batch
// to it while holding the list's own mutex.
//
//   I/O thread: change_member_state --> lock GetItemsMutex() --> UpdateItem / DeleteItem
//                                                             --> member events --> unlock
//   UI thread:  lock GetItemsMutex() --> read the rows
//
// Lock order: the list's mutex before the main window's event queue mutex, never the
// other way round.
//
// Threads: UpdateItem, DeleteItem and ExistsMember are called on the signalling I/O
// thread with the mutex held; the panel reads on the UI thread under the same mutex.

#include "proto/Member.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Controller
{

class IMemberList
{
public:
    // Guards the list; recursive, since UpdateItem and DeleteItem take it again.
    virtual std::recursive_mutex& GetItemsMutex() = 0;
    // Replaces the member with the same id or appends it, then orders the list by the
    // members' order field; a member whose type is not User is ignored.
    virtual void UpdateItem(const Proto::Member& member) = 0;
    // Removes the member with that id when present.
    virtual void DeleteItem(int64_t id) = 0;
    virtual void ClearItems() = 0;
    // A copy of the rows, in their order.
    virtual std::vector<Proto::Member> GetItems() = 0;
    virtual bool ExistsMember(int64_t id) = 0;

protected:
    ~IMemberList() = default;
};

} // namespace Controller
