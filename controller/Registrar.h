#pragma once

// Creates an account on the conferencing server with one HTTP request, without a
// signalling session:
//
//   Register --> RegisterUser body --> POST "/api/v1.0/register_user" --> status 200?
//            --> result word ("OK" | "duplicated" | "Forbidden") --> 1 | 3 | 4, else 0
//
// The reply counts only when the status is 200 and the body is one result: the bare word,
// a JSON string holding it, or a JSON object whose "result" member holds it. A word found
// inside some other text (an error page, a message that merely mentions "OK") is no result.
//
// Threads: every operation runs on the caller's thread (a worker of the UI) and blocks it
// for the request; one thread at a time, except Cancel, which any thread may call.

#include "transport/HTTPClient.h"
#include "transport/ProxyConfig.h"

#include <memory>
#include <string_view>

namespace lyr
{
class i_config;
}
namespace spdlog
{
class logger;
}

namespace Registrar
{

class Registrar
{
public:
    // Result codes of Register.
    enum Result : int
    {
        Failed = 0,     // not connected, the request failed, or no result in the reply
        Registered = 1,
        Duplicated = 3, // the name or login already exists
        Forbidden = 4,  // the server refuses self-registration
    };

    explicit Registrar(const Transport::ProxyConfig& proxy, Transport::HTTPTimeouts timeouts = {});
    ~Registrar();
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;

    // "https://host[:port]" (TLS, whenever the session is TLS) or "http://host[:port]".
    void Connect(std::string_view url);
    void Disconnect();
    bool Connected() const;

    int Register(std::string_view name, std::string_view login, std::string_view password);

    // Any thread, also while another one is inside Connect or Register: ends that call at once
    // (it fails, reported as a cancelled operation), and every later one fails the same way.
    void Cancel();

    void OnHTTPError(int code, std::string_view message);

    // The reply's result code: what Register returns for a response of `status` with `body`.
    static int ReadResult(int status, std::string_view body);

private:
    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
    std::unique_ptr<Transport::HTTPClient> http_;
};

// The automatic registration: registers [User] RegName and RegLogin with the password kept
// in the secret store as [User] RegPass. The one-shot settings are deleted after a
// successful registration, the password first, so it never outlives its use. Nothing is
// sent without a RegLogin.
int RegisterFromSettings(Registrar& registrar, lyr::i_config& settings);

} // namespace Registrar
