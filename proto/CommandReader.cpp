/*
 * Adds ports and nested records to the basic JSON reader. Each helper looks its key up through the
 * base class and records a failure in the reader's state instead of returning it. Finish then
 * combines that state with any record that refused its object.
 */
#include "proto/CommandReader.h"

#include <nlohmann/json.hpp>

#include <string>

namespace Proto
{

namespace
{

// Gives, for example: key "conference": type must be object, but is array.
std::string CommandKeyError(std::string_view key, std::string_view what)
{
    std::string text = "key \"";
    text.append(key);
    text.append("\": ");
    text.append(what);
    return text;
}

} // namespace

CommandReader& CommandReader::ReadPort(std::string_view key, uint16_t& field, Presence presence)
{
    // The shared 32-bit reading does the type checks and the cut to 32 bits.
    uint32_t wide = field;
    // Starting from the field's own value keeps it when an optional key is absent.
    Read(key, wide, presence);
    // After any failure so far the field stays untouched. Otherwise the low 16 bits are kept, with
    // no range error: 65616 becomes 80.
    if (Ok())
        field = static_cast<uint16_t>(wide & 0xFFFFu);
    return *this;
}

const JsonObject* CommandReader::RecordObject(std::string_view key, Presence presence)
{
    const JsonValue* value = Find(key, presence);
    if (value == nullptr)
        return nullptr;
    if (!value->is_object())
    {
        std::string what = "type must be object, but is ";
        what.append(value->type_name());
        state_->Fail(CommandKeyError(key, what));
        return nullptr;
    }
    // A reference into the parsed document, not a copy, so the pointer must not outlive it.
    return &value->get_ref<const JsonObject&>();
}

bool CommandReader::Finish()
{
    if (!JsonReader::Finish())
        return false;
    return !record_refused_;
}

} // namespace Proto
