// A received text as the signalling receiver handles it: recognised by its first quoted
// word, then read by that command's class only. Every command class belongs here.
#include "fuzz/ProtoFuzz.h"

#include "proto/CmdCallRequest.h"
#include "proto/CmdCallResponse.h"
#include "proto/CmdChangeContactState.h"
#include "proto/CmdChangeMemberState.h"
#include "proto/CmdChangeServer.h"
#include "proto/CmdConferenceUpdateRequest.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "proto/CmdConferencesList.h"
#include "proto/CmdConnectRequest.h"
#include "proto/CmdConnectResponse.h"
#include "proto/CmdConnectToConferenceRequest.h"
#include "proto/CmdConnectToConferenceResponse.h"
#include "proto/CmdContactList.h"
#include "proto/CmdContactsUpdate.h"
#include "proto/CmdCreateTempConference.h"
#include "proto/CmdDeliveryBlobs.h"
#include "proto/CmdDeliveryMessages.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdDeviceParams.h"
#include "proto/CmdDisconnect.h"
#include "proto/CmdDisconnectFromConference.h"
#include "proto/CmdGroupList.h"
#include "proto/CmdGroupUpdateRequest.h"
#include "proto/CmdGroupUpdateResponse.h"
#include "proto/CmdLoadBlobs.h"
#include "proto/CmdLoadMessages.h"
#include "proto/CmdMediaAddressesList.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/CmdPing.h"
#include "proto/CmdRendererConnect.h"
#include "proto/CmdRendererDisconnect.h"
#include "proto/CmdRequestMediaAddress.h"
#include "proto/CmdResolutionChange.h"
#include "proto/CmdSSONegotiateRequest.h"
#include "proto/CmdSSONegotiateResponse.h"
#include "proto/CmdScheduleConnect.h"
#include "proto/CmdSearchContact.h"
#include "proto/CmdSendConnectToConference.h"
#include "proto/CmdSetMaxBitrate.h"
#include "proto/CmdTurnSpeaker.h"
#include "proto/CmdUpdateGrants.h"
#include "proto/CmdUserUpdateRequest.h"
#include "proto/CmdUserUpdateResponse.h"
#include "proto/CmdWantSpeak.h"

#include <cstddef>
#include <cstdint>

