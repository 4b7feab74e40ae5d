#pragma once

// change_member_state: the members whose presence in the running conference changed
// (server to client); a member with state InConference is in it, any other state left.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"
#include "proto/Member.h"

#include <string>
#include <string_view>
#include <vector>

namespace Proto::CHANGE_MEMBER_STATE
{

inline constexpr std::string_view NAME = CommandName(CommandType::ChangeMemberState);

class Command
{
public:
    Command();
    explicit Command(const std::vector<Member>& members);
    explicit Command(const Member& member);
    ~Command();

    // {"change_member_state":[...]}, the records in list order; [] when empty.
    std::string Serialize() const;
    // Appends every member that reads; one that doesn't is skipped (it logs its own
    // line). An item that is not an object fails the whole text.
    bool Parse(std::string_view text);

    std::vector<Member> members;
};

} // namespace Proto::CHANGE_MEMBER_STATE
