#pragma once

// The acceptor side of single sign-on for the conferencing test server: one GSSAPI server
// context per connection, each step run for real against the keytab that KRB5_KTNAME names
// (a KerberosRealm's), so a logon is accepted only for a ticket the realm's KDC issued.
//
//   KerberosAcceptor acceptor;
//   server.SetSsoMode(true);
//   server.SetSsoAcceptor(acceptor.Hook());  // the server thread calls the hook
//   ... acceptor.Steps()                     // {step, service principal} as they came
//
// Header only: it needs the controller's negotiation steps, which the test support library
// does not link. The hook runs on the server thread, Steps on any; the object must outlive
// the server's use of the hook.

#include "controller/NegotiateSteps.h"
#include "proto/CmdSSONegotiateResponse.h"
#include "tests/support/ConferenceTestServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tqtest
{

class KerberosAcceptor
{
public:
    SsoAcceptor Hook()
    {
        return [this](size_t connection, uint32_t step, const std::string& spn, const std::string& token) {
            using SSOStatus = Proto::SSO_NEGOTIATE_RESPONSE::SSOStatus;
            std::lock_guard<std::mutex> lock(mutex_);
            steps_.emplace_back(step, spn);
            auto& ctx = contexts_[connection];
            SsoStepResult result;
            std::string out;
            std::string user;
            std::string error;
            unsigned int code = 0;
            bool more = false;
            if (!Auth::ServerStep(ctx, token, out, more, user, error, code))
            {
                result.status = SSOStatus::Error;
                result.error = error;
                result.errCode = code;
                ctx.Reset();
                return result;
            }
            result.status = more ? SSOStatus::Continue : SSOStatus::Established;
            result.outTokenB64 = out;
            result.user = user;
            if (!more)
                accepted_.push_back(user);
            return result;
        };
    }

    // Every step the server was asked to take: its number and the service principal sent.
    std::vector<std::pair<uint32_t, std::string>> Steps() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }
    // The principals whose contexts were established, in order.
    std::vector<std::string> Accepted() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return accepted_;
    }

private:
    mutable std::mutex mutex_;
    std::map<size_t, Auth::ServerCtx> contexts_;          // guarded by mutex_
    std::vector<std::pair<uint32_t, std::string>> steps_; // guarded by mutex_
    std::vector<std::string> accepted_;                   // guarded by mutex_
};

} // namespace tqtest
