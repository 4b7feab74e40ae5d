#pragma once

// connect_request: the logon that opens every connection to the server (signalling
// session, media link over WebSocket, speed test). Carries the password or an access
// token: never log its fields.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::CONNECT_REQUEST
{

inline constexpr std::string_view NAME = CommandName(CommandType::ConnectRequest);
inline constexpr std::string_view CLIENT_TYPE = "client_type";
inline constexpr std::string_view CHANNEL_TYPE = "channel_type";
inline constexpr std::string_view CLIENT_VERSION = "client_version";
inline constexpr std::string_view SYSTEM = "system";
inline constexpr std::string_view LOGIN = "login";
inline constexpr std::string_view PASSWORD = "password";
inline constexpr std::string_view ACCESS_TOKEN = "access_token";

enum class ClientType : int32_t
{
    Default = 0, // this client; not written
};

enum class ChannelType : int32_t
{
    Signalling = 0, // not written
    Media = 1,      // media link over WebSocket
    SpeedTest = 2,  // network speed test
};

class Command
{
public:
    Command();
    Command(ClientType client_type, ChannelType channel_type, uint32_t client_version, std::string_view system,
            std::string_view login, std::string_view password, std::string_view access_token);
    ~Command();

    // Every member is optional (numbers unless 0, texts unless empty), written in field
    // order; a default command is {"connect_request":{}}.
    std::string Serialize() const;
    bool Parse(std::string_view text);

    ClientType client_type = ClientType::Default;
    ChannelType channel_type = ChannelType::Signalling;
    uint32_t client_version = 0;
    std::string system;
    std::string login;
    std::string password;
    std::string access_token;
};

} // namespace Proto::CONNECT_REQUEST
