/*
 * Builds and reads change_server, a JSON object with the single member url.
 */
#include "proto/CmdChangeServer.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CHANGE_SERVER
{

Command::Command() = default;

Command::Command(std::string_view url) : url(url)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    writer.BeginObjectCommand(NAME).Member(URL, url).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // The url is not required, so a caller has to check for an empty one even after true.
    reader.Read(URL, url);
    return reader.Finish();
}

} // namespace Proto::CHANGE_SERVER
