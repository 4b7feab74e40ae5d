/*
 * Sends a registration as one HTTP POST and reduces the reply to a result code. Connect comes
 * first; Register then builds the JSON body and hands status and reply to ReadResult, which uses
 * WordCode to map the reply's word. RegisterFromSettings drives this from stored settings. A
 * missing connection, a status other than 200 and an unknown word all give the same Failed.
 */
#include "controller/Registrar.h"

#include "app/Logger.h"
#include "app/config.h"
#include "controller/RegisterUser.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <array>

namespace Registrar
{

namespace
{

constexpr std::string_view kTarget = "/api/v1.0/register_user";
constexpr int kStatusOk = 200;

using Common::FetchLogger;

std::string_view TrimBlanks(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The comparison is exact and case-sensitive, so "ok" gives Failed.
int WordCode(std::string_view word)
{
    static constexpr std::array<std::pair<std::string_view, int>, 3> words = {{
        {"OK", Registrar::Registered},
        {"duplicated", Registrar::Duplicated},
        {"Forbidden", Registrar::Forbidden},
    }};
    for (const auto& [text, code] : words)
        if (word == text)
            return code;
    return Registrar::Failed;
}

} // namespace

// The error callback captures this, so the object must stay in place while the HTTP client can
// still report errors.
Registrar::Registrar(const Transport::ProxyConfig& proxy, Transport::HTTPTimeouts timeouts)
    : system_(FetchLogger("System")),
      error_(FetchLogger("Error")),
      http_(std::make_unique<Transport::HTTPClient>(
          proxy, [this](int code, std::string_view message) { OnHTTPError(code, message); }, timeouts))
{
}

// Disconnects while the members that the error callback uses still exist.
Registrar::~Registrar()
{
    http_->Disconnect();
}

void Registrar::Connect(std::string_view url)
{
    http_->Connect(url);
}

void Registrar::Disconnect()
{
    http_->Disconnect();
}

bool Registrar::Connected() const
{
    return http_->IsConnected();
}

int Registrar::Register(std::string_view name, std::string_view login, std::string_view password)
{
    if (!http_->IsConnected())
        return Failed;
    // The captcha key is still sent, with an empty value.
    const std::string body = API::REGISTER_USER::Command(name, login, password, "").Serialize();
    const std::string reply = http_->Request(kTarget, "POST", body);
    system_->trace("Registrar::Register (result: {0})", reply);
    return ReadResult(http_->LastStatus(), reply);
}

void Registrar::Cancel()
{
    http_->Cancel();
}

void Registrar::OnHTTPError(int code, std::string_view message)
{
    error_->critical("Registrar :: HTTP Error (code: {0}, msg: {1})", code, message);
}

// Accepts the word in three shapes: bare OK, the JSON string "OK", or an object such as
// {"result":"OK"}.
int Registrar::ReadResult(int status, std::string_view body)
{
    if (status != kStatusOk)
        return Failed;
    const std::string_view text = TrimBlanks(body);
    // Failed here may only mean that the text is JSON, so just a known word returns early.
    if (const int code = WordCode(text); code != Failed)
        return code;
    // With exceptions off, invalid text gives a discarded value, which is neither string nor
    // object and so ends in the final Failed.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_string())
        return WordCode(json.get_ref<const std::string&>());
    if (json.is_object())
    {
        const auto it = json.find("result");
        if (it != json.end() && it->is_string())
            return WordCode(it->get_ref<const std::string&>());
    }
    return Failed;
}

// The registrar must already be connected; otherwise Register returns Failed. Without a stored
// login nothing is sent.
int RegisterFromSettings(Registrar& registrar, lyr::i_config& settings)
{
    const std::string login = settings.get_string("User", "RegLogin", "");
    if (login.empty())
        return Registrar::Failed;
    const std::string name = settings.get_string("User", "RegName", "");
    const std::string password = settings.get_string("User", "RegPass", "");
    const int result = registrar.Register(name, login, password);
    if (result == Registrar::Registered)
    {
        // The stored values go only after success, so a duplicated or failed registration leaves
        // them for another attempt.
        settings.delete_value("User", "RegPass");
        settings.delete_value("User", "RegLogin");
        settings.delete_value("User", "RegName");
    }
    return result;
}

} // namespace Registrar
