#pragma once

// The one way every command and record reads a received text.
//
// A command with an object payload:
//
//     bool Command::Parse(std::string_view text)
//     {
//         JsonReader reader(text, NAME);      // strict parse, root object, member NAME
//         reader.Require(RESULT, result)      // absent (or payload not an object): failure
//             .Read(SERVER_VERSION, server_version)
//             .Read(ID, id)
//             .Read(ACCESS_TOKEN, access_token);
//         return reader.Finish();             // logs the first failure once, on "Error"
//     }
//
// A command with an array payload:  JsonReader reader(text, NAME);
//                                    reader.PayloadRecords(messages);  // or PayloadList(guids)
//                                    return reader.Finish();
// A record:                          RecordReader reader(object, "member");
//                                    reader.Require(ID, id).Read(NAME_, name)...;
//                                    reader.ReadRecords(GROUPS, groups);
//                                    return reader.Finish();
//
// Reading stops at the first failure: every later Read is skipped, the fields read
// before it keep their new values, and Finish() logs exactly one line and returns
// false. Read lists of records last, so that a record that fails for a later member
// does not first log the rejected items of its list.
//
// What each field type accepts (anything else is a type error that fails the read):
//   std::string          a string, unchanged
//   int32_t, uint32_t,   a number or a boolean (as 0 or 1)
//   32-bit enumerations
//   int64_t, uint64_t    a number; no boolean
//   bool (a flag)        a boolean, or a number cut to 32 bits (ReadFlag8: to 8 bits),
//                        true when that is not 0
// A number is cut toward zero and keeps the low bits its field holds (two's complement):
// -1 reads as 4294967295 in an unsigned 32-bit field and 18446744073709551615 in an
// unsigned 64-bit one, 2^32 + 1 as 1 in a 32-bit field, 256 as false in an 8-bit flag.
// Enumerations get no range check. Only a number without a whole value in 64 bits (not
// finite, below -2^63, from 2^64 on, such as 1e20) fails.

// Lists are walked as the JSON library walks a value: an array item by item, an
// object's values in key order, null as no item, any other value as one item. Items of
// a record list must all be objects (else the read fails); an item whose record Parse
// returns false is skipped (that record logs its own line).
//
// No log line carries a field value or the text's content, so passwords, tokens and
// keys never reach the log through a parse error.
//
// Threads: a reader belongs to the thread that reads one text; it shares nothing.

