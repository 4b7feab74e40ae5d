#pragma once

// user_update_request: changes the own account's name, avatar, login and password.
// Carries the password: never log its fields.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::USER_UPDATE_REQUEST
{

inline constexpr std::string_view NAME = CommandName(CommandType::UserUpdateRequest);
inline constexpr std::string_view ACTION = "action";
inline constexpr std::string_view ID = "id";
inline constexpr std::string_view NAME_ = "name";
inline constexpr std::string_view AVATAR = "avatar";
inline constexpr std::string_view LOGIN = "login";
inline constexpr std::string_view PASSWORD = "password";

enum class Action : int32_t
{
    Undefined = 0,
    ChangeCredentials = 1,
    ChangeOwnAccount = 2, // the only value the client writes
};

class Command
{
public:
    Command();
    Command(Action action, int64_t id, std::string_view name, std::string_view avatar, std::string_view login,
            std::string_view password);
    ~Command();

    // "action" always, the rest when it carries something.
    std::string Serialize() const;
    // "action" is required.
    bool Parse(std::string_view text);

    Action action = Action::Undefined;
    int64_t id = 0; // the account to change
    std::string name;
    std::string avatar;
    std::string login;
    std::string password;
};

} // namespace Proto::USER_UPDATE_REQUEST
