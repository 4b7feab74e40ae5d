#pragma once

// send_connect_to_conference: from the client, asks the server to bring another user
// into a conference; from the server, the user is invited into a conference.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::SEND_CONNECT_TO_CONFERENCE
{

inline constexpr std::string_view NAME = CommandName(CommandType::SendConnectToConference);
inline constexpr std::string_view TAG = "tag";
inline constexpr std::string_view CONNECTER_ID = "connecter_id";
inline constexpr std::string_view CONNECTER_CONNECTION_ID = "connecter_connection_id";
inline constexpr std::string_view FLAGS = "flags";

// How the invited client joins.
namespace Flags
{
inline constexpr uint32_t JoinAtOnce = 0;
inline constexpr uint32_t AskFirst = 1; // as for a starting scheduled conference
} // namespace Flags

class Command
{
public:
    Command();
    Command(std::string_view tag, int64_t connecter_id, uint32_t connecter_connection_id, uint32_t flags);
    ~Command();

    // tag, connecter_id and connecter_connection_id always; "flags" only when not 0.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    std::string tag;
    int64_t connecter_id = 0;             // the user to bring in
    uint32_t connecter_connection_id = 0; // that user's connection
    uint32_t flags = Flags::JoinAtOnce;
};

} // namespace Proto::SEND_CONNECT_TO_CONFERENCE
