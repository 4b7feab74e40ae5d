/*
 * Builds JSON text by appending tokens to one string, with commas placed by two flags instead of a
 * stack of open levels. Keys, values and nested containers first go through Separate, which writes
 * a comma or nothing; a Begin call then marks a fresh level, and an End call marks the outer level
 * as already holding an item. The pairing of calls is not checked, so callers must close what they
 * open and give each key exactly one value.
 */
#include "proto/JsonWriter.h"

#include "app/JSONSymbolsScreener.h"

#include <charconv>

namespace Proto
{

namespace
{

// Bytes that Common::JSON::Screen rewrites: control bytes, '"', '/' and '\'.
bool NeedsEscape(std::string_view value)
{
    for (const char c : value)
    {
        // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, hence
        // below 0x20, and send such texts down the slower escaping path.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == '"' || byte == '/' || byte == '\\')
            return true;
    }
    return false;
}

template <class T>
void AppendDecimal(std::string& out, T value)
{
    // The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters, so
    // the conversion can't run out of room and its error code needs no check.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, result.ptr);
}

} // namespace

void AppendText(std::string& out, std::string_view value)
{
    // Most texts hold nothing to escape; they are copied as they are, which gives the
    // same bytes as the escaping helper without its temporary strings.
    if (!NeedsEscape(value))
    {
        out += '"';
        out.append(value);
        out += '"';
        return;
    }
    out.append(quot(Common::JSON::Screen(value)));
}

void AppendNumber(std::string& out, int32_t value)
{
    AppendDecimal(out, value);
}

void AppendNumber(std::string& out, uint32_t value)
{
    AppendDecimal(out, value);
}

void AppendNumber(std::string& out, int64_t value)
{
    AppendDecimal(out, value);
}

void AppendNumber(std::string& out, uint64_t value)
{
    AppendDecimal(out, value);
}

// ---------------------------------------------------------------------------------

void JsonWriter::Separate()
{
    // A value right after its key gets no comma. For members a and b, Key(a) clears first_, the
    // value of a only clears after_key_, and Key(b) then writes the comma: "a":1,"b":2.
    if (after_key_)
    {
        after_key_ = false;
        return;
    }
    if (!first_)
        out_ += ',';
    first_ = false;
}

JsonWriter& JsonWriter::BeginObjectCommand(std::string_view name)
{
    // Bypasses Separate, so no comma is ever put before the command; it has to open the text.
    out_ += '{';
    out_.append(quot(name));
    out_.append(":{");
    first_ = true;
    after_key_ = false;
    return *this;
}

JsonWriter& JsonWriter::EndObjectCommand()
{
    out_.append("}}");
    first_ = false;
    after_key_ = false;
    return *this;
}

JsonWriter& JsonWriter::BeginArrayCommand(std::string_view name)
{
    out_ += '{';
    out_.append(quot(name));
    out_.append(":[");
    first_ = true;
    after_key_ = false;
    return *this;
}

JsonWriter& JsonWriter::EndArrayCommand()
{
    out_.append("]}");
    first_ = false;
    after_key_ = false;
    return *this;
}

std::string JsonWriter::NullCommand(std::string_view name)
{
    std::string out = "{";
    out += quot(name);
    out += ":null}";
    return out;
}

std::string JsonWriter::BareCommand(std::string_view name)
{
    std::string out = "{";
    out += quot(name);
    out += "}";
    return out;
}

JsonWriter& JsonWriter::BeginObject()
{
    Separate();
    out_ += '{';
    first_ = true;
    return *this;
}

JsonWriter& JsonWriter::EndObject()
{
    out_ += '}';
    // The closed object is itself an item of the level around it, so its next sibling needs a
    // comma even if the object was empty.
    first_ = false;
    return *this;
}

JsonWriter& JsonWriter::BeginArray()
{
    Separate();
    out_ += '[';
    first_ = true;
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    out_ += ']';
    first_ = false;
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key)
{
    Separate();
    // Keys are fixed ASCII names: quoted, never escaped.
    out_ += '"';
    out_.append(key);
    out_.append("\":");
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::Text(std::string_view value)
{
    Separate();
    AppendText(out_, value);
    return *this;
}

JsonWriter& JsonWriter::Number(int32_t value)
{
    Separate();
    AppendNumber(out_, value);
    return *this;
}

JsonWriter& JsonWriter::Number(uint32_t value)
{
    Separate();
    AppendNumber(out_, value);
    return *this;
}

JsonWriter& JsonWriter::Number(int64_t value)
{
    Separate();
    AppendNumber(out_, value);
    return *this;
}

JsonWriter& JsonWriter::Number(uint64_t value)
{
    Separate();
    AppendNumber(out_, value);
    return *this;
}

JsonWriter& JsonWriter::Flag(bool value)
{
    Separate();
    out_ += value ? '1' : '0';
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    Separate();
    out_.append("null");
    return *this;
}

// The text goes in unescaped and unchecked, so it must be one complete value; an empty one would
// leave a key with nothing after it.
JsonWriter& JsonWriter::Raw(std::string_view json)
{
    Separate();
    out_.append(json);
    return *this;
}

} // namespace Proto
