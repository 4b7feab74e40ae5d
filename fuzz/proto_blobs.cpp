// Every received text through the blob commands (and so the Blob record).
#include "fuzz/ProtoFuzz.h"

#include "proto/CmdDeliveryBlobs.h"
#include "proto/CmdLoadBlobs.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Proto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    protofuzz::Exercise<LOAD_BLOBS::Command>(text);
    protofuzz::Exercise<DELIVERY_BLOBS::Command>(text);
    return 0;
}
