// Every received text through the message delivery commands (and so the Message record).
#include "fuzz/ProtoFuzz.h"

#include "proto/CmdDeliveryMessages.h"
#include "proto/CmdLoadMessages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Proto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    protofuzz::Exercise<DELIVERY_MESSAGES::Command>(text);
    protofuzz::Exercise<LOAD_MESSAGES::Command>(text);
    return 0;
}
