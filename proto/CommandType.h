#pragma once

// The numbers by which a received signalling text is recognised, and the command
// names they stand for. Every command class takes its NAME from CommandName(), so the
// recogniser and the writers share one spelling of each name.
//
// Threads: pure functions over immutable tables; any thread.

#include <array>
#include <cstdint>
#include <string_view>

namespace Proto
{

enum class CommandType : int32_t
{
    Unknown = 0,
    UserUpdateRequest = 1,
    UserUpdateResponse = 2,
    SSONegotiateRequest = 3,
    SSONegotiateResponse = 4,
    ConnectRequest = 5,
    ConnectResponse = 6,
    Disconnect = 7,
    ChangeServer = 8,
    Ping = 9,
    SetMaxBitrate = 10,
    UpdateGrants = 11,
    ContactList = 12,
    SearchContact = 13,
    ContactsUpdate = 14,
    GroupList = 15,
    ConferencesList = 16,
    DeviceParams = 17,
    DeviceConnect = 18,
    DeviceDisconnect = 19,
    RendererConnect = 20,
    RendererDisconnect = 21,
    ResolutionChange = 22,
    MicrophoneActive = 23,
    CallRequest = 24,
    CallResponse = 25,
    ConferenceUpdateRequest = 26,
    ConferenceUpdateResponse = 27,
    CreateTempConference = 28,
    SendConnectToConference = 29,
    ConnectToConferenceRequest = 30,
    ConnectToConferenceResponse = 31,
    DisconnectFromConference = 32,
    GroupUpdateRequest = 33,
    GroupUpdateResponse = 34,
    ChangeContactState = 35,
    TurnSpeaker = 36,
    ChangeMemberState = 37,
    MemberAction = 38,
    WantSpeak = 39,
    ScheduleConnect = 40,
    DeliveryMessages = 41,
    LoadMessages = 42,
    DeliveryBlobs = 43,
    LoadBlobs = 44,
    RequestMediaAddresses = 45,
    MediaAddressesList = 46,
};

inline constexpr int32_t kCommandCount = 46;

namespace detail
{
inline constexpr std::array<std::string_view, kCommandCount + 1> kCommandNames = {
    "",
    "user_update_request",
    "user_update_response",
    "sso_negotiate_request",
    "sso_negotiate_response",
    "connect_request",
    "connect_response",
    "disconnect",
    "change_server",
    "ping",
    "set_max_bitrate",
    "update_grants",
    "contact_list",
    "search_contact",
    "contacts_update",
    "group_list",
    "conferences_list",
    "device_params",
    "device_connect",
    "device_disconnect",
    "renderer_connect",
    "renderer_disconnect",
    "resolution_change",
    "microphone_active",
    "call_request",
    "call_response",
    "conference_update_request",
    "conference_update_response",
    "create_temp_conference",
    "send_connect_to_conference",
    "connect_to_conference_request",
    "connect_to_conference_response",
    "disconnect_from_conference",
    "group_update_request",
    "group_update_response",
    "change_contact_state",
    "turn_speaker",
    "change_member_state",
    "member_action",
    "want_speak",
    "schedule_connect",
    "delivery_messages",
    "load_messages",
    "delivery_blobs",
    "load_blobs",
    "request_media_addresses",
    "media_addresses_list",
};
} // namespace detail

// The command's name on the wire ("ping" for CommandType::Ping); empty for Unknown
// and for numbers outside the table.
constexpr std::string_view CommandName(CommandType type)
{
    const auto index = static_cast<int32_t>(type);
    if (index <= 0 || index > kCommandCount)
        return {};
    return detail::kCommandNames[static_cast<size_t>(index)];
}

// Classifies a received text without parsing it: only its first quoted word counts,
// compared case-insensitively for ASCII letters with every command name. Unknown when
// nothing matches (no quotes, an unknown word, anything else).
CommandType GetCommandType(std::string_view text);

} // namespace Proto