// Chooses a single command class for each input and checks that one alone, unlike the targets that
// run a whole group over the same text. The bytes are viewed as text, GetCommandType turns the
// text into a CommandType, and the switch maps that value to the class whose Parse is then checked
// by Exercise or ExerciseSilent. Nothing carries over between inputs except the shared Error line
// counter, which the helpers read as a difference, so lines logged for earlier inputs do not
// matter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Proto;
    using protofuzz::Exercise;
    // A NUL inside the input stays part of the text because the view carries its length.
    // ExerciseSilent relies on this: it counts any text holding a NUL as not JSON, so a refusal of
    // one must log a line.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Recognition does not promise a well-formed text. A recognised text that is broken further on
    // still goes to its class, and a refusal with exactly one Error line is then a pass for
    // Exercise.
    switch (GetCommandType(text))
    {
    // Each case must name the class of its own command. A wrong pairing would still compile, as
    // Exercise takes any class with Parse and Serialize, and could go unnoticed, because a
    // properly logged refusal passes. Without the break, the text would run on into the next
    // command's class.
    case CommandType::UserUpdateRequest: Exercise<USER_UPDATE_REQUEST::Command>(text); break;
    case CommandType::UserUpdateResponse: Exercise<USER_UPDATE_RESPONSE::Command>(text); break;
    case CommandType::SSONegotiateRequest: Exercise<SSO_NEGOTIATE_REQUEST::Command>(text); break;
    case CommandType::SSONegotiateResponse: Exercise<SSO_NEGOTIATE_RESPONSE::Command>(text); break;
    case CommandType::ConnectRequest: Exercise<CONNECT_REQUEST::Command>(text); break;
    case CommandType::ConnectResponse: Exercise<CONNECT_RESPONSE::Command>(text); break;
    // With false, Exercise returns right after an accepted Parse. The default would write the
    // command and abort when that text failed to read back. A refused text must still log exactly
    // one line.
    case CommandType::Disconnect: Exercise<DISCONNECT::Command>(text, false); break;
    case CommandType::ChangeServer: Exercise<CHANGE_SERVER::Command>(text); break;
    case CommandType::Ping: Exercise<PING::Command>(text); break;
    case CommandType::SetMaxBitrate: Exercise<SET_MAX_BITRATE::Command>(text); break;
    case CommandType::UpdateGrants: Exercise<UPDATE_GRANTS::Command>(text); break;
    case CommandType::DeliveryMessages: Exercise<DELIVERY_MESSAGES::Command>(text); break;
    case CommandType::LoadMessages: Exercise<LOAD_MESSAGES::Command>(text); break;
    case CommandType::DeliveryBlobs: Exercise<DELIVERY_BLOBS::Command>(text); break;
    case CommandType::LoadBlobs: Exercise<LOAD_BLOBS::Command>(text); break;
    case CommandType::ContactList: Exercise<CONTACT_LIST::Command>(text); break;
    case CommandType::SearchContact: Exercise<SEARCH_CONTACT::Command>(text); break;
    case CommandType::ContactsUpdate: Exercise<CONTACTS_UPDATE::Command>(text); break;
    case CommandType::GroupList: Exercise<GROUP_LIST::Command>(text); break;
    case CommandType::ConferencesList: Exercise<CONFERENCES_LIST::Command>(text); break;
    case CommandType::DeviceParams: Exercise<DEVICE_PARAMS::Command>(text); break;
    case CommandType::DeviceConnect: Exercise<DEVICE_CONNECT::Command>(text); break;
    case CommandType::DeviceDisconnect: Exercise<DEVICE_DISCONNECT::Command>(text); break;
    case CommandType::RendererConnect: Exercise<RENDERER_CONNECT::Command>(text); break;
    case CommandType::RendererDisconnect: Exercise<RENDERER_DISCONNECT::Command>(text); break;
    case CommandType::ResolutionChange: Exercise<RESOLUTION_CHANGE::Command>(text); break;
    case CommandType::MicrophoneActive: Exercise<MICROPHONE_ACTIVE::Command>(text); break;
    case CommandType::CallRequest: Exercise<CALL_REQUEST::Command>(text); break;
    case CommandType::CallResponse: Exercise<CALL_RESPONSE::Command>(text); break;
    case CommandType::ConferenceUpdateRequest: Exercise<CONFERENCE_UPDATE_REQUEST::Command>(text); break;
    case CommandType::ConferenceUpdateResponse: Exercise<CONFERENCE_UPDATE_RESPONSE::Command>(text); break;
    case CommandType::CreateTempConference: Exercise<CREATE_TEMP_CONFERENCE::Command>(text); break;
    case CommandType::SendConnectToConference: Exercise<SEND_CONNECT_TO_CONFERENCE::Command>(text); break;
    case CommandType::ConnectToConferenceRequest: Exercise<CONNECT_TO_CONFERENCE_REQUEST::Command>(text); break;
    case CommandType::ConnectToConferenceResponse: Exercise<CONNECT_TO_CONFERENCE_RESPONSE::Command>(text); break;
    // Needs the silent variant: a refused text that is valid JSON must log nothing, while a
    // refused one such as a lone opening brace must log one line. Exercise would want one line in
    // both cases.
    case CommandType::DisconnectFromConference: protofuzz::ExerciseSilent<DISCONNECT_FROM_CONFERENCE::Command>(text); break;
    case CommandType::GroupUpdateRequest: Exercise<GROUP_UPDATE_REQUEST::Command>(text); break;
    case CommandType::GroupUpdateResponse: Exercise<GROUP_UPDATE_RESPONSE::Command>(text); break;
    case CommandType::ChangeContactState: Exercise<CHANGE_CONTACT_STATE::Command>(text); break;
    // Same rule as for DISCONNECT_FROM_CONFERENCE: an accepted text must log no line either, which
    // Exercise does not check.
    case CommandType::TurnSpeaker: protofuzz::ExerciseSilent<TURN_SPEAKER::Command>(text); break;
    case CommandType::ChangeMemberState: Exercise<CHANGE_MEMBER_STATE::Command>(text); break;
    case CommandType::MemberAction: Exercise<MEMBER_ACTION::Command>(text); break;
    case CommandType::WantSpeak: Exercise<WANT_SPEAK::Command>(text); break;
    case CommandType::ScheduleConnect: Exercise<SCHEDULE_CONNECT::Command>(text); break;
    // The class comes from CmdRequestMediaAddress.h, whose name is singular while the namespace
    // and the enumerator are plural.
    case CommandType::RequestMediaAddresses: protofuzz::ExerciseSilent<REQUEST_MEDIA_ADDRESSES::Command>(text); break;
    case CommandType::MediaAddressesList: Exercise<MEDIA_ADDRESSES_LIST::Command>(text); break;
    // An unrecognised text reaches no class and passes unchecked. A command type without a case
    // also lands here, and having a default keeps the compiler's usual warning about unhandled
    // enumerators quiet, so a new command has to be added above by hand.
    default: break;
    }
    // Accepted, refused and unrecognised texts all end here; a broken check never does, since it
    // aborts. Zero lets libFuzzer keep the input in its corpus.
    return 0;
}
