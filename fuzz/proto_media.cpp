// Every received text through the capture negotiation, renderer, stream-state and media
// address commands.
#include "fuzz/ProtoFuzz.h"

#include "proto/CmdDeviceConnect.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdDeviceParams.h"
#include "proto/CmdMediaAddressesList.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/CmdRendererConnect.h"
#include "proto/CmdRendererDisconnect.h"
#include "proto/CmdRequestMediaAddress.h"
#include "proto/CmdResolutionChange.h"

#include <cstddef>
#include <cstdint>

// Takes one text through nine command classes, eight with the write-and-read-back check and one
// with the silent-refusal check. Their order carries no meaning, as each call starts from fresh
// command objects and its own reading of the Error line counter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Proto;
    using protofuzz::Exercise;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Exercise<DEVICE_PARAMS::Command>(text);
    Exercise<DEVICE_CONNECT::Command>(text);
    Exercise<DEVICE_DISCONNECT::Command>(text);
    Exercise<RENDERER_CONNECT::Command>(text);
    Exercise<RENDERER_DISCONNECT::Command>(text);
    Exercise<RESOLUTION_CHANGE::Command>(text);
    Exercise<MICROPHONE_ACTIVE::Command>(text);
    // Refusing valid JSON must leave the Error count unchanged here, so Exercise, which wants one
    // line per refusal, would abort.
    protofuzz::ExerciseSilent<REQUEST_MEDIA_ADDRESSES::Command>(text);
    Exercise<MEDIA_ADDRESSES_LIST::Command>(text);
    return 0;
}
