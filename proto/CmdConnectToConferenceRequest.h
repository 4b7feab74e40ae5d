#pragma once

// connect_to_conference_request: asks to join the conference with a given tag, telling
// which of camera, microphone and shared screen the user brings.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <string>
#include <string_view>

namespace Proto::CONNECT_TO_CONFERENCE_REQUEST
{

inline constexpr std::string_view NAME = CommandName(CommandType::ConnectToConferenceRequest);
inline constexpr std::string_view TAG = "tag";
inline constexpr std::string_view CONNECT_MEMBERS = "connect_members";
inline constexpr std::string_view HAS_CAMERA = "has_camera";
inline constexpr std::string_view HAS_MICROPHONE = "has_microphone";
inline constexpr std::string_view HAS_DEMONSTRATION = "has_demonstration";

class Command
{
public:
    Command();
    explicit Command(std::string_view tag);
    Command(std::string_view tag, bool connect_members, bool has_camera, bool has_microphone,
            bool has_demonstration);
    ~Command();

    // "tag" always (also when empty), then each flag as 1 only when true.
    std::string Serialize() const;
    // No member is required; a payload that is not an object reads nothing.
    bool Parse(std::string_view text);

    std::string tag;
    bool connect_members = false; // the conference's own flag, passed through
    bool has_camera = false;
    bool has_microphone = false;
    bool has_demonstration = false;
};

} // namespace Proto::CONNECT_TO_CONFERENCE_REQUEST
