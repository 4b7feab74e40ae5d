#pragma once

// The single sign-on steps: GSSAPI security-context tokens of MIT Kerberos, Base64-wrapped,
// exchanged in sso_negotiate_request (client to server) and sso_negotiate_response (server
// to client) until the server declares the context established.
//
//   main window: status 2 --> ClientStep(input) --> SSONegotiateRequest(step, spn, output)
//   acceptor:    request  --> ServerStep(input)  --> status 2 with output | 1 with the user
//
// The module does not log: a failure is the false result with the failing call's name in
// `error` (and, where stated, its major status in `error_code`). Tokens never leave it
// except as the outputs. Every buffer and name GSSAPI allocates is released on every path.
//
// Threads: no shared state; each context is used by one thread at a time (the client
// context on the thread of its step, see ClientNegotiation).

#include <gssapi/gssapi.h>

#include <string>
#include <string_view>

namespace Auth
{

// One client-side exchange; the credential stays empty, so the desktop user's ticket cache
// provides the default credentials.
struct ClientCtx
{
    ClientCtx() = default;
    ~ClientCtx();
    ClientCtx(const ClientCtx&) = delete;
    ClientCtx& operator=(const ClientCtx&) = delete;

    // Deletes the context, releases the credential and clears the service name.
    void Reset();

    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    std::string service_name; // "service@host", imported at the first step
};

// The acceptor side; the credential stays empty: the default acceptor credentials (the
// keytab named by KRB5_KTNAME or the system's).
struct ServerCtx
{
    ServerCtx() = default;
    ~ServerCtx();
    ServerCtx(const ServerCtx&) = delete;
    ServerCtx& operator=(const ServerCtx&) = delete;

    void Reset();

    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
};

bool ClientStep(ClientCtx& ctx, std::string_view input_b64, std::string& output_b64, bool& continue_needed,
                std::string& error, unsigned int& error_code);

bool ServerStep(ServerCtx& ctx, std::string_view input_b64, std::string& output_b64, bool& continue_needed,
                std::string& user, std::string& error, unsigned int& error_code);

bool ServerQueryUser(ServerCtx& ctx, std::string& user, std::string& error);

bool GetUserSidFromContext(ServerCtx& ctx, std::string& principal, std::string& error);

// "user@realm", "domain\user" or "domain/user", a directory name with CN= or UID=, or a
// bare user name.
bool ExtractUserParts(std::string_view principal, std::string& domain, std::string& realm, std::string& user,
                      std::string& error);
bool ExtractSimpleUser(std::string_view principal, std::string& user, std::string& error);

} // namespace Auth
