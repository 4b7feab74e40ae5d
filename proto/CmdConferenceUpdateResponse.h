#pragma once

// conference_update_response: the server's answer to a conference_update_request: the
// record's id and a result code.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::CONFERENCE_UPDATE_RESPONSE
{

inline constexpr std::string_view NAME = CommandName(CommandType::ConferenceUpdateResponse);
inline constexpr std::string_view ID = "id";
inline constexpr std::string_view RESULT = "result";

// Values other than these are failures the client does not tell apart.
enum class Result : int32_t
{
    Undefined = 0,    // none was read
    Done = 1,         // id is the conference's (for a create, the new one's)
    DuplicateTag = 3, // another conference uses the tag
};

class Command
{
public:
    Command();
    explicit Command(Result result);
    Command(int64_t id, Result result);
    ~Command();

    // "id" unless -1, then "result" always.
    std::string Serialize() const;
    // "result" is required (so a payload that is not an object fails); "id" is read
    // when present.
    bool Parse(std::string_view text);

    int64_t id = -1; // -1: unset
    Result result = Result::Undefined;
};

} // namespace Proto::CONFERENCE_UPDATE_RESPONSE
