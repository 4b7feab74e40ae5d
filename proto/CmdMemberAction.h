#pragma once

// member_action: a moderator's request concerning members, a member's answer to one,
// or the server's refusal of a request. Its "id" holds a list of member ids.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Proto::MEMBER_ACTION
{

inline constexpr std::string_view NAME = CommandName(CommandType::MemberAction);
inline constexpr std::string_view IDS = "id";
inline constexpr std::string_view ACTION = "action";
inline constexpr std::string_view RESULT = "result";
inline constexpr std::string_view ACTOR_ID = "actor_id";
inline constexpr std::string_view ACTOR_NAME = "actor_name";
inline constexpr std::string_view GRANTS = "grants";

enum class Action : int32_t
{
    None = 0,                 // an answer or a refusal
    TurnCamera = 1,           // on or off
    TurnMicrophone = 2,       // on or off
    TurnDemonstration = 3,    // screen sharing on or off
    TurnSpeaker = 4,          // speaker role on or off (also the consent to want_speak)
    MoveToTop = 5,            // of the member list
    RemoteControlRequest = 6, // of the member's shared screen
    RemoteControlEnd = 7,
    MuteMicrophone = 8,
    Remove = 9, // from the conference
};

enum class Result : int32_t
{
    Undefined = 0,  // a request
    NotAllowed = 2, // server only: the sender may not manage the conference
    Granted = 3,
    Rejected = 4,
    Busy = 5, // still asking the user about an earlier request
};

class Command
{
public:
    Command();
    // A request to the members `ids`.
    Command(const std::vector<int64_t>& ids, Action action, uint32_t grants);
    Command(Action action, Result result, int64_t actor_id, std::string_view actor_name);
    explicit Command(Result result);
    // An answer to the member `id` who made the request.
    Command(int64_t id, Result result);
    ~Command();

    // "id" always (also as []), then action, result, actor_id, actor_name and grants,
    // each only when set.
    std::string Serialize() const;
    // The payload must be an object holding "id" (walked as a list of numbers and
    // appended to `ids`); the other members are read when present.
    bool Parse(std::string_view text);

    std::vector<int64_t> ids; // the targets of a request; in an answer, the requester
    Action action = Action::None;
    Result result = Result::Undefined;
    int64_t actor_id = 0; // from the server: who asked or answered
    std::string actor_name;
    uint32_t grants = 0; // carried with an action; this client sends 0
};

} // namespace Proto::MEMBER_ACTION
