#pragma once

// connect_to_conference_response: the server's answer to connect_to_conference_request;
// when the user got in, it describes the conference.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::CONNECT_TO_CONFERENCE_RESPONSE
{

inline constexpr std::string_view NAME = CommandName(CommandType::ConnectToConferenceResponse);
inline constexpr std::string_view RESULT = "result";
inline constexpr std::string_view GRANTS = "grants";
inline constexpr std::string_view ID = "id";
inline constexpr std::string_view FOUNDER_ID = "founder_id";
inline constexpr std::string_view TAG = "tag";
inline constexpr std::string_view NAME_ = "name";
inline constexpr std::string_view TEMP = "temp";

enum class Result : int32_t
{
    Undefined = 0, // no result was read
    Connected = 1, // the other members describe the conference
    NotExists = 2, // no conference has the tag
    Denied = 3,    // the user may not join
};

class Command
{
public:
    Command();
    explicit Command(Result result);
    Command(Result result, int64_t id, uint32_t grants, int64_t founder_id, std::string_view tag,
            std::string_view name, bool temp);
    ~Command();

    // "result" always, then grants, id, founder_id, tag, name and temp, each only when
    // set. Grants come before id on the wire, unlike the field order.
    std::string Serialize() const;
    // "result" is required (so a payload that is not an object fails).
    bool Parse(std::string_view text);

    Result result = Result::Undefined;
    int64_t id = 0;
    uint32_t grants = 0; // the conference's options, as Conference::grants
    int64_t founder_id = 0;
    std::string tag;
    std::string name;
    bool temp = false;
};

} // namespace Proto::CONNECT_TO_CONFERENCE_RESPONSE
