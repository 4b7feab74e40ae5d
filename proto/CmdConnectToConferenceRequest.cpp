/*
 * Builds and reads connect_to_conference_request, a tag followed by flags that appear only when
 * true.
 */
#include "proto/CmdConnectToConferenceRequest.h"

#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"

namespace Proto::CONNECT_TO_CONFERENCE_REQUEST
{

Command::Command() = default;

// All flags stay false, so the text holds only the tag.
Command::Command(std::string_view tag) : tag(tag)
{
}

// The four flags are all bool, so arguments in the wrong order still compile.
Command::Command(std::string_view tag, bool connect_members, bool has_camera, bool has_microphone,
                 bool has_demonstration)
    : tag(tag), connect_members(connect_members), has_camera(has_camera), has_microphone(has_microphone),
      has_demonstration(has_demonstration)
{
}

Command::~Command() = default;

std::string Command::Serialize() const
{
    JsonWriter writer;
    // For tag "a" and only a camera, the payload is {"tag":"a","has_camera":1}.
    writer.BeginObjectCommand(NAME)
        .Member(TAG, tag)
        .OptionalFlag(CONNECT_MEMBERS, connect_members)
        .OptionalFlag(HAS_CAMERA, has_camera)
        .OptionalFlag(HAS_MICROPHONE, has_microphone)
        .OptionalFlag(HAS_DEMONSTRATION, has_demonstration)
        .EndObjectCommand();
    return writer.Take();
}

bool Command::Parse(std::string_view text)
{
    JsonReader reader(text, NAME);
    // A flag missing from the text stays false in a new command, which matches how Serialize
    // leaves it out.
    reader.Read(TAG, tag)
        .ReadFlag8(CONNECT_MEMBERS, connect_members)
        .ReadFlag8(HAS_CAMERA, has_camera)
        .ReadFlag8(HAS_MICROPHONE, has_microphone)
        .ReadFlag8(HAS_DEMONSTRATION, has_demonstration);
    return reader.Finish();
}

} // namespace Proto::CONNECT_TO_CONFERENCE_REQUEST
