/*
 * Converts a list of blobs to a JSON array and back, with Blob writing its own record.
 */
#include "proto/CmdDeliveryBlobs.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::DELIVERY_BLOBS
{

Command::Command() = default;

Command::Command(const std::vector<Blob>& blobs) : blobs(blobs)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    writer.BeginArrayCommand(NAME);
    for (const auto& blob : blobs)
        blob.Serialize(writer);
    writer.EndArrayCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // Blobs already held stay in the vector, so a second Parse on the same command adds to the
    // first.
    reader.PayloadRecords(blobs);
    return reader.Finish();
}

} // namespace Proto::DELIVERY_BLOBS
