#pragma once

// The body of the registration request: {"name":"..","login":"..","password":"..","captcha":".."}.
// Threads: a plain value used by one thread at a time; the key constants are only read
// after start-up.

#include <string>
#include <string_view>

namespace API::REGISTER_USER
{

extern const std::string NAME;
extern const std::string LOGIN;
extern const std::string PASSWORD;
extern const std::string CAPTCHA;

struct Command
{
    Command();
    Command(std::string_view name, std::string_view login, std::string_view password, std::string_view captcha);

    // All four keys, in this order, every value an escaped JSON string; no white space.
    std::string Serialize() const;
    // Each present key sets its field and must hold a string; any JSON value other than
    // an object changes nothing. False, logged, on a JSON error or a wrong member type.
    bool Parse(std::string_view text);

    std::string name;
    std::string login;
    std::string password;
    std::string captcha;
};

} // namespace API::REGISTER_USER
