/*
 * Runs each negotiation step on a detached thread that shares ownership of the State with the
 * object. `busy` admits one step at a time, and `dropped`, set under the mutex, silences a step
 * whose negotiation was reset.
 */
#include "controller/ClientNegotiation.h"

#include <system_error>
#include <thread>
#include <utility>

namespace Auth
{

ClientNegotiation::~ClientNegotiation()
{
    Reset();
}

bool ClientNegotiation::Step(std::string_view service_name, std::string_view input_b64, Done done)
{
    if (!state_)
        state_ = std::make_shared<State>();
    if (state_->busy.exchange(true))
        return false;
    try
    {
        // The views are copied into strings, as the caller's text may be gone before the thread
        // reads it.
        std::thread([state = state_, service = std::string(service_name), input = std::string(input_b64),
                     done = std::move(done)] {
            Result result;
            state->context.service_name = service;
            result.ok = ClientStep(state->context, input, result.token_b64, result.continue_needed, result.error,
                                   result.error_code);
            std::lock_guard<std::mutex> lock(state->mutex);
            // Cleared before `done`, so a next step prompted by the result is not refused.
            state->busy = false;
            if (!state->dropped)
                done(result);
            // A dropped negotiation's context is deleted with the last hold on it, here.
        }).detach();
    }
    catch (const std::system_error&)
    {
        // No thread exists to clear the flag.
        state_->busy = false;
        return false;
    }
    return true;
}

void ClientNegotiation::Reset()
{
    if (!state_)
        return;
    {
        // A `done` under way returns first; none runs after.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->dropped = true;
    }
    state_.reset();
}

} // namespace Auth
