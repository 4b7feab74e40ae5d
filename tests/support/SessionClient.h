#pragma once

// One signed-in client as the main window would hold it, for the controller's end-to-end
// tests: the session controller on a clock of its own, its events in a queue, a real store
// file in a fresh folder and the client's own conference member list. Two of them on one
// ConferenceTestServer call, invite and message each other.
//
// Header-only: only the programs that link the contacts library include it.
//
// Threads: the test's thread drives it; the controller's I/O thread fills the queue, the
// store and the member list.

#include "client/contacts/MemberList.h"
#include "controller/Controller.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/EventQueue.h"
#include "tests/support/ManualClock.h"
#include "tests/support/StoreFile.h"
#include "tests/support/TestAccounts.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tqtest
{

// True when a thread other than the caller holds the mutex at this moment (a recursive mutex
// lets its holder in again, so the probe runs on a thread of its own).
inline bool HeldElsewhere(std::recursive_mutex& mutex)
{
    return std::async(std::launch::async, [&mutex] {
               if (!mutex.try_lock())
                   return true;
               mutex.unlock();
               return false;
           }).get();
}

struct SessionClient
{
    explicit SessionClient(TestAccount who) : account(std::move(who))
    {
        controller = std::make_unique<Controller::Controller>(clock);
        members = std::make_unique<Client::MemberList>(*store, *controller);
        controller->SetStorage(store.store.get());
        controller->SetMemberList(members.get());
        controller->SetEventHandler([this](const Controller::Event& event) {
            using Controller::Event;
            if (event.type == Event::MemberJoined || event.type == Event::MemberLeft ||
                event.type == Event::MembersChanged)
                (HeldElsewhere(members->GetItemsMutex()) ? memberEventsUnderLock : memberEventsOutsideLock)++;
            events.Push(event);
        });
    }
    ~SessionClient() { controller.reset(); } // its I/O thread reaches the store and the members

    // Connects with the account's credentials and waits for LogonSuccess; then does what
    // the main window does at logon for the store (the own client id). Returns the
    // server's connection number of the session, or nullopt when the logon failed.
    std::optional<size_t> LogOn(ConferenceTestServer& server, bool secure = false)
    {
        controller->SetCredentials(account.login, account.password);
        controller->Connect(server.Address(), secure, Proto::CONNECT_REQUEST::ClientType::Default, {});
        if (!events.WaitFor(Controller::Event::LogonSuccess))
            return std::nullopt;
        store->SetMyClientId(account.id);
        return server.SessionOf(account.id);
    }

    // The main window's message synchronisation after logon: the server's messages newer
    // than the newest stored one, then the own messages not delivered yet.
    void SyncMessages()
    {
        controller->LoadMessages(static_cast<uint64_t>(store->GetLastMessageDT()));
        const auto undelivered = store->GetUndeliveredMessages();
        if (!undelivered.empty())
            controller->DeliveryMessages(undelivered);
    }

    TestAccount account;
    ManualClock clock;
    EventQueue events;
    StoreFile store;
    std::unique_ptr<Client::MemberList> members; // outlives the controller, which writes it
    std::atomic<int> memberEventsUnderLock{0};
    std::atomic<int> memberEventsOutsideLock{0};
    std::unique_ptr<Controller::Controller> controller; // last: destroyed first
};

} // namespace tqtest