#include "proto/JsonFwd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Proto
{

// The first failure met while reading one text or record.
class ReadState
{
public:
    bool Failed() const { return failed_; }
    bool Syntax() const { return syntax_; }
    std::size_t Byte() const { return byte_; }
    const std::string& What() const { return what_; }

    // Only the first failure counts; later ones are ignored.
    void Fail(std::string what);
    void FailSyntax(std::size_t byte, std::string what);

private:
    bool failed_ = false;
    bool syntax_ = false;
    std::size_t byte_ = 0;
    std::string what_;
};

enum class Presence
{
    Optional, // absent: the field keeps its value
    Required, // absent, or no object to read from: the read fails
};

// Reads the members of one JSON object into fields. Built over no object (a payload
// that is not an object), every optional read is skipped and every required one fails.
class JsonFields
{
public:
    JsonFields(const JsonObject* object, ReadState& state);

    bool IsObject() const { return object_ != nullptr; }
    bool Has(std::string_view key) const;
    bool Ok() const { return !state_->Failed(); }
    const ReadState& State() const { return *state_; }

    JsonFields& Read(std::string_view key, std::string& field, Presence presence = Presence::Optional);
    JsonFields& Read(std::string_view key, int32_t& field, Presence presence = Presence::Optional);
    JsonFields& Read(std::string_view key, uint32_t& field, Presence presence = Presence::Optional);
    JsonFields& Read(std::string_view key, int64_t& field, Presence presence = Presence::Optional);
    JsonFields& Read(std::string_view key, uint64_t& field, Presence presence = Presence::Optional);
    JsonFields& Read(std::string_view key, bool& field, Presence presence = Presence::Optional);
    // A flag read as an 8-bit value: 256 is false.
    JsonFields& ReadFlag8(std::string_view key, bool& field, Presence presence = Presence::Optional);

    // An enumeration reads as its underlying integer type.
    template <class E>
        requires std::is_enum_v<E>
    JsonFields& Read(std::string_view key, E& field, Presence presence = Presence::Optional)
    {
        auto value = static_cast<std::underlying_type_t<E>>(field);
        Read(key, value, presence);
        field = static_cast<E>(value);
        return *this;
    }

    template <class T>
    JsonFields& Require(std::string_view key, T& field)
    {
        return Read(key, field, Presence::Required);
    }

    // A list of texts or numbers; each item converted as the field type above says.
    JsonFields& ReadList(std::string_view key, std::vector<std::string>& items, Presence presence = Presence::Optional);
    JsonFields& ReadList(std::string_view key, std::vector<int32_t>& items, Presence presence = Presence::Optional);
    JsonFields& ReadList(std::string_view key, std::vector<uint32_t>& items, Presence presence = Presence::Optional);
    JsonFields& ReadList(std::string_view key, std::vector<int64_t>& items, Presence presence = Presence::Optional);
    JsonFields& ReadList(std::string_view key, std::vector<uint64_t>& items, Presence presence = Presence::Optional);

    // A list of records: every item must be an object; each is read into a fresh
    // default Record with its Parse(const JsonObject&) and appended when that succeeds.
    template <class Record>
    JsonFields& ReadRecords(std::string_view key, std::vector<Record>& records, Presence presence = Presence::Optional)
    {
        WalkObjects(key, presence, &AppendRecord<Record>, &records);
        return *this;
    }

    // Every object item of a list, handed to `sink(context, object)`; for list items
    // that are not records of their own.
    using ObjectSink = void (*)(void* context, const JsonObject& item);
    void WalkObjects(std::string_view key, Presence presence, ObjectSink sink, void* context);

protected:
    template <class Record>
    static void AppendRecord(void* context, const JsonObject& item)
    {
        Record record;
        if (record.Parse(item))
            static_cast<std::vector<Record>*>(context)->push_back(std::move(record));
    }

    const JsonValue* Find(std::string_view key, Presence presence);

    const JsonObject* object_;
    ReadState* state_;
};

namespace detail
{
// Holds the state for the readers below; a base so that it exists before JsonFields.
struct ReadStateHolder
{
    ReadState own_state_;
};
} // namespace detail

// How a command words the line of a text that is not JSON at all.
enum class SyntaxLog
{
    Standard,  // "proto::{name} :: error parse json (byte: {b}, what: {w})"
    Negotiate, // "proto::{name} :: parse error (byte:{b}, what:{w})" (single sign-on)
};

// Reads one received command text: parses it strictly (no comments, nothing but
// whitespace after the value), requires an object root holding the member `name`
// (exact case) and reads the payload's members through the JsonFields operations.
class JsonReader : private detail::ReadStateHolder, public JsonFields
{
public:
    // `name` must outlive the reader (command names are static constants).
    JsonReader(std::string_view text, std::string_view name, SyntaxLog style = SyntaxLog::Standard);
    ~JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // False when the text could not be parsed or lacks the member.
    bool HasPayload() const { return payload_ != nullptr; }
    bool PayloadIsNull() const;

    // An array payload (the payload itself is the list, walked as described above).
    JsonReader& PayloadList(std::vector<std::string>& items);
    JsonReader& PayloadList(std::vector<int32_t>& items);
    JsonReader& PayloadList(std::vector<uint32_t>& items);
    JsonReader& PayloadList(std::vector<int64_t>& items);
    JsonReader& PayloadList(std::vector<uint64_t>& items);

    template <class Record>
    JsonReader& PayloadRecords(std::vector<Record>& records)
    {
        WalkPayloadObjects(&AppendRecord<Record>, &records);
        return *this;
    }
    void WalkPayloadObjects(ObjectSink sink, void* context);

    // True when everything was read; otherwise logs the first failure on "Error" at
    // critical level (once) and returns false.
    bool Finish();
    // The same result, but only a text that is not JSON is logged; for the few
    // commands whose other failures are silent.
    bool FinishQuietly();

private:
    std::unique_ptr<JsonValue> root_;
    const JsonValue* payload_ = nullptr;
    std::string_view name_;
    SyntaxLog style_;
    bool logged_ = false;
};

// Reads one record from an already parsed object; failures are logged as
// "proto::{record} :: error parse json (byte: 0, what: {w})".
class RecordReader : private detail::ReadStateHolder, public JsonFields
{
public:
    // `record` ("member", "group", ...) must outlive the reader.
    RecordReader(const JsonObject& object, std::string_view record);
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    bool Finish();

private:
    std::string_view record_;
    bool logged_ = false;
};

} // namespace Proto
