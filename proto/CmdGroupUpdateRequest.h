#pragma once

// group_update_request: changes a group on the server; this client only joins one by its
// tag and password.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"
#include "proto/Group.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::GROUP_UPDATE_REQUEST
{

inline constexpr std::string_view NAME = CommandName(CommandType::GroupUpdateRequest);
inline constexpr std::string_view ACTION = "action";
inline constexpr std::string_view GROUP = "group";

// The client sends only AddMe; other values are carried unchanged.
enum class Action : int32_t
{
    Undefined = 0,
    AddMe = 4, // a record with only the tag and the group's password
};

class Command
{
public:
    Command();
    // Holds its own copy of the record.
    Command(Action action, const Group& group);
    ~Command();

    // {"group_update_request":{"action":..,"group":{...}}}: both members, always,
    // action first.
    std::string Serialize() const;
    // "group" is required and must be an object, read by the record's own Parse (a
    // record it refuses fails the text after the record's own line).
    bool Parse(std::string_view text);

    Action action = Action::Undefined;
    Group group;
};

} // namespace Proto::GROUP_UPDATE_REQUEST
