/*
 * Converts a list of media addresses to a JSON array of strings and back.
 */
#include "proto/CmdMediaAddressesList.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::MEDIA_ADDRESSES_LIST
{

Command::Command() = default;

Command::Command(const std::vector<std::string>& addresses) : addresses(addresses)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    writer.BeginArrayCommand(NAME);
    // Vector order becomes array order, which keeps the server's order intact.
    for (const auto& address : addresses)
        writer.Text(address);
    writer.EndArrayCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // Addresses from an earlier Parse remain, so use a new command to replace a list.
    reader.PayloadList(addresses);
    return reader.Finish();
}

} // namespace Proto::MEDIA_ADDRESSES_LIST
