#pragma once

// call_request: places a call to a user (type 1) or gives it up (type 2); the called
// user's client receives it with the caller's id, connection id and name.
//
// Threads: a value used by the thread that builds or reads one text; str() from any thread.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::CALL_REQUEST
{

inline constexpr std::string_view NAME = CommandName(CommandType::CallRequest);
inline constexpr std::string_view NAME_ = "name";
inline constexpr std::string_view ID = "id";
inline constexpr std::string_view CONNECTION_ID = "connection_id";
inline constexpr std::string_view TYPE = "type";
inline constexpr std::string_view TIME_LIMIT = "time_limit";

enum class Type : int32_t
{
    Undefined = 0,
    Invocation = 1, // a call is placed: the called client rings
    Cancel = 2,     // the caller gives it up: the called client stops ringing
};

// "Undefined", "Invocation" or "Cancel"; empty for any other value.
std::string str(Type type);

class Command
{
public:
    Command();
    Command(std::string_view name, int64_t id, uint32_t connection_id, Type type, uint64_t time_limit);
    ~Command();

    // All five members, always: name, id, connection_id, type, time_limit.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    std::string name;           // sent: the user to call; received: the caller
    int64_t id = 0;             // received: the caller's id
    uint32_t connection_id = 0; // received: the caller's connection, repeated in the answer
    Type type = Type::Undefined;
    uint64_t time_limit = 0; // as the server gives it, passed on unchanged
};

} // namespace Proto::CALL_REQUEST
