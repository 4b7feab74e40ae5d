#pragma once

// The keys of the records Member, Group, Conference, Message and Blob. Several records
// share a key ("id", "name", "grants", ...), so they live in one place in Proto.

#include <string_view>

namespace Proto
{

inline constexpr std::string_view ID = "id";
inline constexpr std::string_view TYPE = "type";
inline constexpr std::string_view STATE = "state";
inline constexpr std::string_view LOGIN = "login";
// "name" of a member, group or conference; NAME_ keeps it apart from a command's NAME.
inline constexpr std::string_view NAME_ = "name";
// "name" of a blob, which has no command name beside it.
inline constexpr std::string_view NAME = "name";
inline constexpr std::string_view NUMBER = "number";
inline constexpr std::string_view GROUPS = "groups";
inline constexpr std::string_view ICON = "icon";
inline constexpr std::string_view AVATAR = "avatar";
inline constexpr std::string_view MAX_INPUT_BITRATE = "max_input_bitrate";
inline constexpr std::string_view ORDER = "order";
inline constexpr std::string_view HAS_CAMERA = "has_camera";
inline constexpr std::string_view HAS_MICROPHONE = "has_microphone";
inline constexpr std::string_view HAS_DEMONSTRATION = "has_demonstration";
inline constexpr std::string_view GRANTS = "grants";
inline constexpr std::string_view DELETED = "deleted";

inline constexpr std::string_view PARENT_ID = "parent_id";
inline constexpr std::string_view TAG = "tag";
inline constexpr std::string_view OWNER_ID = "owner_id";
inline constexpr std::string_view PASSWORD = "password";
inline constexpr std::string_view LEVEL = "level";

inline constexpr std::string_view DESCR = "descr";
inline constexpr std::string_view FOUNDER = "founder";
inline constexpr std::string_view FOUNDER_ID = "founder_id";
inline constexpr std::string_view DURATION = "duration";
inline constexpr std::string_view MEMBERS = "members";
inline constexpr std::string_view CONNECT_MEMBERS = "connect_members";
inline constexpr std::string_view TEMP = "temp";

inline constexpr std::string_view GUID = "guid";
inline constexpr std::string_view DT = "dt";
inline constexpr std::string_view AUTHOR_ID = "author_id";
inline constexpr std::string_view AUTHOR_NAME = "author_name";
inline constexpr std::string_view SENDER_ID = "sender_id";
inline constexpr std::string_view SENDER_NAME = "sender_name";
inline constexpr std::string_view SUBSCRIBER_ID = "subscriber_id";
inline constexpr std::string_view SUBSCRIBER_NAME = "subscriber_name";
inline constexpr std::string_view CONFERENCE_TAG = "conference_tag";
inline constexpr std::string_view CONFERENCE_NAME = "conference_name";
inline constexpr std::string_view STATUS = "status";
inline constexpr std::string_view TEXT = "text";
inline constexpr std::string_view CALL_DURATION = "call_duration";
inline constexpr std::string_view CALL_RESULT = "call_result";
inline constexpr std::string_view PREVIEW = "preview";
inline constexpr std::string_view DATA = "data";
inline constexpr std::string_view URL = "url";

inline constexpr std::string_view ACTION = "action";
inline constexpr std::string_view DESCRIPTION = "description";

} // namespace Proto
