#pragma once

// call_response: the called user's answer to a call (accepted, rejected, busy, no
// answer), or the server's own when the call cannot be placed.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::CALL_RESPONSE
{

inline constexpr std::string_view NAME = CommandName(CommandType::CallResponse);
inline constexpr std::string_view NAME_ = "name";
inline constexpr std::string_view ID = "id";
inline constexpr std::string_view CONNECTION_ID = "connection_id";
inline constexpr std::string_view TYPE = "type";
inline constexpr std::string_view TIME_LIMIT = "time_limit";

enum class Type : int32_t
{
    Undefined = 0,
    AutoCallDenied = 1, // server only
    Offline = 2,        // server only: the called user is offline
    Accepted = 3,
    Rejected = 4,
    Busy = 5,     // in a conference, or already asked about another call
    NoAnswer = 6, // the question ended without an answer
};

class Command
{
public:
    Command();
    Command(int64_t id, uint32_t connection_id, std::string_view name, Type type, uint64_t time_limit);
    ~Command();

    // All five members, always: id, connection_id, name, type, time_limit.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    int64_t id = 0;             // sent: the caller; received: the called user
    uint32_t connection_id = 0; // sent: the caller's connection from its call_request
    std::string name;           // sent: empty; received: the called user's name
    Type type = Type::Undefined;
    uint64_t time_limit = 0;
};

} // namespace Proto::CALL_RESPONSE
