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

template <class T>
constexpr std::string_view RangeName()
{
    if constexpr (std::is_same_v<T, int32_t>)
        return "signed 32-bit";
    else if constexpr (std::is_same_v<T, uint32_t>)
        return "unsigned 32-bit";
    else if constexpr (std::is_same_v<T, int64_t>)
        return "signed 64-bit";
    else
        return "unsigned 64-bit";
}

// A JSON number into T when its integer part (fractions cut toward zero) fits T.
// Every comparison is made before the conversion, so no conversion is ever out of range.
template <class T>
bool NumberTo(const json& value, T& out)
{
    using Limits = std::numeric_limits<T>;
    switch (value.type())
    {
    case value_t::number_unsigned:
    {
        const auto number = value.get_ref<const json::number_unsigned_t&>();
        if (std::cmp_greater(number, Limits::max()))
            return false;
        out = static_cast<T>(number);
        return true;
    }
    case value_t::number_integer:
    {
        const auto number = value.get_ref<const json::number_integer_t&>();
        if (std::cmp_less(number, Limits::min()) || std::cmp_greater(number, Limits::max()))
            return false;
        out = static_cast<T>(number);
        return true;
    }
    case value_t::number_float:
    {
        const double number = value.get_ref<const json::number_float_t&>();
        if (!std::isfinite(number))
            return false;
        const double whole = std::trunc(number);
        // 2^digits is exact in a double: 2^31, 2^32, 2^63 or 2^64.
        const double upper = std::ldexp(1.0, Limits::digits);
        const double lower = Limits::is_signed ? -upper : 0.0;
        if (!(whole >= lower && whole < upper))
            return false;
        out = static_cast<T>(whole);
        return true;
    }
    default:
        return false;
    }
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
        std::string what = "number out of range for ";
        what.append(RangeName<T>());
        state.Fail(KeyError(key, what));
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

bool Convert(std::string_view key, const json& value, bool& out, ReadState& state)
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
    uint32_t number = 0;
    if (!NumberTo(value, number))
    {
        state.Fail(KeyError(key, "number out of range for a flag"));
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
        Convert(key, *value, field, *state_);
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
