#pragma once

// contacts_update: adds a user to, or removes one from, the own contact list.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::CONTACTS_UPDATE
{

inline constexpr std::string_view NAME = CommandName(CommandType::ContactsUpdate);
inline constexpr std::string_view ACTION = "action";
inline constexpr std::string_view CLIENT_ID = "client_id";

enum class Action : uint32_t
{
    Undefined = 0,
    Add = 1,
    Delete = 2,
};

class Command
{
public:
    Command();
    Command(Action action, int64_t client_id);
    ~Command();

    // Both members, always; the action unsigned.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    Action action = Action::Undefined;
    int64_t client_id = -1; // the user added or deleted
};

} // namespace Proto::CONTACTS_UPDATE
