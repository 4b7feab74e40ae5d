/*
 * Writes a registration request body member by member and reads one back with nlohmann::json. Both
 * directions share the same key constants, so written and accepted names agree. JSON errors are
 * logged and become a false result instead of an exception.
 */
#include "controller/RegisterUser.h"

#include "app/JSONSymbolsScreener.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

namespace API::REGISTER_USER
{

const std::string NAME = "name";
const std::string LOGIN = "login";
const std::string PASSWORD = "password";
const std::string CAPTCHA = "captcha";

namespace
{

void LogError(size_t byte, const char* what)
{
    // spdlog::get returns null when no logger of that name is registered.
    auto logger = spdlog::get("Error");
    if (logger)
        logger->critical("api::register_user :: error parse json (byte: {0}, what: {1})", byte, what);
}

} // namespace

Command::Command() = default;

Command::Command(std::string_view name, std::string_view login, std::string_view password, std::string_view captcha)
    : name(name), login(login), password(password), captcha(captcha)
{
}

std::string Command::Serialize() const
{
    std::string text = "{";
    auto member = [&text](const std::string& key, const std::string& value, bool last) {
        text += quot(key);
        text += ':';
        // The value is screened before quoting; the keys are plain letters and need no escaping.
        text += quot(Common::JSON::Screen(value));
        if (!last)
            text += ',';
    };
    member(NAME, name, false);
    member(LOGIN, login, false);
    member(PASSWORD, password, false);
    member(CAPTCHA, captcha, true);
    text += '}';
    return text;
}

bool Command::Parse(std::string_view text)
{
    try
    {
        const nlohmann::json json = nlohmann::json::parse(text);
        if (!json.is_object())
            return true;
        // Pairs of pointers, so the assignment below reaches the members themselves.
        for (auto [key, field] : {std::pair{&NAME, &name}, std::pair{&LOGIN, &login},
                                  std::pair{&PASSWORD, &password}, std::pair{&CAPTCHA, &captcha}})
        {
            const auto it = json.find(*key);
            // get throws on a value that is not a string; fields set by earlier keys then keep
            // their new values.
            if (it != json.end())
                *field = it->get<std::string>();
        }
        return true;
    }
    catch (const nlohmann::json::parse_error& e)
    {
        LogError(e.byte, e.what());
    }
    catch (const nlohmann::json::exception& e)
    {
        // These exceptions carry no byte offset, so 0 is logged. This handler must follow the one
        // for parse_error, which derives from the same base.
        LogError(0, e.what());
    }
    return false;
}

} // namespace API::REGISTER_USER
