#pragma once

// update_grants: the server replaces the user's rights mask while signed in.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::UPDATE_GRANTS
{

inline constexpr std::string_view NAME = CommandName(CommandType::UpdateGrants);
inline constexpr std::string_view GRANTS = "grants";

class Command
{
public:
    Command();
    explicit Command(uint32_t grants);
    ~Command();

    // The one member is always written, 0 included.
    std::string Serialize() const;
    // A payload that is not an object, or lacks the member, leaves 0.
    bool Parse(std::string_view text);

    uint32_t grants = 0; // bit 17 create and edit conferences, 30 media over TCP, 31 server-side mixing
};

} // namespace Proto::UPDATE_GRANTS
