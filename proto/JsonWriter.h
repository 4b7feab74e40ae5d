#pragma once

// The one way every command and record writes its text: by hand, piece by piece, with
// no whitespace between tokens. The writer puts exactly one "," between two members or
// two items, so a command only says which members it writes, in its order:
//
//     std::string Command::Serialize() const
//     {
//         JsonWriter writer;
//         writer.BeginObjectCommand(NAME);                 // {"connect_response":{
//         writer.Member(RESULT, result)                    // "result":1
//             .Member(SERVER_VERSION, server_version)      // ,"server_version":400
//             .OptionalText(ACCESS_TOKEN, access_token)    // only when not empty
//             .OptionalNumber(USER_ID, user_id, -1)        // only when not -1
//             .OptionalFlag(DELETED, deleted);             // "deleted":1 only when true
//         writer.EndObjectCommand();                       // }}
//         return writer.Take();
//     }
//
// Array payloads: BeginArrayCommand(NAME), then items (record.Serialize(writer),
// writer.Text(guid), writer.Number(id)), then EndArrayCommand(). The bare forms are
// JsonWriter::NullCommand(NAME) ("{"ping":null}") and BareCommand(NAME) ("{"disconnect"}").
//
// Values: texts are escaped with Common::JSON::Screen and quoted ("/" becomes "\/",
// control bytes "\u00XX", UTF-8 passes through); integers are plain decimal as printf's
// %d/%u/%ld/%lu write them; enumerations as their underlying integer; a flag is the
// digit 1 or 0, never a JSON boolean.
//
// A command whose text is irregular can append to Out() directly.
//
// Threads: a writer belongs to the thread that builds one text.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Proto
{

// Appends `value` escaped and between double quotes.
void AppendText(std::string& out, std::string_view value);
// Appends the decimal form of `value`.
void AppendNumber(std::string& out, int32_t value);
void AppendNumber(std::string& out, uint32_t value);
void AppendNumber(std::string& out, int64_t value);
void AppendNumber(std::string& out, uint64_t value);

class JsonWriter
{
public:
    JsonWriter() = default;
    explicit JsonWriter(std::size_t reserve) { out_.reserve(reserve); }

    // {"name":{ ... }}  and  {"name":[ ... ]}
    JsonWriter& BeginObjectCommand(std::string_view name);
    JsonWriter& EndObjectCommand();
    JsonWriter& BeginArrayCommand(std::string_view name);
    JsonWriter& EndArrayCommand();
    // {"name":null}  and the payload-less  {"name"}
    static std::string NullCommand(std::string_view name);
    static std::string BareCommand(std::string_view name);

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();

    // "key": (the next value belongs to it)
    JsonWriter& Key(std::string_view key);

    // A value: after Key(), or an item of an array.
    JsonWriter& Text(std::string_view value);
    JsonWriter& Number(int32_t value);
    JsonWriter& Number(uint32_t value);
    JsonWriter& Number(int64_t value);
    JsonWriter& Number(uint64_t value);
    template <class E>
        requires std::is_enum_v<E>
    JsonWriter& Number(E value)
    {
        return Number(static_cast<std::underlying_type_t<E>>(value));
    }
    JsonWriter& Flag(bool value);
    JsonWriter& Null();
    // A value that is already JSON text (written by another writer).
    JsonWriter& Raw(std::string_view json);

    // Members.
    JsonWriter& Member(std::string_view key, std::string_view text) { return Key(key).Text(text); }
    JsonWriter& Member(std::string_view key, const char* text) { return Key(key).Text(text); }
    JsonWriter& Member(std::string_view key, const std::string& text) { return Key(key).Text(text); }
    template <class T>
        requires(std::is_integral_v<T> || std::is_enum_v<T>) && (!std::is_same_v<T, bool>)
    JsonWriter& Member(std::string_view key, T value)
    {
        return Key(key).Number(value);
    }
    // "key":1 or "key":0, always written.
    JsonWriter& FlagMember(std::string_view key, bool value) { return Key(key).Flag(value); }

    // Written only when the text is not empty.
    JsonWriter& OptionalText(std::string_view key, std::string_view text)
    {
        return text.empty() ? *this : Member(key, text);
    }
    // Written only when the number differs from `unset` (0 unless given).
    template <class T>
        requires(std::is_integral_v<T> || std::is_enum_v<T>) && (!std::is_same_v<T, bool>)
    JsonWriter& OptionalNumber(std::string_view key, T value, std::type_identity_t<T> unset = T{})
    {
        return value == unset ? *this : Member(key, value);
    }
    // "key":1, written only when the flag is true.
    JsonWriter& OptionalFlag(std::string_view key, bool value) { return value ? FlagMember(key, true) : *this; }

    const std::string& View() const { return out_; }
    std::string& Out() { return out_; }
    std::string Take() { return std::move(out_); }

private:
    // Writes "," when a member or item precedes the next one at this level.
    void Separate();

    std::string out_;
    bool first_ = true;      // nothing written yet in the innermost open object or array
    bool after_key_ = false; // a key was written and waits for its value
};

} // namespace Proto
