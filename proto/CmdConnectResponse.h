#pragma once

// connect_response: the server's answer to a logon. Carries the access token and the
// media key: never log them.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto::CONNECT_RESPONSE
{

inline constexpr std::string_view NAME = CommandName(CommandType::ConnectResponse);
inline constexpr std::string_view RESULT = "result";
inline constexpr std::string_view SERVER_VERSION = "server_version";
inline constexpr std::string_view ID = "id";
inline constexpr std::string_view CONNECTION_ID = "connection_id";
inline constexpr std::string_view ACCESS_TOKEN = "access_token";
inline constexpr std::string_view REDIRECT_URL = "redirect_url";
inline constexpr std::string_view NAME_ = "name";
inline constexpr std::string_view SECURE_KEY = "secure_key";
inline constexpr std::string_view SERVER_NAME = "server_name";
inline constexpr std::string_view OPTIONS = "options";
inline constexpr std::string_view GRANTS = "grants";
inline constexpr std::string_view MAX_OUTPUT_BITRATE = "max_output_bitrate";

enum class Result : int32_t
{
    Undefined = 0,
    Ok = 1,
    WrongCredentials = 2,
    UpdateRequired = 3,
    Redirect = 4, // the server to use is in redirect_url
    ServerFull = 5,
    InternalError = 6,
    Banned = 7,
};

class Command
{
public:
    Command();
    explicit Command(Result result);
    Command(Result result, uint32_t server_version, int64_t id, int64_t connection_id, std::string_view access_token,
            std::string_view name, std::string_view redirect_url, std::string_view secure_key,
            std::string_view server_name, uint32_t options, uint32_t grants, uint32_t max_output_bitrate);
    ~Command();

    std::string Serialize() const;
    // "result" is required.
    bool Parse(std::string_view text);

    Result result = Result::Undefined;
    uint32_t server_version = 0;
    int64_t id = 0;            // the user's own client id
    int64_t connection_id = 0; // this connection
    std::string access_token;  // for the media links and the speed test of this user
    std::string redirect_url;  // with Result::Redirect
    std::string name;          // the user's display name
    std::string secure_key;    // key of this client's own media streams
    std::string server_name;
    uint32_t options = 0;            // not interpreted by the client
    uint32_t grants = 0;             // the user's rights mask
    uint32_t max_output_bitrate = 0; // kbit/s, 0: no limit
};

} // namespace Proto::CONNECT_RESPONSE
