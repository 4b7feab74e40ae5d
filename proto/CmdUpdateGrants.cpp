/*
 * Carries a complete rights mask as a one-member JSON command text and reads it back.
 */
#include "proto/CmdUpdateGrants.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::UPDATE_GRANTS
{

Command::Command() = default;

Command::Command(uint32_t grants) : grants(grants)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // The mask travels as a decimal number: bit 17 alone is written as 131072. Writing 0 too lets
    // the text state that no right is left.
    writer.BeginObjectCommand(NAME).Member(GRANTS, grants).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(GRANTS, grants);
    return reader.Finish();
}

} // namespace Proto::UPDATE_GRANTS
