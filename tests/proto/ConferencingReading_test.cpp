// Reading the conference, call, media and directory commands: payload shapes, required
// members, conversions, fields kept after a failure, lists appended in order, and one
// "Error" line for each refused text (none for the silent refusals of the payload-less
// commands).

#include "proto/CmdCallRequest.h"
#include "proto/CmdCallResponse.h"
#include "proto/CmdChangeContactState.h"
#include "proto/CmdChangeMemberState.h"
#include "proto/CmdConferenceUpdateRequest.h"
#include "proto/CmdConferenceUpdateResponse.h"
#include "proto/CmdConferencesList.h"
#include "proto/CmdConnectToConferenceRequest.h"
#include "proto/CmdConnectToConferenceResponse.h"
#include "proto/CmdContactList.h"
#include "proto/CmdContactsUpdate.h"
#include "proto/CmdCreateTempConference.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdDeviceDisconnect.h"
#include "proto/CmdDeviceParams.h"
#include "proto/CmdDisconnectFromConference.h"
#include "proto/CmdGroupList.h"
#include "proto/CmdGroupUpdateRequest.h"
#include "proto/CmdGroupUpdateResponse.h"
#include "proto/CmdMediaAddressesList.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/CmdRendererConnect.h"
#include "proto/CmdRendererDisconnect.h"
#include "proto/CmdRequestMediaAddress.h"
#include "proto/CmdResolutionChange.h"
#include "proto/CmdScheduleConnect.h"
#include "proto/CmdSearchContact.h"
#include "proto/CmdSendConnectToConference.h"
#include "proto/CmdTurnSpeaker.h"
#include "proto/CmdWantSpeak.h"

#include "tests/proto/ProtoTestUtil.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Proto;
using namespace tqtest::proto;

