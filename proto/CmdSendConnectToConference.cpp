/*
 * Carries a request or invitation to join a conference as one JSON command text, with the flags
 * present only when they are not 0.
 */
#include "proto/CmdSendConnectToConference.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::SEND_CONNECT_TO_CONFERENCE
{

Command::Command() = default;

Command::Command(std::string_view tag, int64_t connecter_id, uint32_t connecter_connection_id, uint32_t flags)
    : tag(tag), connecter_id(connecter_id), connecter_connection_id(connecter_connection_id), flags(flags)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // JoinAtOnce is 0, so it is told by the absence of "flags", while AskFirst is written as 1.
    // The field's default must stay JoinAtOnce for a text without the key to be read correctly.
    writer.BeginObjectCommand(NAME)
        .Member(TAG, tag)
        .Member(CONNECTER_ID, connecter_id)
        .Member(CONNECTER_CONNECTION_ID, connecter_connection_id)
        .OptionalNumber(FLAGS, flags)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(TAG, tag)
        .Read(CONNECTER_ID, connecter_id)
        .Read(CONNECTER_CONNECTION_ID, connecter_connection_id)
        .Read(FLAGS, flags);
    return reader.Finish();
}

} // namespace Proto::SEND_CONNECT_TO_CONFERENCE
