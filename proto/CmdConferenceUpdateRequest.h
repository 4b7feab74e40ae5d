#pragma once

// conference_update_request: creates, edits or deletes a conference, or adds the user to
// one or removes the user from one.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"
#include "proto/Conference.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::CONFERENCE_UPDATE_REQUEST
{

inline constexpr std::string_view NAME = CommandName(CommandType::ConferenceUpdateRequest);
inline constexpr std::string_view ACTION = "action";
inline constexpr std::string_view CONFERENCE = "conference";

enum class Action : int32_t
{
    Undefined = 0,
    Create = 1,   // the whole record as the conference dialog filled it
    Edit = 2,     // the whole record
    Delete = 3,   // a record with only the id
    AddMe = 4,    // a record with only the tag
    DeleteMe = 5, // a record with only the id
};

class Command
{
public:
    Command();
    // Holds its own copy of the record.
    Command(Action action, const Conference& conference);
    ~Command();

    // {"conference_update_request":{"action":..,"conference":{...}}}: both members, always,
    // action first.
    std::string Serialize() const;
    // "conference" is required and must be an object, read by the record's own Parse (a
    // record it refuses fails the text after the record's own line).
    bool Parse(std::string_view text);

    Action action = Action::Undefined;
    Conference conference;
};

} // namespace Proto::CONFERENCE_UPDATE_REQUEST
