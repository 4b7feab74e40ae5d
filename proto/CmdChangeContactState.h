#pragma once

// change_contact_state: a contact's presence changed (server to client).
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"
#include "proto/Member.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::CHANGE_CONTACT_STATE
{

inline constexpr std::string_view NAME = CommandName(CommandType::ChangeContactState);
inline constexpr std::string_view ID = "id";
inline constexpr std::string_view STATE = "state";

class Command
{
public:
    Command();
    Command(int64_t id, MemberState state);
    ~Command();

    // Both members, always.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    int64_t id = 0; // the contact
    MemberState state = MemberState::Undefined;
};

} // namespace Proto::CHANGE_CONTACT_STATE
