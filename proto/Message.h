#pragma once

// One chat entry: a text message, a call or conference notice, or a read receipt. Also
// the local store's message row and the item of the chat pane.
//
// Threads: a plain value, used by the thread that holds it.

#include "proto/JsonFwd.h"
#include "proto/RecordKeys.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Proto
{

class JsonWriter;

// Other values are carried unchanged.
enum class MessageType : int32_t
{
    Undefined = 0, // unset, not written
    Text = 1,
    CallNotice = 2,
    ConferenceNotice = 3,
    AnyAuthor = 14, // unread (and receipted) whoever wrote it
};

// Unread while below Readed.
enum class MessageStatus : int32_t
{
    Undefined = 0, // unset, not written
    Created = 1,
    Sended = 2,
    Delivered = 3,
    Readed = 4,
};

enum class CallResult : int32_t
{
    Undefined = 0, // not a call notice, not written
    Started = 1,
    Missed = 2,
    Rejected = 3,
    Busy = 4,
    Offline = 5,
};

class Message
{
public:
    Message();
    Message(std::string_view guid, int64_t dt, MessageType type, int64_t author_id, std::string_view author_name,
            int64_t sender_id, std::string_view sender_name, int64_t subscriber_id, std::string_view subscriber_name,
            std::string_view conference_tag, std::string_view conference_name, MessageStatus status,
            std::string_view text, int32_t call_duration, CallResult call_result, std::string_view preview,
            std::string_view data, std::string_view url);
    ~Message();
    // Declared because the destructor is: keeps moves cheap when lists of records are sorted or handed on.
    Message(const Message&) = default;
    Message(Message&&) noexcept = default;
    Message& operator=(const Message&) = default;
    Message& operator=(Message&&) noexcept = default;

    // {"guid":..,...}: guid always, the rest when it carries something; "call_result"
    // is written before "call_duration".
    std::string Serialize() const;
    void Serialize(JsonWriter& writer) const;
    // Overwrites the fields present in `object` ("guid" required); false after one
    // "Error" line.
    bool Parse(const JsonObject& object);

    void Clear();
    // True when `guid` equals the given text byte for byte.
    bool operator==(std::string_view other_guid) const { return guid == other_guid; }

    std::string guid; // 36-character random UUID of the creating client
    int64_t dt = 0;   // seconds since 1970-01-01 00:00 UTC
    MessageType type = MessageType::Undefined;
    int64_t author_id = 0;
    std::string author_name;
    int64_t sender_id = 0;
    std::string sender_name;
    int64_t subscriber_id = 0;
    std::string subscriber_name;
    std::string conference_tag; // empty for a private message
    std::string conference_name;
    MessageStatus status = MessageStatus::Undefined;
    std::string text; // the content, itself a JSON text
    int32_t call_duration = 0;
    CallResult call_result = CallResult::Undefined;
    std::string preview; // attachment texts, carried unchanged
    std::string data;
    std::string url;
};

} // namespace Proto
