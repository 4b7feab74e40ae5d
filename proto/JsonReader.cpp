#include "proto/JsonReader.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace Proto
{

static_assert(std::is_same_v<JsonObject, nlohmann::json::object_t>,
              "JsonObject must be the JSON library's own object type");

namespace
{

using nlohmann::json;
using value_t = nlohmann::json::value_t;

std::string KeyError(std::string_view key, std::string_view what)
{
    std::string text = "key \"";
    text.append(key);
    text.append("\": ");
    text.append(what);
    return text;
}

std::string TypeError(std::string_view key, std::string_view expected, const json& value)
{
    std::string what = "type must be ";
    what.append(expected);
    what.append(", but is ");
    what.append(value.type_name());
    return KeyError(key, what);
}

// A JSON number into T: fractions are cut toward zero and the whole value keeps as many
// of its low bits (two's complement) as T has, so -1 reads as every bit set and 2^32 + 1
// in a 32-bit field as 1, as the server's own readers take them. Fails only for a value
// with no whole number in 64 bits (not finite, below -2^63 or from 2^64 on). Every
// conversion is made on unsigned values or within range, so none is undefined.
template <class T>
bool NumberTo(const json& value, T& out)
{
    uint64_t bits = 0;
    switch (value.type())
    {
    case value_t::number_unsigned:
        bits = value.get_ref<const json::number_unsigned_t&>();
        break;
    case value_t::number_integer:
        bits = static_cast<uint64_t>(value.get_ref<const json::number_integer_t&>());
        break;
    case value_t::number_float:
    {
        const double number = value.get_ref<const json::number_float_t&>();
        if (!std::isfinite(number))
            return false;
        const double whole = std::trunc(number);
        // 2^63 and 2^64 are exact in a double.
        if (whole >= 0.0)
        {
            if (!(whole < std::ldexp(1.0, 64)))
                return false;
            bits = static_cast<uint64_t>(whole);
        }
        else
        {
            if (whole < -std::ldexp(1.0, 63))
                return false;
            bits = static_cast<uint64_t>(static_cast<int64_t>(whole));
        }
        break;
    }
    default:
        return false;
    }
    out = static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
    return true;
}

// Field kinds. Each returns false after recording the failure in `state`.
bool Convert(std::string_view key, const json& value, std::string& out, ReadState& state)
{
    if (!value.is_string())
    {
        state.Fail(TypeError(key, "string", value));
        return false;
    }
    out = value.get_ref<const json::string_t&>();
    return true;
}

template <class T>
bool ConvertNumber(std::string_view key, const json& value, T& out, ReadState& state)
{
    constexpr bool narrow = sizeof(T) == 4;
    if (narrow && value.is_boolean())
    {
        out = value.get<bool>() ? 1 : 0;
        return true;
    }
    if (!value.is_number())
    {
        state.Fail(TypeError(key, narrow ? "number or boolean" : "number", value));
        return false;
    }
    if (!NumberTo(value, out))
    {
        state.Fail(KeyError(key, "number without a whole value in 64 bits"));
        return false;
    }
    return true;
}

bool Convert(std::string_view key, const json& value, int32_t& out, ReadState& state)
{
    return ConvertNumber(key, value, out, state);
}
bool Convert(std::string_view key, const json& value, uint32_t& out, ReadState& state)
{
    return ConvertNumber(key, value, out, state);
}
bool Convert(std::string_view key, const json& value, int64_t& out, ReadState& state)
{
    return ConvertNumber(key, value, out, state);
}
bool Convert(std::string_view key, const json& value, uint64_t& out, ReadState& state)
{
    return ConvertNumber(key, value, out, state);
}

// A flag: a boolean, or a number cut to the flag's width (8 or 32 bits) and true when
// that is not 0, so 256 is false in an 8-bit flag and true in a 32-bit one.
template <class Width>
bool ConvertFlag(std::string_view key, const json& value, bool& out, ReadState& state)
{
    if (value.is_boolean())
    {
        out = value.get<bool>();
        return true;
    }
    if (!value.is_number())
    {
        state.Fail(TypeError(key, "boolean or number", value));
        return false;
    }
    Width number = 0;
    if (!NumberTo(value, number))
    {
        state.Fail(KeyError(key, "number without a whole value in 64 bits"));
        return false;
    }
    out = number != 0;
    return true;
}

// Calls `visit(item)` for each item of `value` walked as a list; stops when it returns false.
template <class Visit>
void WalkItems(const json& value, Visit&& visit)
{
    switch (value.type())
    {
    case value_t::null:
        return;
    case value_t::array:
        for (const auto& item : value.get_ref<const json::array_t&>())
        {
            if (!visit(item))
                return;
        }
        return;
    case value_t::object:
        // std::map: values in ascending byte order of their keys.
        for (const auto& [name, item] : value.get_ref<const json::object_t&>())
        {
            if (!visit(item))
                return;
        }
        return;
    default:
        visit(value);
        return;
    }
}

template <class T>
void ReadItems(std::string_view key, const json& value, std::vector<T>& items, ReadState& state)
{
    WalkItems(value, [&](const json& item) {
        T converted{};
        if (!Convert(key, item, converted, state))
            return false;
        items.push_back(std::move(converted));
        return true;
    });
}

void WalkObjectItems(std::string_view key, const json& value, JsonFields::ObjectSink sink, void* context,
                     ReadState& state)
{
    // Check every item first: a list with a stray non-object fails as a whole, before
    // any record is read (and logs nothing of its own).
    bool all_objects = true;
    WalkItems(value, [&](const json& item) {
        if (item.is_object())
            return true;
        std::string what = "item must be object, but is ";
        what.append(item.type_name());
        state.Fail(KeyError(key, what));
        all_objects = false;
        return false;
    });
    if (!all_objects)
        return;
    WalkItems(value, [&](const json& item) {
        sink(context, item.get_ref<const json::object_t&>());
        return true;
    });
}

// The library's explanation without the piece of input it quotes ("; last read: '...'"
// after a syntax error, "parsing '...'" after a number overflow): the text around the
// error may be a password or a token.
std::string Explanation(const std::exception& error)
{
    std::string what = error.what();
    for (const char* quote : {"; last read:", " parsing '"})
    {
        const auto quoted = what.find(quote);
        if (quoted != std::string::npos)
            what.erase(quoted);
    }
    return what;
}

std::shared_ptr<spdlog::logger> ErrorLog()
{
    return spdlog::get("Error");
}

} // namespace

// ---------------------------------------------------------------------------------

void ReadState::Fail(std::string what)
{
    if (failed_)
        return;
    failed_ = true;
    what_ = std::move(what);
}

void ReadState::FailSyntax(std::size_t byte, std::string what)
{
    if (failed_)
        return;
    failed_ = true;
    syntax_ = true;
    byte_ = byte;
    what_ = std::move(what);
}

// ---------------------------------------------------------------------------------

JsonFields::JsonFields(const JsonObject* object, ReadState& state) : object_(object), state_(&state)
{
}

bool JsonFields::Has(std::string_view key) const
{
    return object_ != nullptr && object_->find(key) != object_->end();
}

const JsonValue* JsonFields::Find(std::string_view key, Presence presence)
{
    if (state_->Failed())
        return nullptr;
    if (object_ != nullptr)
    {
        const auto found = object_->find(key);
        if (found != object_->end())
            return &found->second;
    }
    if (presence == Presence::Required)
        state_->Fail(KeyError(key, object_ != nullptr ? "not found" : "not found, the payload is not an object"));
    return nullptr;
}

#define TQ_PROTO_READ_FIELD(Type)                                                         \
    JsonFields& JsonFields::Read(std::string_view key, Type& field, Presence presence)   \
    {                                                                                     \
        if (const JsonValue* value = Find(key, presence))                                 \
            Convert(key, *value, field, *state_);                                         \
        return *this;                                                                     \
    }                                                                                     \
    JsonFields& JsonFields::ReadList(std::string_view key, std::vector<Type>& items, Presence presence) \
    {                                                                                     \
        if (const JsonValue* value = Find(key, presence))                                 \
            ReadItems(key, *value, items, *state_);                                       \
        return *this;                                                                     \
    }                                                                                     \
    JsonReader& JsonReader::PayloadList(std::vector<Type>& items)                         \
    {                                                                                     \
        if (!state_->Failed() && payload_ != nullptr)                                     \
            ReadItems(name_, *payload_, items, *state_);                                  \
        return *this;                                                                     \
    }

TQ_PROTO_READ_FIELD(std::string)
TQ_PROTO_READ_FIELD(int32_t)
TQ_PROTO_READ_FIELD(uint32_t)
TQ_PROTO_READ_FIELD(int64_t)
TQ_PROTO_READ_FIELD(uint64_t)

#undef TQ_PROTO_READ_FIELD

JsonFields& JsonFields::Read(std::string_view key, bool& field, Presence presence)
{
    if (const JsonValue* value = Find(key, presence))
        ConvertFlag<uint32_t>(key, *value, field, *state_);
    return *this;
}

JsonFields& JsonFields::ReadFlag8(std::string_view key, bool& field, Presence presence)
{
    if (const JsonValue* value = Find(key, presence))
        ConvertFlag<uint8_t>(key, *value, field, *state_);
    return *this;
}

void JsonFields::WalkObjects(std::string_view key, Presence presence, ObjectSink sink, void* context)
{
    if (const JsonValue* value = Find(key, presence))
        WalkObjectItems(key, *value, sink, context, *state_);
}

// ---------------------------------------------------------------------------------

JsonReader::JsonReader(std::string_view text, std::string_view name, SyntaxLog style)
    : JsonFields(nullptr, own_state_), name_(name), style_(style)
{
    // The library takes a NUL byte outside a string for the end of the text and would
    // accept whatever follows it; JSON allows no raw NUL anywhere.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    {
        own_state_.FailSyntax(nul + 1, "syntax error - NUL byte in the text");
        return;
    }
    try
    {
        root_ = std::make_unique<JsonValue>(json::parse(text.begin(), text.end()));
    }
    catch (const json::parse_error& error)
    {
        own_state_.FailSyntax(error.byte, Explanation(error));
        return;
    }
    catch (const json::exception& error)
    {
        // A number too large for a double ends the parse with an out_of_range error.
        own_state_.FailSyntax(0, Explanation(error));
        return;
    }
    catch (const std::bad_alloc&)
    {
        own_state_.FailSyntax(0, "out of memory");
        return;
    }

    if (!root_->is_object())
    {
        std::string what = "root must be object, but is ";
        what.append(root_->type_name());
        own_state_.Fail(std::move(what));
        return;
    }
    const auto& members = root_->get_ref<const json::object_t&>();
    const auto found = members.find(name);
    if (found == members.end())
    {
        own_state_.Fail(KeyError(name, "not found"));
        return;
    }
    payload_ = &found->second;
    if (payload_->is_object())
        object_ = &payload_->get_ref<const json::object_t&>();
}