namespace
{

// Whether `text` was accepted, and the lines it logged (for the silent commands).
template <class Command>
std::pair<bool, std::vector<std::string>> ReadQuiet(std::string_view text)
{
    // The capture has to exist before Parse runs, or the lines Parse logs would be missed. The
    // returned pair holds its own vector of strings, so the result outlives the capture.
    tqtest::LogCapture errors;
    Command command;
    const bool ok = command.Parse(text);
    return {ok, errors.Lines()};
}

// ---- the frame every command shares ----------------------------------------------------

TEST(ConferencingReading, SyntaxErrorsAndForeignCommandsAreRefusedWithOneLine)
{
    // A syntax error names the command and the byte; a text of another command, or the
    // command in other letter case, is a parse error.
    tqtest::LogCapture errors;
    // One command and one capture serve both refusals below, so the second check also runs on an
    // object that has already failed once.
    DEVICE_CONNECT::Command device;
    // The comma before the closing brace is the syntax error. The member device_id 5 in front of
    // it is well formed, which makes the zero checked below meaningful: a reader that filled
    // fields while scanning would leave 5 there.
    EXPECT_FALSE(device.Parse(R"({"device_connect":{"device_id":5,})"));
    ASSERT_EQ(errors.Count(), 1u);
    // A match of rfind at position 0 means the line starts with this text. The byte number after
    // it is left open, so the test does not depend on where exactly the parser stops.
    EXPECT_EQ(errors.Lines()[0].rfind("proto::device_connect :: error parse json (byte: ", 0), 0u)
        << errors.Lines()[0];
    EXPECT_EQ(device.device_id, 0u); // nothing read before the syntax check

    // Without the clear, the line from the syntax error would still be counted and the next count
    // would be 2.
    errors.Clear();
    // Valid JSON with a foreign key fails at a later stage than the text above, so its line speaks
    // of a missing key and gives no byte. The whole line is compared here because nothing in it
    // varies.
    EXPECT_FALSE(device.Parse(R"({"device_params":{"id":1}})"));
    ASSERT_EQ(errors.Count(), 1u);
    EXPECT_EQ(errors.Lines()[0], R"(proto::device_connect :: parse error (what:key "device_connect": not found))");

    // Keys match by exact letter case: neither a capitalised nor an upper-case form of the command
    // name counts as the command.
    EXPECT_FALSE(Reads<DEVICE_CONNECT::Command>(R"({"Device_Connect":{"device_id":1}})"));
    EXPECT_FALSE(Reads<CONNECT_TO_CONFERENCE_RESPONSE::Command>(R"({"CONNECT_TO_CONFERENCE_RESPONSE":{"result":1}})"));
    // A complete object must also end the text. A stray x after it, or one closing brace too many
    // in the next text, refuses what would otherwise be a readable command.
    EXPECT_FALSE(Reads<RESOLUTION_CHANGE::Command>(R"({"resolution_change":{"id":1}} x)"));
    EXPECT_FALSE(Reads<CONNECT_TO_CONFERENCE_REQUEST::Command>(R"({"connect_to_conference_request":{}}})"));
    EXPECT_FALSE(Reads<CHANGE_CONTACT_STATE::Command>(R"({"contact_list":{}})"));
    EXPECT_FALSE(Reads<MEDIA_ADDRESSES_LIST::Command>(R"({"other":[]})"));
    // An array at the top level has no key to look up, so even a list of well-formed addresses is
    // refused without the command name around it.
    EXPECT_FALSE(Reads<MEDIA_ADDRESSES_LIST::Command>(R"(["rtp://h:1"])"));
}

TEST(ConferencingReading, MembersInAnyOrderUnknownMembersAndOtherCaseKeys)
{
    DEVICE_CONNECT::Command device;
    // The near misses PORT and Device_Id stand before the real keys and carry other values, 9 and
    // 1. Port 5004 and device_id 9 at the end show that the exact keys won. The unknown zz and x
    // are passed over whatever their type.
    ASSERT_TRUE(Read(
        R"({"x":[1],"device_connect":{"zz":{},"secure_key":"k","my":2,"PORT":9,"port":5004,"address":"a","connect_type":2,"Device_Id":1,"device_id":9}})",
        device));
    EXPECT_EQ(device.secure_key, "k");
    // The flag takes a number as well as a boolean; any value that is not zero after conversion
    // sets it, here 2.
    EXPECT_TRUE(device.my);
    EXPECT_EQ(device.port, 5004);
    EXPECT_EQ(device.address, "a");
    EXPECT_EQ(device.connect_type, DEVICE_CONNECT::ConnectType::Renderer);
    EXPECT_EQ(device.device_id, 9u);
    // Untouched members keep the command's defaults.
    EXPECT_EQ(device.resolution, Video::rHD);
    // These four fields are not zero-like placeholders but real choices, so a sender that leaves
    // them out still gets a usable resolution, colour space and pair of codecs.
    EXPECT_EQ(device.color_space, Video::ColorSpace::I420);
    EXPECT_EQ(device.video_codec, Video::CodecType::VP8);
    EXPECT_EQ(device.audio_codec, Audio::CodecType::Opus);
}

// ---- conference entry --------------------------------------------------------------------

TEST(ConferencingReading, JoinRequestFlags)
{
    CONNECT_TO_CONFERENCE_REQUEST::Command request;
    // Three spellings of a flag in one text: a boolean, a 1 and a 0. The member connect_members is
    // absent and has to stay false.
    ASSERT_TRUE(Read(
        R"({"connect_to_conference_request":{"tag":"abc","has_camera":true,"has_microphone":1,"has_demonstration":0}})",
        request));
    EXPECT_EQ(request.tag, "abc");
    EXPECT_TRUE(request.has_camera);
    EXPECT_TRUE(request.has_microphone);
    EXPECT_FALSE(request.has_demonstration);
    EXPECT_FALSE(request.connect_members);

    struct Flag
    {
        const char* value;
        bool ok;
        bool set;
    };
    // The join flags are read as 8-bit values: 256 is false, 257 and -1 are true; only a
    // value of another type (or beyond 64 bits) is refused.
    const Flag flags[] = {{"2", true, true},           {"0.5", true, false},       {"256", true, false},
                          {"257", true, true},         {"false", true, false},     {"\"1\"", false, false},
                          {"4294967297", true, true},  {"-1", true, true},         {"null", false, false},
                          {"1e20", false, false}};
    // Fractions are cut before the flag is tested, so 0.5 becomes 0 and reads as false. 4294967297
    // is 2^32 + 1, whose lowest byte is 1, so it is true although it does not fit 32 bits.
    for (const auto& flag : flags)
    {
        CONNECT_TO_CONFERENCE_REQUEST::Command command;
        const std::string text = std::string(R"({"connect_to_conference_request":{"has_camera":)") + flag.value + "}}";
        EXPECT_EQ(Read(text, command), flag.ok) << text;
        // The flag is compared for refused values too: after a string, a null or 1e20 it must
        // still hold its default of false.
        EXPECT_EQ(command.has_camera, flag.set) << text;
    }
}

TEST(ConferencingReading, JoinRequestWithoutAnObjectPayloadKeepsItsFields)
{
    // A payload that is not an object is accepted and changes nothing. The join response further
    // down treats the same shapes as a failure, because it has a required member and this request
    // has none.
    for (const char* payload : {"null", "[]", "[1,2]", "5", "\"x\"", "true"})
    {
        // The fields start with values that differ from the defaults where possible, so a Parse
        // that reset the command before reading would be noticed.
        CONNECT_TO_CONFERENCE_REQUEST::Command request("kept", true, true, false, true);
        const std::string text = std::string(R"({"connect_to_conference_request":)") + payload + "}";
        ASSERT_TRUE(Read(text, request)) << text;
        EXPECT_EQ(request.tag, "kept");
        EXPECT_TRUE(request.connect_members && request.has_camera && !request.has_microphone &&
                    request.has_demonstration);
    }
}

TEST(ConferencingReading, JoinResponseNeedsItsResult)
{
    using Response = CONNECT_TO_CONFERENCE_RESPONSE::Command;
    Response accepted;
    // Only part of the members is sent. Those left out keep their defaults, checked after the ones
    // that were read.
    ASSERT_TRUE(Read(R"({"connect_to_conference_response":{"result":1,"id":15,"founder_id":7,"tag":"abc"}})",
                     accepted));
    EXPECT_EQ(accepted.result, CONNECT_TO_CONFERENCE_RESPONSE::Result::Connected);
    EXPECT_EQ(accepted.id, 15);
    EXPECT_EQ(accepted.founder_id, 7);
    EXPECT_EQ(accepted.tag, "abc");
    EXPECT_FALSE(accepted.temp); // absent: not temporary
    EXPECT_TRUE(accepted.name.empty());
    EXPECT_EQ(accepted.grants, 0u);

    Response by_boolean;
    // The result accepts a boolean: true converts to 1, the number of Connected. Ids are stricter,
    // as the refused texts below show.
    ASSERT_TRUE(Read(R"({"connect_to_conference_response":{"result":true}})", by_boolean));
    EXPECT_EQ(by_boolean.result, CONNECT_TO_CONFERENCE_RESPONSE::Result::Connected);

    // The first three texts have no result at the place where it is looked for; an object inside
    // an array is not unwrapped. The others have a result or a further member of the wrong type:
    // digits in quotes are not converted, and a boolean is no id.
    for (const char* text : {R"({"connect_to_conference_response":{}})", R"({"connect_to_conference_response":null})",
                             R"({"connect_to_conference_response":[{"result":1}]})",
                             R"({"connect_to_conference_response":{"result":"1"}})",
                             R"({"connect_to_conference_response":{"result":1,"id":true}})",
                             R"({"connect_to_conference_response":{"result":1,"founder_id":"7"}})",
                             R"({"connect_to_conference_response":{"result":1,"temp":"1"}})"})
    {
        EXPECT_FALSE(Reads<Response>(text)) << text;
    }

    // A failure keeps what was read before it.
    Response partial;
    // The result 3 is stored first, then the text in grants stops the reading, so the id 5 is
    // never stored and stays 0. Callers must not take the fields of a refused command as a
    // complete set.
    EXPECT_FALSE(Read(R"({"connect_to_conference_response":{"result":3,"grants":"x","id":5}})", partial));
    EXPECT_EQ(partial.result, CONNECT_TO_CONFERENCE_RESPONSE::Result::Denied);
    EXPECT_EQ(partial.id, 0);
    Response no_result;
    // With an unusable result nothing has been decided yet, so the field keeps Undefined and can't
    // be mistaken for an answer.
    EXPECT_FALSE(Read(R"({"connect_to_conference_response":{"result":[],"id":5}})", no_result));
    EXPECT_EQ(no_result.result, CONNECT_TO_CONFERENCE_RESPONSE::Result::Undefined);
}

TEST(ConferencingReading, PayloadLessCommandsAcceptTheirMemberAndRefuseTheRestSilently)
{
    // Each command's own text is not JSON: refused with the syntax line.
    auto own = ReadQuiet<DISCONNECT_FROM_CONFERENCE::Command>(DISCONNECT_FROM_CONFERENCE::Command().Serialize());
    EXPECT_FALSE(own.first);
    ASSERT_EQ(own.second.size(), 1u);
    EXPECT_EQ(own.second[0].rfind("proto::disconnect_from_conference :: error parse json (byte: ", 0), 0u);
    // The wording of the syntax line was checked once above; for the other two commands the count
    // alone is compared.
    own = ReadQuiet<TURN_SPEAKER::Command>(TURN_SPEAKER::Command().Serialize());
    EXPECT_FALSE(own.first);
    EXPECT_EQ(own.second.size(), 1u);
    own = ReadQuiet<REQUEST_MEDIA_ADDRESSES::Command>(REQUEST_MEDIA_ADDRESSES::Command().Serialize());
    EXPECT_FALSE(own.first);
    EXPECT_EQ(own.second.size(), 1u);

    // The function that reads is passed in, already bound to its command type. It builds a new
    // command for each text, so no state carries over from one to the next.
    const auto check = [](auto parse, std::string_view name) {
        // Only the presence of the key matters, not its value: null, objects, arrays and strings
        // are all accepted, and an extra member beside it does no harm.
        for (const char* value : {"null", "{}", "[1]", "\"x\"", "{\"a\":[]}"})
        {
            const std::string text = "{\"" + std::string(name) + "\":" + value + ",\"other\":1}";
            const auto [ok, lines] = parse(text);
            EXPECT_TRUE(ok) << text;
            EXPECT_TRUE(lines.empty()) << text;
        }
        // The upper-case key holds a valid value, so the letter case is the single reason for its
        // refusal.
        const std::string upper = "{\"" + Upper(name) + "\":null}";
        // The list mixes literals with a std::string variable. A braced list in a range-for needs
        // one common type, so each literal is wrapped by hand.
        for (const std::string& text : {std::string("{}"), std::string("[1]"), std::string("null"), std::string("7"),
                                       std::string(R"({"ping":null})"), upper})
        {
            const auto [ok, lines] = parse(text);
            EXPECT_FALSE(ok) << text;
            // These texts are valid JSON that lacks the command, and the refusal leaves no line.
            // Commands with a payload log a "not found" line in the same situation, so code that
            // counts error lines must not treat the two kinds alike.
            EXPECT_TRUE(lines.empty()) << text;
        }
    };
    check(ReadQuiet<DISCONNECT_FROM_CONFERENCE::Command>, DISCONNECT_FROM_CONFERENCE::NAME);
    check(ReadQuiet<TURN_SPEAKER::Command>, TURN_SPEAKER::NAME);
    check(ReadQuiet<REQUEST_MEDIA_ADDRESSES::Command>, REQUEST_MEDIA_ADDRESSES::NAME);

    // Garbage is a syntax error, logged once.
    const auto garbage = ReadQuiet<TURN_SPEAKER::Command>(R"({"turn_speaker":nul})");
    EXPECT_FALSE(garbage.first);
    EXPECT_EQ(garbage.second.size(), 1u);
}

// ---- capture negotiation, renderers and stream state -------------------------------------

TEST(ConferencingReading, DeviceConnectConversions)
{
    struct Case
    {
        const char* members;
        bool ok;
        uint32_t device_id;
        int64_t client_id;
        uint16_t port;
        uint32_t resolution;
        bool my;
    };
    // Each row gives the payload members, the expected answer, and the value of five fields
    // afterwards. Fractions are cut toward zero, so 7.9 gives 7 and -12.7 gives -12. In the row
    // with client_id "5", device_id 3 was stored before the failure and port 9 was not reached.
    // Port 65617 is 65536 + 81 and keeps 81. Resolution -2147483649 keeps 0x7FFFFFFF as its low 32
    // bits.
    const Case cases[] = {
        {R"("device_id":true)", true, 1, 0, 0, Video::rHD, false},
        {R"("device_id":7.9)", true, 7, 0, 0, Video::rHD, false},
        {R"("device_id":4294967295)", true, 4294967295u, 0, 0, Video::rHD, false},
        {R"("client_id":-12.7)", true, 0, -12, 0, Video::rHD, false},
        {R"("client_id":true)", false, 0, 0, 0, Video::rHD, false},
        {R"("device_id":3,"client_id":"5","port":9)", false, 3, 0, 0, Video::rHD, false},
        {R"("port":65535)", true, 0, 0, 65535, Video::rHD, false},
        {R"("port":true)", true, 0, 0, 1, Video::rHD, false},
        {R"("port":80.9)", true, 0, 0, 80, Video::rHD, false},
        // A port keeps its low 16 bits.
        {R"("port":65536)", true, 0, 0, 0, Video::rHD, false},
        {R"("port":65617)", true, 0, 0, 81, Video::rHD, false},
        {R"("port":-1)", true, 0, 0, 65535, Video::rHD, false},
        {R"("port":1e20)", false, 0, 0, 0, Video::rHD, false},
        // The resolution is written signed: both of its forms read back.
        {R"("resolution":-1)", true, 0, 0, 0, 0xFFFFFFFFu, false},
        {R"("resolution":4294967295)", true, 0, 0, 0, 0xFFFFFFFFu, false},
        {R"("resolution":-2147483648)", true, 0, 0, 0, 0x80000000u, false},
        {R"("resolution":-0.5)", true, 0, 0, 0, 0, false},
        {R"("resolution":23593600)", true, 0, 0, 0, Video::r640x360, false},
        {R"("resolution":false)", true, 0, 0, 0, 0, false},
        // Wider values keep their low 32 bits.
        {R"("resolution":-2147483649)", true, 0, 0, 0, 0x7FFFFFFFu, false},
        {R"("resolution":4294967296)", true, 0, 0, 0, 0, false},
        {R"("resolution":"720p")", false, 0, 0, 0, Video::rHD, false},
        {R"("my":true)", true, 0, 0, 0, Video::rHD, true},
        {R"("my":1)", true, 0, 0, 0, Video::rHD, true},
        {R"("my":2)", true, 0, 0, 0, Video::rHD, true},
        {R"("my":0)", true, 0, 0, 0, Video::rHD, false},
        {R"("my":false)", true, 0, 0, 0, Video::rHD, false},
        {R"("my":"1")", false, 0, 0, 0, Video::rHD, false},
        // `my` is read as a 32-bit value: -1 is true, 2^32 + 1 keeps 1, 2^32 keeps 0.
        {R"("my":-1)", true, 0, 0, 0, Video::rHD, true},
        {R"("my":4294967297)", true, 0, 0, 0, Video::rHD, true},
        {R"("my":4294967296)", true, 0, 0, 0, Video::rHD, false},
        {R"("my":256)", true, 0, 0, 0, Video::rHD, true},
    };
    // The five fields are compared in each row, not just the one named in its text. A conversion
    // that touched a neighbouring field, or a failure that changed one it should not, would show
    // up.
    for (const auto& c : cases)
    {
        DEVICE_CONNECT::Command device;
        const std::string text = std::string(R"({"device_connect":{)") + c.members + "}}";
        // The answer is not asserted as a precondition because refused rows are wanted here: their
        // fields are checked as well.
        EXPECT_EQ(Read(text, device), c.ok) << text;
        EXPECT_EQ(device.device_id, c.device_id) << text;
        EXPECT_EQ(device.client_id, c.client_id) << text;
        EXPECT_EQ(device.port, c.port) << text;
        EXPECT_EQ(device.resolution, c.resolution) << text;
        // Unlike the 8-bit join flags, this one is true for 256, since 256 is not zero in 32 bits.
        // Changing the width used for either kind of flag would change which numbers count as set.
        EXPECT_EQ(device.my, c.my) << text;
    }
}

TEST(ConferencingReading, MediaCommandsWithoutAnObjectPayloadReadNothing)
{
    // The last payload hides a usable device_id inside an array. It must stay unread: a
    // one-element array does not stand in for its object.
    for (const char* payload : {"null", "5", "\"x\"", "[]", "[{\"device_id\":4}]"})
    {
        // The lambda refers to the payload of the current round, so one call per command name is
        // enough to build the six texts.
        const auto text = [&](std::string_view name) {
            return "{\"" + std::string(name) + "\":" + payload + "}";
        };
        DEVICE_CONNECT::Command device;
        ASSERT_TRUE(Read(text(DEVICE_CONNECT::NAME), device));
        // Comparing the written form with that of a new command covers the fields that Serialize
        // writes in one go, without listing them here.
        EXPECT_EQ(device.Serialize(), DEVICE_CONNECT::Command().Serialize());
        DEVICE_PARAMS::Command params;
        ASSERT_TRUE(Read(text(DEVICE_PARAMS::NAME), params));
        EXPECT_EQ(params.Serialize(), DEVICE_PARAMS::Command().Serialize());
        DEVICE_DISCONNECT::Command gone;
        ASSERT_TRUE(Read(text(DEVICE_DISCONNECT::NAME), gone));
        EXPECT_EQ(gone.Serialize(), DEVICE_DISCONNECT::Command().Serialize());
        RENDERER_CONNECT::Command renderer;
        ASSERT_TRUE(Read(text(RENDERER_CONNECT::NAME), renderer));
        // From here on a single field stands for the command: it must hold the zero or Undefined
        // it was built with.
        EXPECT_EQ(renderer.device_id, 0u);
        RESOLUTION_CHANGE::Command resolution;
        ASSERT_TRUE(Read(text(RESOLUTION_CHANGE::NAME), resolution));
        EXPECT_EQ(resolution.resolution, 0u);
        MICROPHONE_ACTIVE::Command microphone;
        ASSERT_TRUE(Read(text(MICROPHONE_ACTIVE::NAME), microphone));
        EXPECT_EQ(microphone.active_type, MICROPHONE_ACTIVE::ActiveType::Undefined);
    }
}

TEST(ConferencingReading, DeviceParamsAndDisconnectUseTheirOwnKeys)
{
    DEVICE_PARAMS::Command params;
    // Several members sit at the edge of their type: ssrc and resolution hold the largest 32-bit
    // value, and ord arrives as a boolean and must become 1.
    ASSERT_TRUE(Read(
        R"({"device_params":{"id":5,"ssrc":4294967295,"device_type":2,"ord":true,"name":"S","metadata":"m","resolution":4294967295,"color_space":5}})",
        params));
    EXPECT_EQ(params.id, 5u);
    EXPECT_EQ(params.ssrc, 4294967295u);
    EXPECT_EQ(params.device_type, DeviceType::Demonstration);
    EXPECT_EQ(params.ord, 1u);
    EXPECT_EQ(params.resolution, 4294967295u);
    // The number 5 in the text must map to this enumerator, so renumbering the enumeration would
    // change what peers understand.
    EXPECT_EQ(params.color_space, Video::ColorSpace::RGB32);
    // Written unsigned, but a negative number reads as its bits all the same.
    DEVICE_PARAMS::Command negative;
    ASSERT_TRUE(Read(R"({"device_params":{"resolution":-1}})", negative));
    EXPECT_EQ(negative.resolution, 4294967295u);

    DEVICE_DISCONNECT::Command gone;
    // The device kind is called "type" here but "device_type" in the parameters command above.
    // Both keys are present, and the value 1 from "type" must win: reading the other key would
    // give 4 instead of Camera.
    ASSERT_TRUE(Read(R"({"device_disconnect":{"device_type":4,"type":1,"device_id":3,"client_id":-2}})", gone));
    EXPECT_EQ(gone.type, DeviceType::Camera);
    EXPECT_EQ(gone.device_id, 3u);
    EXPECT_EQ(gone.client_id, -2);
}

TEST(ConferencingReading, MicrophoneActiveAndResolutionChange)
{
    MICROPHONE_ACTIVE::Command seven;
    // The client id is written as 12.0. A number with a fraction part is still a number, so it is
    // accepted and becomes the integer 12.
    ASSERT_TRUE(Read(R"({"microphone_active":{"active_type":7,"client_id":12.0}})", seven));
    EXPECT_EQ(static_cast<int>(seven.active_type), 7); // no range check on the enumeration
    EXPECT_EQ(seven.client_id, 12);
    MICROPHONE_ACTIVE::Command by_boolean;
    // The boolean converts to 1, which is Silent. Enumerations take booleans this way, while
    // client_id in the texts below does not.
    ASSERT_TRUE(Read(R"({"microphone_active":{"active_type":true}})", by_boolean));
    EXPECT_EQ(by_boolean.active_type, MICROPHONE_ACTIVE::ActiveType::Silent);
    // Both members refuse digits in quotes. The middle text shows the difference between them:
    // true is good enough for active_type and an error for client_id.
    for (const char* text : {R"({"microphone_active":{"active_type":"2"}})",
                             R"({"microphone_active":{"client_id":true}})",
                             R"({"microphone_active":{"client_id":"12"}})"})
    {
        EXPECT_FALSE(Reads<MICROPHONE_ACTIVE::Command>(text)) << text;
    }

    RESOLUTION_CHANGE::Command change;
    // The device_id 9 is an unknown member to this command. If it were read, the id below would be
    // 9.
    ASSERT_TRUE(Read(R"({"resolution_change":{"device_id":9,"id":3,"resolution":47187200}})", change));
    EXPECT_EQ(change.id, 3u); // its key is "id", not "device_id"
    EXPECT_EQ(change.resolution, Video::rHD);

    RENDERER_DISCONNECT::Command renderer;
    // The largest 32-bit id must survive without turning negative, and the ssrc 1.5 is cut to 1.
    ASSERT_TRUE(Read(R"({"renderer_disconnect":{"device_id":4294967295,"ssrc":1.5}})", renderer));
    EXPECT_EQ(renderer.device_id, 4294967295u);
    EXPECT_EQ(renderer.ssrc, 1u);
}

// ---- calls, invitations and scheduling ---------------------------------------------------

TEST(ConferencingReading, CallCommands)
{
    // A null payload and an empty object give the same result, a command with its defaults,
    // because no member of a call request is required.
    for (const char* text : {R"({"call_request":null})", R"({"call_request":{}})"})
    {
        CALL_REQUEST::Command request;
        ASSERT_TRUE(Read(text, request));
        EXPECT_EQ(request.Serialize(), CALL_REQUEST::Command().Serialize());
    }
    CALL_REQUEST::Command request;
    // The time limit is the largest unsigned 64-bit number. Passing it through a signed integer or
    // a double on the way would lose it. The other members cover a boolean type, a fraction and a
    // negative id.
    ASSERT_TRUE(Read(
        R"({"call_request":{"type":true,"connection_id":7.9,"time_limit":18446744073709551615,"name":"Ann","id":-5}})",
        request));
    EXPECT_EQ(request.type, CALL_REQUEST::Type::Invocation);
    EXPECT_EQ(request.connection_id, 7u);
    EXPECT_EQ(request.time_limit, UINT64_MAX);
    EXPECT_EQ(request.name, "Ann");
    EXPECT_EQ(request.id, -5);
    // A time limit of -1 is the largest one: the call rings like any other.
    for (const char* text : {R"({"call_request":{"time_limit":-1}})", R"({"call_response":{"time_limit":-1}})"})
    {
        CALL_REQUEST::Command limited_request;
        CALL_RESPONSE::Command limited_response;
        // Only one of the two commands is filled in each round. The conditional below runs just
        // the chosen Read, so the other command stays untouched and its time limit is not looked
        // at.
        const bool is_request = std::string_view(text).find("call_request") != std::string_view::npos;
        ASSERT_TRUE(is_request ? Read(text, limited_request) : Read(text, limited_response)) << text;
        // Minus one wraps to 2^64 - 1, so a signed and an unsigned way of writing "the largest"
        // agree for both call commands.
        EXPECT_EQ(is_request ? limited_request.time_limit : limited_response.time_limit, UINT64_MAX) << text;
    }
    // The id and the time limit take no boolean, although type accepted one above. 1e20 is larger
    // than 2^64, about 1.8e19, so there is no value to convert it to and it is refused instead of
    // being wrapped.
    for (const char* text : {R"({"call_request":{"id":"5"}})", R"({"call_request":{"name":5}})",
                             R"({"call_request":{"id":true}})", R"({"call_request":{"time_limit":true}})",
                             R"({"call_request":{"time_limit":1e20}})"})
    {
        EXPECT_FALSE(Reads<CALL_REQUEST::Command>(text)) << text;
    }

    // A short answer is enough: the connection, name and time limit may be left out and stay empty
    // or zero.
    CALL_RESPONSE::Command response;
    ASSERT_TRUE(Read(R"({"call_response":{"id":42,"type":6}})", response));
    EXPECT_EQ(response.id, 42);
    EXPECT_EQ(response.type, CALL_RESPONSE::Type::NoAnswer);
    EXPECT_EQ(response.connection_id, 0u);
    EXPECT_TRUE(response.name.empty());
    EXPECT_EQ(response.time_limit, 0u);
    CALL_RESPONSE::Command partial;
    // The name is an array, which stops the reading. Id and connection were stored before it, but
    // the type 6 was not, so a half-read response still says Undefined and not NoAnswer.
    EXPECT_FALSE(Read(R"({"call_response":{"id":42,"connection_id":3,"name":[],"type":6}})", partial));
    EXPECT_EQ(partial.id, 42);
    EXPECT_EQ(partial.connection_id, 3u);
    EXPECT_EQ(partial.type, CALL_RESPONSE::Type::Undefined);
}

TEST(ConferencingReading, InvitationsAndSchedules)
{
    CREATE_TEMP_CONFERENCE::Command temp;
    // The tag is optional, so an empty payload is accepted and the tag stays empty. Receivers
    // can't rely on Parse to guarantee one.
    ASSERT_TRUE(Read(R"({"create_temp_conference":{}})", temp));
    EXPECT_TRUE(temp.tag.empty());
    ASSERT_TRUE(Read(R"({"create_temp_conference":{"tag":"ramestonic"}})", temp));
    EXPECT_EQ(temp.tag, "ramestonic");
    EXPECT_FALSE(Reads<CREATE_TEMP_CONFERENCE::Command>(R"({"create_temp_conference":{"tag":1}})"));

    SEND_CONNECT_TO_CONFERENCE::Command invitation;
    // The boolean true converts to 1, which is AskFirst. The connecter id is signed, and a
    // negative one is kept as it is.
    ASSERT_TRUE(Read(R"({"send_connect_to_conference":{"tag":"abc","connecter_id":-42,"flags":true}})", invitation));
    EXPECT_EQ(invitation.tag, "abc");
    EXPECT_EQ(invitation.connecter_id, -42);
    EXPECT_EQ(invitation.flags, SEND_CONNECT_TO_CONFERENCE::Flags::AskFirst);
    SEND_CONNECT_TO_CONFERENCE::Command at_once;
    // When the flags are absent the invitation means JoinAtOnce, so a sender that wants the
    // question asked has to say so.
    ASSERT_TRUE(Read(R"({"send_connect_to_conference":{"tag":"abc"}})", at_once));
    EXPECT_EQ(at_once.flags, SEND_CONNECT_TO_CONFERENCE::Flags::JoinAtOnce);
    // Beyond 32 bits a number keeps its low bits.
    SEND_CONNECT_TO_CONFERENCE::Command wide;
    // 4294967297 is 2^32 + 1: its low 32 bits are 1, the same value that true gives above.
    ASSERT_TRUE(Read(R"({"send_connect_to_conference":{"flags":4294967297}})", wide));
    EXPECT_EQ(wide.flags, SEND_CONNECT_TO_CONFERENCE::Flags::AskFirst);
    // Wrapping ends at 64 bits, so 1e20 is refused where 4294967297 was accepted.
    for (const char* text : {R"({"send_connect_to_conference":{"flags":1e20}})",
                             R"({"send_connect_to_conference":{"connecter_id":true}})",
                             R"({"send_connect_to_conference":{"connecter_connection_id":"3"}})"})
    {
        EXPECT_FALSE(Reads<SEND_CONNECT_TO_CONFERENCE::Command>(text)) << text;
    }

    // The same command is read three times in a row and keeps its tag and limit each time, so a
    // payload that is not an object neither fills nor clears it.
    SCHEDULE_CONNECT::Command schedule("t", "n", 5);
    for (const char* text : {R"({"schedule_connect":null})", R"({"schedule_connect":[1]})", R"({"schedule_connect":3})"})
    {
        ASSERT_TRUE(Read(text, schedule));
        EXPECT_EQ(schedule.tag, "t");
        EXPECT_EQ(schedule.time_limit, 5u);
    }
    SCHEDULE_CONNECT::Command starting;
    // The text is a raw string, so the backslashes reach the JSON parser. It turns them into plain
    // quotes and a single control byte, which must arrive in the name unchanged.
    ASSERT_TRUE(Read(R"({"schedule_connect":{"tag":"w","name":"W \"x\"\u0001"}})", starting));
    EXPECT_EQ(starting.name, "W \"x\"\x01");
    EXPECT_EQ(starting.time_limit, 0u); // no limit
    EXPECT_FALSE(Reads<SCHEDULE_CONNECT::Command>(R"({"schedule_connect":{"time_limit":true}})"));
    // A null member is not the same as an absent one. Leaving the name out is fine, but null is a
    // value of the wrong type for a string.
    EXPECT_FALSE(Reads<SCHEDULE_CONNECT::Command>(R"({"schedule_connect":{"name":null}})"));
}

// ---- membership --------------------------------------------------------------------------

TEST(ConferencingReading, MemberActionIds)
{
    MEMBER_ACTION::Command request;
    // A bare number is taken as a list with one entry, so code that handles the command only ever
    // deals with a vector of ids.
    ASSERT_TRUE(Read(R"({"member_action":{"id":7,"action":4,"actor_id":9,"actor_name":"Bo"}})", request));
    EXPECT_EQ(request.ids, (std::vector<int64_t>{7}));
    EXPECT_EQ(request.action, MEMBER_ACTION::Action::TurnSpeaker);
    EXPECT_EQ(request.actor_id, 9);
    EXPECT_EQ(request.actor_name, "Bo");

    MEMBER_ACTION::Command granted;
    // The id is present but null, which reads as an empty list. Leaving the key out altogether is
    // refused further down.
    ASSERT_TRUE(Read(R"({"member_action":{"id":null,"result":3}})", granted));
    EXPECT_TRUE(granted.ids.empty());
    EXPECT_EQ(granted.result, MEMBER_ACTION::Result::Granted);

    MEMBER_ACTION::Command wide;
    // The second id is above 2^32 and must keep its full value. Action true converts to 1,
    // TurnCamera, and grants 2.9 is cut to 2.
    ASSERT_TRUE(Read(R"({"member_action":{"id":[-1,5000000000],"action":true,"grants":2.9}})", wide));
    EXPECT_EQ(wide.ids, (std::vector<int64_t>{-1, 5000000000}));
    EXPECT_EQ(wide.action, MEMBER_ACTION::Action::TurnCamera);
    EXPECT_EQ(wide.grants, 2u);

    // Parse appends; an object's values come in key order.
    MEMBER_ACTION::Command appended({1}, MEMBER_ACTION::Action::None, 0);
    // The list starts with 1. The object names b before a, yet its values are added as 2 and then
    // 3, following the keys and not the text. A caller that reuses a command has to clear the ids
    // itself.
    ASSERT_TRUE(Read(R"({"member_action":{"id":{"b":3,"a":2}}})", appended));
    EXPECT_EQ(appended.ids, (std::vector<int64_t>{1, 2, 3}));

    // The id is the one member this command can't do without, and it must be found in an object
    // payload. A string, or a boolean inside the list, is no id either. With an actor_id of true
    // the ids are fine, but the command is refused all the same.
    for (const char* text : {R"({"member_action":{"action":4}})", R"({"member_action":null})",
                             R"({"member_action":[7]})", R"({"member_action":{"id":"7"}})",
                             R"({"member_action":{"id":[true]}})", R"({"member_action":{"id":[7],"actor_id":true}})",
                             R"({"member_action":{"id":[1e20]}})"})
    {
        EXPECT_FALSE(Reads<MEMBER_ACTION::Command>(text)) << text;
    }
    // Ids read before a bad one stay in the list.
    MEMBER_ACTION::Command partial;
    // The text "x" stops the loop, so 4 and 5 are stored and the valid 6 after it is not.
    EXPECT_FALSE(Read(R"({"member_action":{"id":[4,5,"x",6]}})", partial));
    EXPECT_EQ(partial.ids, (std::vector<int64_t>{4, 5}));
}

TEST(ConferencingReading, ChangeMemberStateAndWantSpeak)
{
    for (const char* text : {R"({"change_member_state":[]})", R"({"change_member_state":null})"})
    {
        CHANGE_MEMBER_STATE::Command none;
        ASSERT_TRUE(Read(text, none));
        EXPECT_TRUE(none.members.empty());
    }
    // An entry that is not an object refuses the whole list, even after a good entry as in the
    // next text. An object with a missing id is milder and costs only that entry.
    EXPECT_FALSE(Reads<CHANGE_MEMBER_STATE::Command>(R"({"change_member_state":[5]})"));
    EXPECT_FALSE(Reads<CHANGE_MEMBER_STATE::Command>(R"({"change_member_state":[{"id":1},[]]})"));

    // A member without an id is skipped with its own line; the others stay in order.
    CHANGE_MEMBER_STATE::Command changed;
    // The last argument is the number of lines that go with an accepted text: one, for the entry
    // that has a name but no id.
    ASSERT_TRUE(Read(R"({"change_member_state":[{"id":1,"state":3},{"name":"x"},{"id":2,"state":1}]})", changed, 1));
    ASSERT_EQ(changed.members.size(), 2u);
    EXPECT_EQ(changed.members[0].id, 1);
    EXPECT_EQ(changed.members[0].state, MemberState::InConference);
    EXPECT_EQ(changed.members[1].id, 2);

    WANT_SPEAK::Command defaults;
    ASSERT_TRUE(Read(R"({"want_speak":null})", defaults));
    // The written form pins the defaults and also shows that the flag is sent as the number 0, not
    // as false.
    EXPECT_EQ(defaults.Serialize(), R"({"want_speak":{"user_id":0,"user_name":"","is_speak":0}})");
    WANT_SPEAK::Command asks;
    ASSERT_TRUE(Read(R"({"want_speak":{"user_id":8,"user_name":"Bo","is_speak":true}})", asks));
    EXPECT_EQ(asks.user_id, 8);
    EXPECT_EQ(asks.user_name, "Bo");
    EXPECT_TRUE(asks.is_speak);
    // The flag is read as an 8-bit value: 256 is false.
    WANT_SPEAK::Command wide;
    // The flag is set beforehand, so false afterwards proves that 256 was read and stored. With
    // the default of false the test would pass even if the member were ignored.
    wide.is_speak = true;
    ASSERT_TRUE(Read(R"({"want_speak":{"is_speak":256}})", wide));
    EXPECT_FALSE(wide.is_speak);
    EXPECT_FALSE(Reads<WANT_SPEAK::Command>(R"({"want_speak":{"user_id":true}})"));
    EXPECT_FALSE(Reads<WANT_SPEAK::Command>(R"({"want_speak":{"is_speak":"1"}})"));
}

// ---- directory lists and updates ---------------------------------------------------------

TEST(ConferencingReading, ContactList)
{
    CONTACT_LIST::Command empty;
    // An empty member list is enough for the command to be accepted; the sort type and the flag
    // are optional.
    ASSERT_TRUE(Read(R"({"contact_list":{"members":[]}})", empty));
    EXPECT_EQ(empty.sort_type, CONTACT_LIST::SortType::Undefined);
    EXPECT_FALSE(empty.show_numbers);
    EXPECT_TRUE(empty.members.empty());

    struct Numbers
    {
        const char* value;
        bool ok;
        bool shown;
    };
    // Fractions are cut before the test against zero: 2.5 becomes 2 and shows the numbers, 0.4
    // becomes 0 and hides them. A string or null is refused and leaves the flag at false.
    const Numbers numbers[] = {{"true", true, true},   {"1", true, true},        {"2.5", true, true},
                               {"false", true, false}, {"0", true, false},       {"0.4", true, false},
                               {"\"1\"", false, false}, {"null", false, false}};
    for (const auto& n : numbers)
    {
        CONTACT_LIST::Command list;
        // The empty member list is added to each text because the command is refused without one.
        // Only the flag then decides the outcome.
        const std::string text = std::string(R"({"contact_list":{"show_numbers":)") + n.value + R"(,"members":[]}})";
        EXPECT_EQ(Read(text, list), n.ok) << text;
        EXPECT_EQ(list.show_numbers, n.shown) << text;
    }
    CONTACT_LIST::Command sorted;
    // The members key may hold null: it counts as present and gives no contacts. The sort type 2.9
    // is cut to 2, ByNumber.
    ASSERT_TRUE(Read(R"({"contact_list":{"sort_type":2.9,"members":null}})", sorted));
    EXPECT_EQ(sorted.sort_type, CONTACT_LIST::SortType::ByNumber);
    // The same command is read again. Single values are replaced by the new text, unlike lists,
    // which grow.
    ASSERT_TRUE(Read(R"({"contact_list":{"sort_type":true,"members":{}}})", sorted));
    EXPECT_EQ(sorted.sort_type, CONTACT_LIST::SortType::ByName);

    // No members: refused, keeping the order and the flag already read.
    CONTACT_LIST::Command partial;
    // Both single values are taken over before the missing list is noticed, so a refused command
    // can show a new order with no contacts to go with it.
    EXPECT_FALSE(Read(R"({"contact_list":{"sort_type":1,"show_numbers":1}})", partial));
    EXPECT_EQ(partial.sort_type, CONTACT_LIST::SortType::ByName);
    EXPECT_TRUE(partial.show_numbers);
    // A plain number among the members refuses the whole command, as does a list that is a number
    // or a string. The quoted sort type fails although its member list is fine.
    for (const char* text : {R"({"contact_list":null})", R"({"contact_list":[]})",
                             R"({"contact_list":{"members":5}})", R"({"contact_list":{"members":"x"}})",
                             R"({"contact_list":{"members":[{"id":1},7]}})", R"({"contact_list":{"sort_type":"1","members":[]}})"})
    {
        EXPECT_FALSE(Reads<CONTACT_LIST::Command>(text)) << text;
    }

    // A member that can't be read is dropped; the ones around it stay, in order.
    CONTACT_LIST::Command contacts;
    // The middle contact is an object whose id is a string, so it alone is dropped and accounts
    // for the one expected line.
    ASSERT_TRUE(Read(R"({"contact_list":{"members":[{"id":1,"name":"A"},{"id":"2"},{"id":3,"name":"C"}]}})",
                     contacts, 1));
    ASSERT_EQ(contacts.members.size(), 2u);
    EXPECT_EQ(contacts.members[0].name, "A");
    EXPECT_EQ(contacts.members[1].name, "C");
}

TEST(ConferencingReading, GroupAndConferenceLists)
{
    // The group list needs nothing inside: null, an object and an array without entries give an
    // empty list and no failure.
    for (const char* text : {R"({"group_list":null})", R"({"group_list":{}})", R"({"group_list":[]})"})
    {
        GROUP_LIST::Command groups;
        ASSERT_TRUE(Read(text, groups));
        EXPECT_TRUE(groups.groups.empty());
    }
    // A bare number in the list is not a broken record but a wrong shape, and it refuses the
    // command. The same goes for a number or a string in place of the list.
    EXPECT_FALSE(Reads<GROUP_LIST::Command>(R"({"group_list":[5]})"));
    EXPECT_FALSE(Reads<GROUP_LIST::Command>(R"({"group_list":7})"));
    EXPECT_FALSE(Reads<CONFERENCES_LIST::Command>(R"({"conferences_list":"x"})"));

    GROUP_LIST::Command groups;
    // The boolean id makes the second group unreadable. The groups with ids 1 and 3 close up to
    // positions 0 and 1, so a position in the result need not match a position in the text.
    ASSERT_TRUE(Read(R"({"group_list":[{"id":1},{"id":true},{"id":3,"name":"S"}]})", groups, 1));
    ASSERT_EQ(groups.groups.size(), 2u);
    EXPECT_EQ(groups.groups[0].id, 1);
    EXPECT_EQ(groups.groups[1].name, "S");

    // A conference needs its id and members; one without is dropped.
    CONFERENCES_LIST::Command conferences;
    // The keys are sent in the order b, a, c and are read as a, b, c. Conference 1 therefore comes
    // before conference 2, and c is dropped because it has no members.
    ASSERT_TRUE(Read(
        R"({"conferences_list":{"b":{"id":2,"members":[]},"a":{"id":1,"members":[{"id":5}]},"c":{"id":3}}})",
        conferences, 1));
    ASSERT_EQ(conferences.conferences.size(), 2u);
    EXPECT_EQ(conferences.conferences[0].id, 1); // an object's values in key order
    ASSERT_EQ(conferences.conferences[0].members.size(), 1u);
    EXPECT_EQ(conferences.conferences[1].id, 2);

    // Parse appends to what the command holds, in order, records and their lists whole.
    CONFERENCES_LIST::Command more({Conference(int64_t{7})});
    // The conference already held gets a member of its own, to check that growing the outer list
    // leaves the inner list of an older record intact.
    more.conferences[0].members.emplace_back(70, "Kept");
    // Two conferences are added behind the one with id 7. The first brings two members and the
    // second an empty list, which is enough to be accepted.
    ASSERT_TRUE(Read(R"({"conferences_list":[{"id":8,"members":[{"id":80},{"id":81}]},{"id":9,"members":[]}]})", more));
    ASSERT_EQ(more.conferences.size(), 3u);
    EXPECT_EQ(more.conferences[0].members.at(0).name, "Kept");
    EXPECT_EQ(more.conferences[1].members.size(), 2u);
    EXPECT_EQ(more.conferences[2].id, 9);
    CONTACT_LIST::Command contacts({Member(1, "A")});
    // A second contact list is added to the first and does not replace it. To show only the latest
    // list, start from a new command.
    ASSERT_TRUE(Read(R"({"contact_list":{"members":[{"id":2,"name":"B"}]}})", contacts));
    ASSERT_EQ(contacts.members.size(), 2u);
    EXPECT_EQ(contacts.members[0].name, "A");
    EXPECT_EQ(contacts.members[1].name, "B");
}

TEST(ConferencingReading, ContactUpdates)
{
    // The query is optional, so a search without one is accepted and arrives with an empty text.
    for (const char* text : {R"({"search_contact":{}})", R"({"search_contact":null})", R"({"search_contact":[]})"})
    {
        SEARCH_CONTACT::Command search;
        ASSERT_TRUE(Read(text, search));
        EXPECT_TRUE(search.query.empty());
    }
    EXPECT_FALSE(Reads<SEARCH_CONTACT::Command>(R"({"search_contact":{"query":5}})"));

    CHANGE_CONTACT_STATE::Command state;
    // Both numbers are cut toward zero: 12.9 gives 12, and 2.7 gives 2, which is Online. Rounding
    // would give 13 and a different state.
    ASSERT_TRUE(Read(R"({"change_contact_state":{"id":12.9,"state":2.7}})", state));
    EXPECT_EQ(state.id, 12);
    EXPECT_EQ(state.state, MemberState::Online);
    CHANGE_CONTACT_STATE::Command by_boolean;
    // The boolean converts to 1, which is Offline and not Online. The missing id stays 0, so a
    // state without a contact is still accepted by Parse.
    ASSERT_TRUE(Read(R"({"change_contact_state":{"state":true}})", by_boolean));
    EXPECT_EQ(by_boolean.state, MemberState::Offline);
    EXPECT_EQ(by_boolean.id, 0);
    CHANGE_CONTACT_STATE::Command id_only;
    // An id alone is accepted as well, and the state then says Undefined. The receiver has to deal
    // with that value.
    ASSERT_TRUE(Read(R"({"change_contact_state":{"id":42}})", id_only));
    EXPECT_EQ(id_only.state, MemberState::Undefined);
    CHANGE_CONTACT_STATE::Command odd;
    ASSERT_TRUE(Read(R"({"change_contact_state":{"id":1,"state":9}})", odd));
    EXPECT_EQ(static_cast<int>(odd.state), 9); // no range check
    EXPECT_FALSE(Reads<CHANGE_CONTACT_STATE::Command>(R"({"change_contact_state":{"id":true}})"));

    CONTACTS_UPDATE::Command update;
    // The client id is above 2^32, so it has to be read as a 64-bit number to arrive whole.
    ASSERT_TRUE(Read(R"({"contacts_update":{"action":2,"client_id":5000000000}})", update));
    EXPECT_EQ(update.action, CONTACTS_UPDATE::Action::Delete);
    EXPECT_EQ(update.client_id, 5000000000);
    CONTACTS_UPDATE::Command negative;
    ASSERT_TRUE(Read(R"({"contacts_update":{"client_id":-7}})", negative));
    EXPECT_EQ(negative.client_id, -7);
    EXPECT_EQ(negative.action, CONTACTS_UPDATE::Action::Undefined);
    CONTACTS_UPDATE::Command unset;
    // Without a client id the field is -1 and not 0. The value -7 above shows that negative ids
    // can also come from the text, so the sign alone does not mean "unset".
    ASSERT_TRUE(Read(R"({"contacts_update":{}})", unset));
    EXPECT_EQ(unset.client_id, -1);
    // The action is unsigned: its whole range reads, and a negative one reads as its bits.
    CONTACTS_UPDATE::Command top;
    ASSERT_TRUE(Read(R"({"contacts_update":{"action":4294967295}})", top));
    // The cast to an unsigned type lets the comparison work on the number itself, since no
    // enumerator is named for this value.
    EXPECT_EQ(static_cast<uint32_t>(top.action), 4294967295u);
    CONTACTS_UPDATE::Command wrapped;
    ASSERT_TRUE(Read(R"({"contacts_update":{"action":-1}})", wrapped));
    EXPECT_EQ(static_cast<uint32_t>(wrapped.action), 4294967295u);
}

TEST(ConferencingReading, UpdateResponses)
{
    CONFERENCE_UPDATE_RESPONSE::Command by_boolean;
    // The id may be missing from an accepted response and is then -1. Only the result is required.
    ASSERT_TRUE(Read(R"({"conference_update_response":{"result":true}})", by_boolean));
    EXPECT_EQ(by_boolean.result, CONFERENCE_UPDATE_RESPONSE::Result::Done);
    EXPECT_EQ(by_boolean.id, -1);

    CONFERENCE_UPDATE_RESPONSE::Command id_only;
    // The id is stored before the missing result causes the refusal. The result stays Undefined,
    // so the id 17 alone does not say whether the update worked.
    EXPECT_FALSE(Read(R"({"conference_update_response":{"id":17}})", id_only));
    EXPECT_EQ(id_only.id, 17);
    EXPECT_EQ(id_only.result, CONFERENCE_UPDATE_RESPONSE::Result::Undefined);
    for (const char* text : {R"({"conference_update_response":null})",
                             R"({"conference_update_response":{"id":true,"result":1}})",
                             R"({"conference_update_response":{"result":"1"}})"})
    {
        EXPECT_FALSE(Reads<CONFERENCE_UPDATE_RESPONSE::Command>(text)) << text;
    }
    GROUP_UPDATE_RESPONSE::Command group;
    // The id 12.5 is cut to 12, and the result 6 is stored as it came, without a check against the
    // enumeration.
    ASSERT_TRUE(Read(R"({"group_update_response":{"id":12.5,"result":6}})", group));
    EXPECT_EQ(group.id, 12);
    EXPECT_EQ(static_cast<int>(group.result), 6);
    EXPECT_FALSE(Reads<GROUP_UPDATE_RESPONSE::Command>(R"({"group_update_response":[]})"));
}

TEST(ConferencingReading, UpdateRequestsNeedTheirRecord)
{
    CONFERENCE_UPDATE_REQUEST::Command no_record;
    // The action is read before the record is looked for, so it is filled in although the request
    // is refused.
    EXPECT_FALSE(Read(R"({"conference_update_request":{"action":2}})", no_record));
    EXPECT_EQ(no_record.action, CONFERENCE_UPDATE_REQUEST::Action::Edit);
    // The record must be an object: an empty array or null is refused even though the key is
    // there. In the last text the record is complete and the quoted action alone causes the
    // refusal.
    for (const char* text : {R"({"conference_update_request":{"action":2,"conference":[]}})",
                             R"({"conference_update_request":{"action":2,"conference":null}})",
                             R"({"conference_update_request":null})",
                             R"({"conference_update_request":{"action":"2","conference":{"id":1,"members":[]}}})"})
    {
        EXPECT_FALSE(Reads<CONFERENCE_UPDATE_REQUEST::Command>(text)) << text;
    }

    CONFERENCE_UPDATE_REQUEST::Command create;
    // The id 0 is accepted as long as it is written out. The member inside the record must come
    // through with its name, which shows that the nested list is read too.
    ASSERT_TRUE(Read(
        R"({"conference_update_request":{"action":1,"conference":{"id":0,"tag":"team","members":[{"id":5,"name":"Ann"}]}}})",
        create));
    EXPECT_EQ(create.action, CONFERENCE_UPDATE_REQUEST::Action::Create);
    EXPECT_EQ(create.conference.tag, "team");
    ASSERT_EQ(create.conference.members.size(), 1u);
    EXPECT_EQ(create.conference.members[0].name, "Ann");

    // A record its own Parse refuses: false, with that record's one line and no second.
    tqtest::LogCapture errors;
    CONFERENCE_UPDATE_REQUEST::Command refused;
    // Parse is called directly because the text of the logged line matters here, not just the
    // answer. The record has an id but no members, so the record's own reading fails.
    EXPECT_FALSE(refused.Parse(R"({"conference_update_request":{"action":3,"conference":{"id":5}}})"));
    ASSERT_EQ(errors.Count(), 1u);
    // The line has to name the record. A second line from the enclosing request would describe the
    // same failure twice and break the count above.
    EXPECT_NE(errors.Lines()[0].find("proto::conference"), std::string::npos) << errors.Lines()[0];
    // The action 3 was stored before the record was tried, so a refused request can still carry
    // Delete. Act on it only when Parse returned true.
    EXPECT_EQ(refused.action, CONFERENCE_UPDATE_REQUEST::Action::Delete);

    GROUP_UPDATE_REQUEST::Command join;
    // A group record is accepted with no member list, unlike a conference record. Its id has to be
    // present even when it is 0.
    ASSERT_TRUE(Read(R"({"group_update_request":{"action":4,"group":{"id":0,"tag":"t","password":"p"}}})", join));
    EXPECT_EQ(join.action, GROUP_UPDATE_REQUEST::Action::AddMe);
    EXPECT_EQ(join.group.tag, "t");
    EXPECT_EQ(join.group.password, "p");
    // The same request without the id is refused, so the 0 above is not a default that may be left
    // out.
    EXPECT_FALSE(Reads<GROUP_UPDATE_REQUEST::Command>(R"({"group_update_request":{"action":4,"group":{"tag":"t"}}})"));
    EXPECT_FALSE(Reads<GROUP_UPDATE_REQUEST::Command>(R"({"group_update_request":{"group":"t"}})"));
}

// ---- media addresses ---------------------------------------------------------------------

TEST(ConferencingReading, MediaAddressesList)
{
    // A null payload is an accepted, empty list, not a failure.
    MEDIA_ADDRESSES_LIST::Command none;
    ASSERT_TRUE(Read(R"({"media_addresses_list":null})", none));
    EXPECT_TRUE(none.addresses.empty());

    MEDIA_ADDRESSES_LIST::Command single;
    // A single string is taken as a list with one address, in the same way as a bare member id
    // above.
    ASSERT_TRUE(Read(R"({"media_addresses_list":"rtp://h:5000"})", single));
    EXPECT_EQ(single.addresses, (std::vector<std::string>{"rtp://h:5000"}));

    MEDIA_ADDRESSES_LIST::Command keyed;
    // Values of an object are added in key order: x belongs to a and comes first, although b
    // stands first in the text.
    ASSERT_TRUE(Read(R"({"media_addresses_list":{"b":"y","a":"x"}})", keyed));
    EXPECT_EQ(keyed.addresses, (std::vector<std::string>{"x", "y"}));

    MEDIA_ADDRESSES_LIST::Command partial({"kept"});
    // In JSON an escaped slash is just a slash, so the first address arrives without backslashes.
    // The number 5 then stops the reading: the address before it is kept behind the one already
    // held, and the one after it is never added.
    EXPECT_FALSE(Read(R"({"media_addresses_list":["rtp:\/\/h:1",5,"rtp://h:2"]})", partial));
    EXPECT_EQ(partial.addresses, (std::vector<std::string>{"kept", "rtp://h:1"}));
}

} // namespace
