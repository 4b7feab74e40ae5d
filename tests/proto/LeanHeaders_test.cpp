// The protocol's headers are included all over the program (store, controller, lists,
// dialogs): none of them may pull in the JSON library's full header or spdlog.

#include "proto/Blob.h"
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
#include "proto/CommandReader.h"
#include "proto/CommandType.h"
#include "proto/Conference.h"
#include "proto/DeviceType.h"
#include "proto/Group.h"
#include "proto/JsonFwd.h"
#include "proto/JsonReader.h"
#include "proto/JsonWriter.h"
#include "proto/Member.h"
#include "proto/Message.h"
#include "proto/RecordKeys.h"
#include "proto/SSONegotiateKeys.h"

#if defined(INCLUDE_NLOHMANN_JSON_HPP_)
#error "a protocol header includes <nlohmann/json.hpp>; use proto/JsonFwd.h"
#endif
#if defined(SPDLOG_H)
#error "a protocol header includes spdlog"
#endif

#include <gtest/gtest.h>

// The include guards are tested before gtest is included, so only the protocol headers can trip
// them. A header that starts to pull in the full JSON library or spdlog stops this file from
// compiling, and no test result is needed to notice it. For the same reason neither library may be
// included above those checks, not even for the convenience of a test added here.
TEST(LeanHeaders, RecordsAndCommandsCompileWithoutTheJsonLibrary)
{
    // The checks above run at compile time; this only shows the headers are usable.
    Proto::Conference conference(int64_t{1});
    // The member is built in place from just an id and a name, so its other fields keep their
    // defaults, which decides what the text below contains.
    conference.members.emplace_back(2, "Ann");
    // Compared as plain text, since this file has no JSON library to parse it with; the order of
    // the keys therefore matters. Fields left unset, such as the conference's name, are not
    // written, but the member's type appears as 1 although it was not given. Changing a default or
    // the writing order changes this string.
    EXPECT_EQ(conference.Serialize(), R"({"id":1,"members":[{"id":2,"type":1,"name":"Ann"}]})");
}
