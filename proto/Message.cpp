/*
 * Fills a chat entry from constructor arguments or a parsed JSON object and writes it back as a
 * flat JSON object. Empty texts and zero numbers are not written, and Parse keeps the old value of
 * a field whose member is absent, so a reused Message needs Clear before Parse or values of the
 * previous entry stay in it.
 */
#include "proto/Message.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto
{

Message::Message() = default;

// Author, sender and subscriber each come as an id followed by a name, all of the same types, so a
// swapped pair compiles unnoticed. The texts are copied, so the views need to live only during the
// call.
Message::Message(std::string_view guid, int64_t dt, MessageType type, int64_t author_id, std::string_view author_name,
                 int64_t sender_id, std::string_view sender_name, int64_t subscriber_id,
                 std::string_view subscriber_name, std::string_view conference_tag, std::string_view conference_name,
                 MessageStatus status, std::string_view text, int32_t call_duration, CallResult call_result,
                 std::string_view preview, std::string_view data, std::string_view url)
    : guid(guid), dt(dt), type(type), author_id(author_id), author_name(author_name), sender_id(sender_id),
      sender_name(sender_name), subscriber_id(subscriber_id), subscriber_name(subscriber_name),
      conference_tag(conference_tag), conference_name(conference_name), status(status), text(text),
      call_duration(call_duration), call_result(call_result), preview(preview), data(data), url(url)
{
}

Message::~Message() = default;

std::string Message::Serialize() const
{
    JsonWriter writer;
    Serialize(writer);
    return writer.Take();
}

void Message::Serialize(JsonWriter& writer) const
{
    // Only guid is written unconditionally: a default Message gives {"guid":""}. For the numbers
    // just 0 counts as unset, so an author_id of -1 is written. text holds JSON itself but goes
    // out as an escaped string, not as a nested object.
    writer.BeginObject()
        .Member(GUID, guid)
        .OptionalNumber(DT, dt)
        .OptionalNumber(TYPE, type)
        .OptionalNumber(AUTHOR_ID, author_id)
        .OptionalText(AUTHOR_NAME, author_name)
        .OptionalNumber(SENDER_ID, sender_id)
        .OptionalText(SENDER_NAME, sender_name)
        .OptionalNumber(SUBSCRIBER_ID, subscriber_id)
        .OptionalText(SUBSCRIBER_NAME, subscriber_name)
        .OptionalText(CONFERENCE_TAG, conference_tag)
        .OptionalText(CONFERENCE_NAME, conference_name)
        .OptionalNumber(STATUS, status)
        .OptionalText(TEXT, text)
        .OptionalNumber(CALL_RESULT, call_result)
        .OptionalNumber(CALL_DURATION, call_duration)
        .OptionalText(PREVIEW, preview)
        .OptionalText(DATA, data)
        .OptionalText(URL, url)
        .EndObject();
}

bool Message::Parse(const JsonObject& object)
{
    RecordReader reader(object, "message");
    // Members are looked up by key, so their order in the received object doesn't matter. The
    // order here decides what survives a failure: a bad status still leaves the new guid, names
    // and tag in place, while text and the fields after it keep their old values.
    reader.Require(GUID, guid)
        .Read(DT, dt)
        .Read(TYPE, type)
        .Read(AUTHOR_ID, author_id)
        .Read(AUTHOR_NAME, author_name)
        .Read(SENDER_ID, sender_id)
        .Read(SENDER_NAME, sender_name)
        .Read(SUBSCRIBER_ID, subscriber_id)
        .Read(SUBSCRIBER_NAME, subscriber_name)
        .Read(CONFERENCE_TAG, conference_tag)
        .Read(CONFERENCE_NAME, conference_name)
        .Read(STATUS, status)
        .Read(TEXT, text)
        .Read(CALL_RESULT, call_result)
        .Read(CALL_DURATION, call_duration)
        .Read(PREVIEW, preview)
        .Read(DATA, data)
        .Read(URL, url);
    return reader.Finish();
}

// Assigning a default Message resets each field to its initializer in the class, so a field added
// later is covered without a change here.
void Message::Clear()
{
    *this = Message();
}

} // namespace Proto
