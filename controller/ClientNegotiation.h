#pragma once

// The client side of a single sign-on negotiation, each step off the caller's thread.
//
//   owner: Step(server's token) --> [step's thread] ClientStep(context) --> done(result)
//          Reset()                  --> the step under way, if any, reports nothing
//
// A step may ask the KDC for the service's ticket: a KDC that is slow or unreachable (or
// whose name's lookup hangs behind a DNS server that does not answer) holds the step for as
// long as its attempts take, which the window must not. Each step runs on a thread of its
// own that holds the negotiation's security context while it works, and nobody waits for it:
// a negotiation that is reset, or whose owner goes, leaves a step under way to finish alone,
// delete the context on its thread and report to nobody.
//
// One step at a time: a step asked for while one is under way (a server that answered twice)
// is refused, so that two threads never share a context.
//
// Threads: Step, Reset and the destructor on the owner's thread; `done` runs on the step's
// thread (post what it carries on to where it is wanted), never after Reset has returned.

#include "controller/NegotiateSteps.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Auth
{

class ClientNegotiation
{
public:
    // What ClientStep gave: the token for the server, or the failing call and its status.
    struct Result
    {
        bool ok = false;
        std::string token_b64;
        bool continue_needed = false;
        std::string error;
        unsigned int error_code = 0;
    };
    using Done = std::function<void(const Result& result)>;

    ClientNegotiation() = default;
    // As Reset.
    ~ClientNegotiation();
    ClientNegotiation(const ClientNegotiation&) = delete;
    ClientNegotiation& operator=(const ClientNegotiation&) = delete;

    // Starts the next step for `service_name` ("service@host") with the server's token (empty
    // for the first step of a negotiation). False, starting nothing, while a step is under way
    // or when no thread could be had (`done` is not called then).
    bool Step(std::string_view service_name, std::string_view input_b64, Done done);
    // Ends the negotiation: the next Step starts a new one with a new context.
    void Reset();

private:
    // One negotiation's context, shared with the thread of its step under way.
    struct State
    {
        ClientCtx context;          // the step's thread alone, while busy
        std::atomic<bool> busy{false};
        std::mutex mutex;           // held while `done` runs
        bool dropped = false;       // guarded by mutex
    };

    std::shared_ptr<State> state_;
};

} // namespace Auth
