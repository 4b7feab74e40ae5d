#pragma once

// create_temp_conference: from the client, asks for a temporary conference under a tag
// it chose; from the server, that conference has been created.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>

namespace Proto::CREATE_TEMP_CONFERENCE
{

inline constexpr std::string_view NAME = CommandName(CommandType::CreateTempConference);
inline constexpr std::string_view TAG = "tag";

class Command
{
public:
    Command();
    explicit Command(std::string_view tag);
    ~Command();

    // "tag", always (also when empty).
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    std::string tag;
};

} // namespace Proto::CREATE_TEMP_CONFERENCE
