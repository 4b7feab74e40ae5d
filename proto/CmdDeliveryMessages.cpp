/*
 * Converts a list of messages to a JSON array and back; Message writes its own record into the
 * shared writer.
 */
#include "proto/CmdDeliveryMessages.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::DELIVERY_MESSAGES
{

Command::Command() = default;

Command::Command(const std::vector<Message>& messages) : messages(messages)
{
}

// The braces make a vector that holds just this one message.
Command::Command(const Message& message) : messages{message}
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    // The number given to the writer grows with the list: two messages give 32 + 2 * 256 = 544.
    JsonWriter writer(32 + messages.size() * 256);
    writer.BeginArrayCommand(NAME);
    for (const auto& message : messages)
        message.Serialize(writer);
    writer.EndArrayCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.PayloadRecords(messages);
    return reader.Finish();
}

} // namespace Proto::DELIVERY_MESSAGES
