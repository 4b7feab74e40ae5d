// Every received text through the logon, single sign-on and account commands.
#include "fuzz/ProtoFuzz.h"

#include "proto/CmdConnectRequest.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CmdSSONegotiateRequest.h"
#include "proto/CmdSSONegotiateResponse.h"
#include "proto/CmdUserUpdateRequest.h"
#include "proto/CmdUserUpdateResponse.h"

#include <cstddef>
#include <cstdint>

// Tries six command classes on one text through the full Exercise check, so a refusal must log
// exactly one Error line and an accepted text must survive being written and read again. No result
// is passed from one class to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Proto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    protofuzz::Exercise<CONNECT_REQUEST::Command>(text);
    protofuzz::Exercise<CONNECT_RESPONSE::Command>(text);
    protofuzz::Exercise<SSO_NEGOTIATE_REQUEST::Command>(text);
    protofuzz::Exercise<SSO_NEGOTIATE_RESPONSE::Command>(text);
    protofuzz::Exercise<USER_UPDATE_REQUEST::Command>(text);
    protofuzz::Exercise<USER_UPDATE_RESPONSE::Command>(text);
    return 0;
}
