// Every received text through the conference entry, invitation, scheduling, membership
// and call commands.
#include "fuzz/ProtoFuzz.h"

#include "proto/CmdCallRequest.h"
#include "proto/CmdCallResponse.h"
#include "proto/CmdChangeMemberState.h"
#include "proto/CmdConnectToConferenceRequest.h"
#include "proto/CmdConnectToConferenceResponse.h"
#include "proto/CmdCreateTempConference.h"
#include "proto/CmdDisconnectFromConference.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdScheduleConnect.h"
#include "proto/CmdSendConnectToConference.h"
#include "proto/CmdTurnSpeaker.h"
#include "proto/CmdWantSpeak.h"

#include <cstddef>
#include <cstdint>

// Gives the same text to twelve command classes in turn, so each also meets texts written for
// another command. A refusal passes if it is reported as the helper expects, and the next class
// then gets the text. A failed check aborts the process, so the classes after it never see that
// input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Proto;
    using protofuzz::Exercise;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Exercise<CONNECT_TO_CONFERENCE_REQUEST::Command>(text);
    Exercise<CONNECT_TO_CONFERENCE_RESPONSE::Command>(text);
    // Exercise would abort here on a JSON text refused without an Error line; ExerciseSilent
    // demands that silence.
    protofuzz::ExerciseSilent<DISCONNECT_FROM_CONFERENCE::Command>(text);
    Exercise<CALL_REQUEST::Command>(text);
    Exercise<CALL_RESPONSE::Command>(text);
    Exercise<CREATE_TEMP_CONFERENCE::Command>(text);
    Exercise<SEND_CONNECT_TO_CONFERENCE::Command>(text);
    Exercise<SCHEDULE_CONNECT::Command>(text);
    Exercise<CHANGE_MEMBER_STATE::Command>(text);
    Exercise<MEMBER_ACTION::Command>(text);
    Exercise<WANT_SPEAK::Command>(text);
    // Accepted texts are not written back here, so this call never reaches Serialize.
    protofuzz::ExerciseSilent<TURN_SPEAKER::Command>(text);
    return 0;
}
