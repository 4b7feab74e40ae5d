#pragma once

// delivery_messages: a list of chat messages, notices and read receipts, in either
// direction.
//
// Threads: a value used by the thread that builds or reads one text.

#include "proto/CommandType.h"
#include "proto/Message.h"

#include <string>
#include <string_view>
#include <vector>

namespace Proto::DELIVERY_MESSAGES
{

inline constexpr std::string_view NAME = CommandName(CommandType::DeliveryMessages);

class Command
{
public:
    Command();
    explicit Command(const std::vector<Message>& messages);
    explicit Command(const Message& message);
    ~Command();

    // {"delivery_messages":[...]}, the records in vector order; [] when empty.
    std::string Serialize() const;
    // Appends every message that reads; a message that doesn't is skipped. An item
    // that is not an object fails the whole text.
    bool Parse(std::string_view text);

    std::vector<Message> messages;
};

} // namespace Proto::DELIVERY_MESSAGES