JsonReader::~JsonReader() = default;

bool JsonReader::PayloadIsNull() const
{
    return payload_ != nullptr && payload_->is_null();
}

void JsonReader::WalkPayloadObjects(ObjectSink sink, void* context)
{
    if (!state_->Failed() && payload_ != nullptr)
        WalkObjectItems(name_, *payload_, sink, context, *state_);
}

bool JsonReader::Finish()
{
    if (!own_state_.Failed())
        return true;
    if (!logged_)
    {
        logged_ = true;
        if (auto log = ErrorLog())
        {
            if (own_state_.Syntax() && style_ == SyntaxLog::Standard)
                log->critical("proto::{0} :: error parse json (byte: {1}, what: {2})", name_, own_state_.Byte(),
                              own_state_.What());
            else if (own_state_.Syntax())
                log->critical("proto::{0} :: parse error (byte:{1}, what:{2})", name_, own_state_.Byte(),
                              own_state_.What());
            else
                log->critical("proto::{0} :: parse error (what:{1})", name_, own_state_.What());
        }
    }
    return false;
}

bool JsonReader::FinishQuietly()
{
    if (own_state_.Failed() && own_state_.Syntax())
        return Finish();
    return !own_state_.Failed();
}

// ---------------------------------------------------------------------------------

RecordReader::RecordReader(const JsonObject& object, std::string_view record)
    : JsonFields(&object, own_state_), record_(record)
{
}

bool RecordReader::Finish()
{
    if (!own_state_.Failed())
        return true;
    if (!logged_)
    {
        logged_ = true;
        if (auto log = ErrorLog())
            log->critical("proto::{0} :: error parse json (byte: {1}, what: {2})", record_, 0, own_state_.What());
    }
    return false;
}

} // namespace Proto
