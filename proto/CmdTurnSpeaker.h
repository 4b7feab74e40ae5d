#pragma once

// turn_speaker: the user takes the speaker role, or gives it up when already speaking
// (client to server). It has no payload; the server recognises it by its name.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>

namespace Proto::TURN_SPEAKER
{

inline constexpr std::string_view NAME = CommandName(CommandType::TurnSpeaker);

class Command
{
public:
    Command();
    ~Command();

    // Always {"turn_speaker"}, which is not JSON.
    std::string Serialize() const;
    // True when the text is a JSON object with a member "turn_speaker", whatever its
    // value. Only a text that is not JSON is logged; any other refusal is silent.
    bool Parse(std::string_view text);
};

} // namespace Proto::TURN_SPEAKER
