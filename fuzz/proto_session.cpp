// Every received text through recognition and the session, bitrate and rights commands.
#include "fuzz/ProtoFuzz.h"

#include "proto/CmdChangeServer.h"
#include "proto/CmdDisconnect.h"
#include "proto/CmdPing.h"
#include "proto/CmdSetMaxBitrate.h"
#include "proto/CmdUpdateGrants.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Proto;
    // Views the fuzzer's bytes without a copy; the text is not null-terminated and may hold zero
    // bytes, so its size must travel with it.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto type = GetCommandType(text);
    // The upper bound is inclusive: a type equal to kCommandCount passes, while one above it or a
    // negative one fails the check.
    protofuzz::Check(static_cast<int>(type) >= 0 && static_cast<int>(type) <= kCommandCount);
    protofuzz::Exercise<DISCONNECT::Command>(text, false);
    protofuzz::Exercise<PING::Command>(text);
    protofuzz::Exercise<CHANGE_SERVER::Command>(text);
    protofuzz::Exercise<SET_MAX_BITRATE::Command>(text);
    protofuzz::Exercise<UPDATE_GRANTS::Command>(text);
    return 0;
}
