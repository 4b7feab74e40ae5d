// A received text as the signalling receiver handles it: recognised by its first quoted
// word, then read by that command's class only. Every command class belongs here.
#include "fuzz/ProtoFuzz.h"

#include "proto/CmdChangeServer.h"
#include "proto/CmdConnectRequest.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CmdDeliveryBlobs.h"
#include "proto/CmdDeliveryMessages.h"
#include "proto/CmdDisconnect.h"
#include "proto/CmdLoadBlobs.h"
#include "proto/CmdLoadMessages.h"
#include "proto/CmdPing.h"
#include "proto/CmdSSONegotiateRequest.h"
#include "proto/CmdSSONegotiateResponse.h"
#include "proto/CmdSetMaxBitrate.h"
#include "proto/CmdUpdateGrants.h"
#include "proto/CmdUserUpdateRequest.h"
#include "proto/CmdUserUpdateResponse.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Proto;
    using protofuzz::Exercise;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    switch (GetCommandType(text))
    {
    case CommandType::UserUpdateRequest: Exercise<USER_UPDATE_REQUEST::Command>(text); break;
    case CommandType::UserUpdateResponse: Exercise<USER_UPDATE_RESPONSE::Command>(text); break;
    case CommandType::SSONegotiateRequest: Exercise<SSO_NEGOTIATE_REQUEST::Command>(text); break;
    case CommandType::SSONegotiateResponse: Exercise<SSO_NEGOTIATE_RESPONSE::Command>(text); break;
    case CommandType::ConnectRequest: Exercise<CONNECT_REQUEST::Command>(text); break;
    case CommandType::ConnectResponse: Exercise<CONNECT_RESPONSE::Command>(text); break;
    case CommandType::Disconnect: Exercise<DISCONNECT::Command>(text, false); break;
    case CommandType::ChangeServer: Exercise<CHANGE_SERVER::Command>(text); break;
    case CommandType::Ping: Exercise<PING::Command>(text); break;
    case CommandType::SetMaxBitrate: Exercise<SET_MAX_BITRATE::Command>(text); break;
    case CommandType::UpdateGrants: Exercise<UPDATE_GRANTS::Command>(text); break;
    case CommandType::DeliveryMessages: Exercise<DELIVERY_MESSAGES::Command>(text); break;
    case CommandType::LoadMessages: Exercise<LOAD_MESSAGES::Command>(text); break;
    case CommandType::DeliveryBlobs: Exercise<DELIVERY_BLOBS::Command>(text); break;
    case CommandType::LoadBlobs: Exercise<LOAD_BLOBS::Command>(text); break;
    default: break;
    }
    return 0;
}
