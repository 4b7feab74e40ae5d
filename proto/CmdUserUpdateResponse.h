#pragma once

// user_update_response: the server's outcome of an account update.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CmdUserUpdateRequest.h"
#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::USER_UPDATE_RESPONSE
{

inline constexpr std::string_view NAME = CommandName(CommandType::UserUpdateResponse);
inline constexpr std::string_view ACTION = "action";
inline constexpr std::string_view RESULT = "result";
inline constexpr std::string_view USER_ID = "user_id";
inline constexpr std::string_view MESSAGE = "message";

enum class Result : int32_t
{
    Undefined = 0,
    Done = 1,
    DuplicateName = 2,
    DuplicateLogin = 3,
};

class Command
{
public:
    Command();
    Command(USER_UPDATE_REQUEST::Action action, Result result, int64_t user_id, std::string_view message);
    ~Command();

    // "action" and "result" always; "user_id" unless -1, "message" unless empty.
    std::string Serialize() const;
    // Every member optional; a payload that is not an object leaves the defaults.
    bool Parse(std::string_view text);

    USER_UPDATE_REQUEST::Action action = USER_UPDATE_REQUEST::Action::Undefined;
    Result result = Result::Undefined;
    int64_t user_id = -1; // -1: no user named
    std::string message;
};

} // namespace Proto::USER_UPDATE_RESPONSE
