/*
 * Carries a device id and an ssrc as one JSON command text, Parse reading back the two keys that
 * Serialize writes.
 */
#include "proto/CmdRendererConnect.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::RENDERER_CONNECT
{

Command::Command() = default;

Command::Command(uint32_t device_id, uint32_t ssrc) : device_id(device_id), ssrc(ssrc)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // Member leaves nothing out, so a device_id or ssrc of 0 is still written.
    writer.BeginObjectCommand(NAME).Member(DEVICE_ID, device_id).Member(SSRC, ssrc).EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    reader.Read(DEVICE_ID, device_id).Read(SSRC, ssrc);
    return reader.Finish();
}

} // namespace Proto::RENDERER_CONNECT
