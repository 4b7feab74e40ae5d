// The texts the conference, call, media and directory commands write, byte for byte:
// member order (grants before id in connect_to_conference_response), optional members,
// members written always, the comma styles, escaping, numbers at their limits and the
// payload-less frames.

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

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Proto;

namespace
{

// Compares the serialised text of many commands with fixed expected strings. ConfTable collects
// entries, each pairing a label and an expected text with a callable that builds and serialises a
// command; the main test runs the callables one after another and reports the label of a mismatch.
// The remaining tests check frame lengths, the likeness of two sibling commands, type names and
// key constants, and that the recogniser identifies frames written here. Because the comparison is
// exact, a change in member order, spacing or escaping makes an entry fail.
struct ConfGolden
{
    std::string label;
    std::function<std::string()> write;
    std::string expected;
};

// As an unsigned 32-bit number this is written 4294967295, and as a signed one -1, so the entries
// using it reveal the signedness with which a member is written.
constexpr uint32_t kAllBits = 0xFFFFFFFFu;

std::vector<ConfGolden> ConfTable()
{
    std::vector<ConfGolden> table;
    // Wraps the three parts into one entry. The command is not built here but when the test calls
    // write, so the table holds recipes rather than finished texts.
    auto add = [&](std::string label, std::function<std::string()> write, std::string expected) {
        table.push_back({std::move(label), std::move(write), std::move(expected)});
    };

    // ---- conference entry ------------------------------------------------------------
    add("join with camera and microphone",
        [] { return CONNECT_TO_CONFERENCE_REQUEST::Command("abc", false, true, true, false).Serialize(); },
        R"({"connect_to_conference_request":{"tag":"abc","has_camera":1,"has_microphone":1}})");
    // Flags that are false are left out altogether, not written as 0.
    add("join with every flag false",
        [] { return CONNECT_TO_CONFERENCE_REQUEST::Command("abc").Serialize(); },
        R"({"connect_to_conference_request":{"tag":"abc"}})");
    add("join with an empty tag", [] { return CONNECT_TO_CONFERENCE_REQUEST::Command().Serialize(); },
        R"({"connect_to_conference_request":{"tag":""}})");
    // With all four flags set their order is fixed: connect_members, has_camera, has_microphone,
    // has_demonstration, each written as the number 1 rather than true.
    add("join with every flag true",
        [] { return CONNECT_TO_CONFERENCE_REQUEST::Command("t", true, true, true, true).Serialize(); },
        R"({"connect_to_conference_request":{"tag":"t","connect_members":1,"has_camera":1,"has_microphone":1,"has_demonstration":1}})");
    // The slash is escaped as well as the quote and the backslash. JSON does not require that, but
    // the expected texts depend on it.
    add("join with an escaped tag",
        [] { return CONNECT_TO_CONFERENCE_REQUEST::Command("a\"b\\c/d").Serialize(); },
        R"({"connect_to_conference_request":{"tag":"a\"b\\c\/d"}})");
    // A refusal carries its result and nothing else; the members that describe the conference are
    // absent.
    add("join refused",
        [] { return CONNECT_TO_CONFERENCE_RESPONSE::Command(CONNECT_TO_CONFERENCE_RESPONSE::Result::NotExists).Serialize(); },
        R"({"connect_to_conference_response":{"result":2}})");
    add("join accepted into a temporary conference",
        [] {
            // The zero grants and the empty name leave no trace in the text, while the final true
            // appears as "temp":1.
            return CONNECT_TO_CONFERENCE_RESPONSE::Command(CONNECT_TO_CONFERENCE_RESPONSE::Result::Connected, 15, 0, 7,
                                                           "abc", "", true)
                .Serialize();
        },
        R"({"connect_to_conference_response":{"result":1,"id":15,"founder_id":7,"tag":"abc","temp":1}})");
    add("join accepted, grants before id",
        [] {
            // With grants present, they come between result and id. The ids are signed, the grants
            // are unsigned, and a false temporary flag is left out.
            return CONNECT_TO_CONFERENCE_RESPONSE::Command(CONNECT_TO_CONFERENCE_RESPONSE::Result::Connected, -15,
                                                           kAllBits, -7, "t", "Team", false)
                .Serialize();
        },
        R"({"connect_to_conference_response":{"result":1,"grants":4294967295,"id":-15,"founder_id":-7,"tag":"t","name":"Team"}})");
    add("join response default", [] { return CONNECT_TO_CONFERENCE_RESPONSE::Command().Serialize(); },
        R"({"connect_to_conference_response":{"result":0}})");
    // A command without payload is written as its quoted name in braces, with no colon or value.
    add("leave", [] { return DISCONNECT_FROM_CONFERENCE::Command().Serialize(); },
        R"({"disconnect_from_conference"})");

    // ---- capture negotiation ---------------------------------------------------------
    add("device_connect default", [] { return DEVICE_CONNECT::Command().Serialize(); },
        R"({"device_connect":{"connect_type":0,"device_type":0,"device_id":0,"client_id":0,"metadata":"","receiver_ssrc":0,"author_ssrc":0,"address":"","port":0,"name":"","resolution":47187200,"color_space":1,"video_codec":1,"audio_codec":1,"my":0,"secure_key":""}})");
    add("device_connect own camera",
        [] {
            // The resolution packs the height above the low 16 bits and the width into them: 360 *
            // 65536 + 640 = 23593600. 65535 is the largest port that comes through unchanged, and
            // the own-device flag is written as 1.
            return DEVICE_CONNECT::Command(DEVICE_CONNECT::ConnectType::Capturer, DeviceType::Camera, kAllBits, -42,
                                           "m\"d", 1, 2, "10.0.0.1", 65535, "Cam\n1", Video::r640x360,
                                           Video::ColorSpace::RGB32, Video::CodecType::None, Audio::CodecType::Opus,
                                           true, "00ff")
                .Serialize();
        },
        R"({"device_connect":{"connect_type":1,"device_type":1,"device_id":4294967295,"client_id":-42,"metadata":"m\"d","receiver_ssrc":1,"author_ssrc":2,"address":"10.0.0.1","port":65535,"name":"Cam\n1","resolution":23593600,"color_space":5,"video_codec":0,"audio_codec":1,"my":1,"secure_key":"00ff"}})");
    add("device_connect port 70000 and a resolution with every bit set",
        [] {
            // The port keeps its low 16 bits: 70000 - 65536 = 4464. The resolution is written as a
            // signed number here, so all bits set gives -1.
            return DEVICE_CONNECT::Command(DEVICE_CONNECT::ConnectType::Renderer, DeviceType::Microphone, 0, 0, "", 0,
                                           0, "", 70000, "", kAllBits, Video::ColorSpace::I420, Video::CodecType::VP8,
                                           Audio::CodecType::Opus, false, "")
                .Serialize();
        },
        R"({"device_connect":{"connect_type":2,"device_type":4,"device_id":0,"client_id":0,"metadata":"","receiver_ssrc":0,"author_ssrc":0,"address":"","port":4464,"name":"","resolution":-1,"color_space":1,"video_codec":1,"audio_codec":1,"my":0,"secure_key":""}})");
    // The default resolution is 0 here, whereas device_connect starts from 47187200, which is
    // 1280x720.
    add("device_params default", [] { return DEVICE_PARAMS::Command().Serialize(); },
        R"({"device_params":{"id":0,"ssrc":0,"device_type":0,"ord":0,"name":"","metadata":"","resolution":0,"color_space":1}})");
    add("device_params announcement",
        [] {
            // The same all-bits resolution that device_connect writes as -1 comes out unsigned
            // here, as 4294967295. The backslash in the name and the tab in the metadata are both
            // escaped.
            return DEVICE_PARAMS::Command(0, 0, DeviceType::Demonstration, 3, "Screen \\1", "x\ty", kAllBits,
                                          Video::ColorSpace::RGB32)
                .Serialize();
        },
        R"({"device_params":{"id":0,"ssrc":0,"device_type":2,"ord":3,"name":"Screen \\1","metadata":"x\ty","resolution":4294967295,"color_space":5}})");
    add("device_disconnect default", [] { return DEVICE_DISCONNECT::Command().Serialize(); },
        R"({"device_disconnect":{"type":0,"device_id":0,"client_id":0}})");
    // The device id is unsigned and the client id signed, so kAllBits and -5 each keep their own
    // form.
    add("device_disconnect microphone",
        [] { return DEVICE_DISCONNECT::Command(DeviceType::Microphone, kAllBits, -5).Serialize(); },
        R"({"device_disconnect":{"type":4,"device_id":4294967295,"client_id":-5}})");

    // ---- renderers and stream state --------------------------------------------------
    add("renderer_connect default", [] { return RENDERER_CONNECT::Command().Serialize(); },
        R"({"renderer_connect":{"device_id":0,"ssrc":0}})");
    // Zero values are written in full here, unlike the optional members of the conference entry
    // commands.
    add("renderer_disconnect default", [] { return RENDERER_DISCONNECT::Command().Serialize(); },
        R"({"renderer_disconnect":{"device_id":0,"ssrc":0}})");
    add("renderer_connect", [] { return RENDERER_CONNECT::Command(7, kAllBits).Serialize(); },
        R"({"renderer_connect":{"device_id":7,"ssrc":4294967295}})");
    // Takes the same arguments as the renderer_connect entry above, so the two expected texts
    // differ in the command name alone.
    add("renderer_disconnect", [] { return RENDERER_DISCONNECT::Command(7, kAllBits).Serialize(); },
        R"({"renderer_disconnect":{"device_id":7,"ssrc":4294967295}})");
    add("resolution_change default", [] { return RESOLUTION_CHANGE::Command().Serialize(); },
        R"({"resolution_change":{"id":0,"resolution":0}})");
    // 1280x720 is packed as 720 * 65536 + 1280 = 47187200, the same number that device_connect has
    // as its default.
    add("resolution_change to 1280x720", [] { return RESOLUTION_CHANGE::Command(3, Video::rHD).Serialize(); },
        R"({"resolution_change":{"id":3,"resolution":47187200}})");
    // Both members are unsigned in this command, so neither turns into -1.
    add("resolution_change with every bit set",
        [] { return RESOLUTION_CHANGE::Command(kAllBits, kAllBits).Serialize(); },
        R"({"resolution_change":{"id":4294967295,"resolution":4294967295}})");
    add("microphone_active default", [] { return MICROPHONE_ACTIVE::Command().Serialize(); },
        R"({"microphone_active":{"active_type":0,"device_id":0,"client_id":0}})");
    // Speaking is 2 and Silent, in the next entry, is 1; 0 is what a default command carries.
    add("microphone speaking",
        [] { return MICROPHONE_ACTIVE::Command(MICROPHONE_ACTIVE::ActiveType::Speaking, 9, -3).Serialize(); },
        R"({"microphone_active":{"active_type":2,"device_id":9,"client_id":-3}})");
    add("microphone silent",
        [] { return MICROPHONE_ACTIVE::Command(MICROPHONE_ACTIVE::ActiveType::Silent, 9, 3).Serialize(); },
        R"({"microphone_active":{"active_type":1,"device_id":9,"client_id":3}})");

    // ---- calls -----------------------------------------------------------------------
    add("call Ann",
        [] { return CALL_REQUEST::Command("Ann", 0, 0, CALL_REQUEST::Type::Invocation, 0).Serialize(); },
        R"({"call_request":{"name":"Ann","id":0,"connection_id":0,"type":1,"time_limit":0}})");
    // Giving up a call repeats the invitation with type 2 in place of 1; the other members stay
    // the same.
    add("give up the call to Ann",
        [] { return CALL_REQUEST::Command("Ann", 0, 0, CALL_REQUEST::Type::Cancel, 0).Serialize(); },
        R"({"call_request":{"name":"Ann","id":0,"connection_id":0,"type":2,"time_limit":0}})");
    add("call_request default", [] { return CALL_REQUEST::Command().Serialize(); },
        R"({"call_request":{"name":"","id":0,"connection_id":0,"type":0,"time_limit":0}})");
    add("call_request received",
        [] {
            return CALL_REQUEST::Command("A\x01\"\\", -1, kAllBits, CALL_REQUEST::Type::Invocation, UINT64_MAX)
                .Serialize();
        },
        R"({"call_request":{"name":"A\u0001\"\\","id":-1,"connection_id":4294967295,"type":1,"time_limit":18446744073709551615}})");
    // The response puts id and connection_id before name, whereas the request starts with the
    // name. Type 3 is Accepted.
    add("accept the call of user 42",
        [] { return CALL_RESPONSE::Command(42, 7, "", CALL_RESPONSE::Type::Accepted, 0).Serialize(); },
        R"({"call_response":{"id":42,"connection_id":7,"name":"","type":3,"time_limit":0}})");
    // Differs from the accepted call in its type alone, 5 for Busy. The empty name and the zero
    // time limit are still written.
    add("busy", [] { return CALL_RESPONSE::Command(42, 7, "", CALL_RESPONSE::Type::Busy, 0).Serialize(); },
        R"({"call_response":{"id":42,"connection_id":7,"name":"","type":5,"time_limit":0}})");
    add("call_response default", [] { return CALL_RESPONSE::Command().Serialize(); },
        R"({"call_response":{"id":0,"connection_id":0,"name":"","type":0,"time_limit":0}})");
    add("call_response with an escaped name",
        [] { return CALL_RESPONSE::Command(1, 2, "B\"o\x1f", CALL_RESPONSE::Type::NoAnswer, 3).Serialize(); },
        R"({"call_response":{"id":1,"connection_id":2,"name":"B\"o\u001f","type":6,"time_limit":3}})");

    // ---- invitations and scheduling --------------------------------------------------
    add("temporary conference", [] { return CREATE_TEMP_CONFERENCE::Command("ramestonic").Serialize(); },
        R"({"create_temp_conference":{"tag":"ramestonic"}})");
    // The tag is written even when empty, so the payload is never without it.
    add("temporary conference, empty tag", [] { return CREATE_TEMP_CONFERENCE::Command().Serialize(); },
        R"({"create_temp_conference":{"tag":""}})");
    // Flags of 0 are left out, which is how joining at once differs from the next entry, where the
    // value 1 is written.
    add("invite to join at once",
        [] { return SEND_CONNECT_TO_CONFERENCE::Command("abc", 42, 3, 0).Serialize(); },
        R"({"send_connect_to_conference":{"tag":"abc","connecter_id":42,"connecter_connection_id":3}})");
    add("invite asking first",
        [] { return SEND_CONNECT_TO_CONFERENCE::Command("abc", 42, 3, 1).Serialize(); },
        R"({"send_connect_to_conference":{"tag":"abc","connecter_id":42,"connecter_connection_id":3,"flags":1}})");
    add("invitation default", [] { return SEND_CONNECT_TO_CONFERENCE::Command().Serialize(); },
        R"({"send_connect_to_conference":{"tag":"","connecter_id":0,"connecter_connection_id":0}})");
    // The id of the inviting user is signed, while the connection id and the flags are unsigned.
    add("invitation of a negative id",
        [] { return SEND_CONNECT_TO_CONFERENCE::Command("t", -9, kAllBits, kAllBits).Serialize(); },
        R"({"send_connect_to_conference":{"tag":"t","connecter_id":-9,"connecter_connection_id":4294967295,"flags":4294967295}})");
    add("schedule_connect default", [] { return SCHEDULE_CONNECT::Command().Serialize(); },
        R"({"schedule_connect":{"tag":"","name":"","time_limit":0}})");
    add("schedule_connect",
        [] { return SCHEDULE_CONNECT::Command("w", "Weekly \"sync\"\r", 3600).Serialize(); },
        R"({"schedule_connect":{"tag":"w","name":"Weekly \"sync\"\r","time_limit":3600}})");

    // ---- membership ------------------------------------------------------------------
    add("mute all",
        [] { return MEMBER_ACTION::Command({12, 34}, MEMBER_ACTION::Action::MuteMicrophone, 0).Serialize(); },
        R"({"member_action":{"id":[12,34],"action":8}})");
    // An answer carries a result and no action, and the single id is still wrapped in an array.
    add("answer rejected", [] { return MEMBER_ACTION::Command(12, MEMBER_ACTION::Result::Rejected).Serialize(); },
        R"({"member_action":{"id":[12],"result":4}})");
    // The id list is written even when empty, while an unset action and result are left out.
    add("member_action default", [] { return MEMBER_ACTION::Command().Serialize(); },
        R"({"member_action":{"id":[]}})");
    add("busy answer without ids", [] { return MEMBER_ACTION::Command(MEMBER_ACTION::Result::Busy).Serialize(); },
        R"({"member_action":{"id":[],"result":5}})");
    // The braces around -1 select the list form; the grants of 0 that follow are not written.
    add("remove one member",
        [] { return MEMBER_ACTION::Command({-1}, MEMBER_ACTION::Action::Remove, 0).Serialize(); },
        R"({"member_action":{"id":[-1],"action":9}})");
    add("member_action from the server",
        [] {
            // The form with an actor takes no ids, so the list is empty, and it is the one entry
            // here that shows an action and a result together.
            return MEMBER_ACTION::Command(MEMBER_ACTION::Action::TurnCamera, MEMBER_ACTION::Result::Granted, 9,
                                          "B\"o\\")
                .Serialize();
        },
        R"({"member_action":{"id":[],"action":1,"result":3,"actor_id":9,"actor_name":"B\"o\\"}})");
    add("member_action with grants",
        [] {
            // 5000000000 is above the 32-bit limit of 4294967295, so the ids must be kept in 64
            // bits. An id of 0 inside the list is written like the others.
            return MEMBER_ACTION::Command({5000000000, 0}, MEMBER_ACTION::Action::TurnSpeaker, kAllBits).Serialize();
        },
        R"({"member_action":{"id":[5000000000,0],"action":4,"grants":4294967295}})");
    add("change_member_state empty", [] { return CHANGE_MEMBER_STATE::Command().Serialize(); },
        R"({"change_member_state":[]})");
    add("change_member_state two",
        [] {
            // A member built from an id and a state writes the state and no name. The type is
            // written as 1 although it was not passed.
            return CHANGE_MEMBER_STATE::Command({Member(5, MemberState::InConference), Member(6, MemberState::Online)})
                .Serialize();
        },
        R"({"change_member_state":[{"id":5,"type":1,"state":3},{"id":6,"type":1,"state":2}]})");
    // A single member is accepted without a list but still written as an array of one. Built with
    // a name, it has no state in its text.
    add("change_member_state one", [] { return CHANGE_MEMBER_STATE::Command(Member(5, "Ann")).Serialize(); },
        R"({"change_member_state":[{"id":5,"type":1,"name":"Ann"}]})");
    // All three members are written at their defaults, the bool as 0, in contrast to flags
    // elsewhere that vanish when false.
    add("want_speak the client sends", [] { return WANT_SPEAK::Command().Serialize(); },
        R"({"want_speak":{"user_id":0,"user_name":"","is_speak":0}})");
    add("want_speak received", [] { return WANT_SPEAK::Command(-4, "\xc3\xa9/", true).Serialize(); },
        "{\"want_speak\":{\"user_id\":-4,\"user_name\":\"\xc3\xa9\\/\",\"is_speak\":1}}");
    add("turn_speaker", [] { return TURN_SPEAKER::Command().Serialize(); }, R"({"turn_speaker"})");

    // ---- directory lists -------------------------------------------------------------
    add("contact_list default", [] { return CONTACT_LIST::Command().Serialize(); },
        R"({"contact_list":{"members":[]}})");
    add("contact_list by number with numbers shown",
        [] {
            // Sort type 2 and the numbers flag appear before the members, in that order.
            return CONTACT_LIST::Command(CONTACT_LIST::SortType::ByNumber, true, {Member(1, "M1"), Member(2, "M2")})
                .Serialize();
        },
        R"({"contact_list":{"sort_type":2,"show_numbers":1,"members":[{"id":1,"type":1,"name":"M1"},{"id":2,"type":1,"name":"M2"}]}})");
    // The sort type is signed, so -1 is written as -1; the action of contacts_update, by contrast,
    // is unsigned.
    add("contact_list sort type -1",
        [] { return CONTACT_LIST::Command(static_cast<CONTACT_LIST::SortType>(-1), false, {}).Serialize(); },
        R"({"contact_list":{"sort_type":-1,"members":[]}})");
    // An undefined sort type is left out independently of the flag, so show_numbers can stand
    // alone.
    add("contact_list numbers shown alone",
        [] { return CONTACT_LIST::Command(CONTACT_LIST::SortType::Undefined, true, {Member(3)}).Serialize(); },
        R"({"contact_list":{"show_numbers":1,"members":[{"id":3,"type":1}]}})");
    add("contact_list members alone", [] { return CONTACT_LIST::Command({Member(3)}).Serialize(); },
        R"({"contact_list":{"members":[{"id":3,"type":1}]}})");
    // A request is the same command with an empty list, written as [] and not as a frame without
    // payload.
    add("group_list request", [] { return GROUP_LIST::Command().Serialize(); }, R"({"group_list":[]})");
    add("group_list",
        [] {
            // A parent id of 0 is written, while the empty texts and the values of -1 are left
            // out. The deleted group is reduced to its id and the deleted mark.
            return GROUP_LIST::Command({Group(3, 0, "", "Sales", -1, "", 0, -1, false), Group(4, true)}).Serialize();
        },
        R"({"group_list":[{"id":3,"parent_id":0,"name":"Sales"},{"id":4,"deleted":1}]})");
    add("conferences_list request", [] { return CONFERENCES_LIST::Command().Serialize(); },
        R"({"conferences_list":[]})");
    add("conferences_list",
        [] {
            // The int64_t argument selects the form built from an id and the text the one built
            // from a tag. The second conference therefore has id 0, which is written all the same,
            // and both have an empty members array.
            return CONFERENCES_LIST::Command({Conference(int64_t{9}), Conference("team")}).Serialize();
        },
        R"({"conferences_list":[{"id":9,"members":[]},{"id":0,"tag":"team","members":[]}]})");

    // ---- contact directory updates ---------------------------------------------------
    add("own contact list", [] { return SEARCH_CONTACT::Command(SEARCH_CONTACT::UPDATE_QUERY).Serialize(); },
        R"({"search_contact":{"query":"==UPDATE=="}})");
    add("empty query", [] { return SEARCH_CONTACT::Command().Serialize(); }, R"({"search_contact":{"query":""}})");
    add("escaped query", [] { return SEARCH_CONTACT::Command("a\"\\\x02").Serialize(); },
        R"({"search_contact":{"query":"a\"\\\u0002"}})");
    add("add contact 42",
        [] { return CONTACTS_UPDATE::Command(CONTACTS_UPDATE::Action::Add, 42).Serialize(); },
        R"({"contacts_update":{"action":1,"client_id":42}})");
    // An unset client id is -1, not 0, while the unset action is 0.
    add("contacts_update default", [] { return CONTACTS_UPDATE::Command().Serialize(); },
        R"({"contacts_update":{"action":0,"client_id":-1}})");
    // All bits set shows that the action is written unsigned, and INT64_MIN that the id keeps the
    // full signed 64-bit range.
    add("contacts_update unsigned action",
        [] { return CONTACTS_UPDATE::Command(static_cast<CONTACTS_UPDATE::Action>(kAllBits), INT64_MIN).Serialize(); },
        R"({"contacts_update":{"action":4294967295,"client_id":-9223372036854775808}})");
    add("contact 42 online", [] { return CHANGE_CONTACT_STATE::Command(42, MemberState::Online).Serialize(); },
        R"({"change_contact_state":{"id":42,"state":2}})");
    // Both members are written even at 0, so the default still produces a complete payload.
    add("change_contact_state default", [] { return CHANGE_CONTACT_STATE::Command().Serialize(); },
        R"({"change_contact_state":{"id":0,"state":0}})");

    // ---- group and conference updates ------------------------------------------------
    add("join a group",
        [] {
            // Joining identifies the group by tag and password; the id remains 0 but is written
            // first.
            return GROUP_UPDATE_REQUEST::Command(GROUP_UPDATE_REQUEST::Action::AddMe, Group("<tag>", "<password>"))
                .Serialize();
        },
        R"({"group_update_request":{"action":4,"group":{"id":0,"tag":"<tag>","password":"<password>"}}})");
    add("group_update_request default", [] { return GROUP_UPDATE_REQUEST::Command().Serialize(); },
        R"({"group_update_request":{"action":0,"group":{"id":0}}})");
    add("delete conference 5",
        [] {
            // Deleting needs just the id, yet the empty members array is still part of the
            // conference.
            return CONFERENCE_UPDATE_REQUEST::Command(CONFERENCE_UPDATE_REQUEST::Action::Delete, Conference(int64_t{5}))
                .Serialize();
        },
        R"({"conference_update_request":{"action":3,"conference":{"id":5,"members":[]}}})");
    add("add me to a conference",
        [] {
            // The quote inside the tag is escaped in a nested object too.
            return CONFERENCE_UPDATE_REQUEST::Command(CONFERENCE_UPDATE_REQUEST::Action::AddMe, Conference("t\"g"))
                .Serialize();
        },
        R"({"conference_update_request":{"action":4,"conference":{"id":0,"tag":"t\"g","members":[]}}})");
    add("create a conference",
        [] {
            // Empty texts, zeros and false flags passed to the conference leave no member behind,
            // apart from the id of 0. The final true adds nothing to the text either. The nested
            // member is written in the same form as in the contact list.
            return CONFERENCE_UPDATE_REQUEST::Command(
                       CONFERENCE_UPDATE_REQUEST::Action::Create,
                       Conference(0, "team", "Team", "", "", 0, ConferenceType::Symmetric, 3, 0,
                                  {Member(5, "Ann")}, false, false, false, true))
                .Serialize();
        },
        R"({"conference_update_request":{"action":1,"conference":{"id":0,"tag":"team","name":"Team","type":1,"grants":3,"members":[{"id":5,"type":1,"name":"Ann"}]}}})");
    add("conference updated",
        [] {
            // The id comes before the result when it is given.
            return CONFERENCE_UPDATE_RESPONSE::Command(17, CONFERENCE_UPDATE_RESPONSE::Result::Done).Serialize();
        },
        R"({"conference_update_response":{"id":17,"result":1}})");
    // Built from a result alone, the response has no id member at all.
    add("duplicate tag",
        [] { return CONFERENCE_UPDATE_RESPONSE::Command(CONFERENCE_UPDATE_RESPONSE::Result::DuplicateTag).Serialize(); },
        R"({"conference_update_response":{"result":3}})");
    // An id of 0 that was passed explicitly is written. Leaving out the id therefore depends on
    // whether one was given, not on its value.
    add("conference_update_response with id 0",
        [] { return CONFERENCE_UPDATE_RESPONSE::Command(0, CONFERENCE_UPDATE_RESPONSE::Result::Done).Serialize(); },
        R"({"conference_update_response":{"id":0,"result":1}})");
    add("conference_update_response default", [] { return CONFERENCE_UPDATE_RESPONSE::Command().Serialize(); },
        R"({"conference_update_response":{"result":0}})");
    add("group joined",
        [] {
            // The enumerator is reached through its number, so this entry fixes the written value
            // 1 for the result.
            return GROUP_UPDATE_RESPONSE::Command(static_cast<GROUP_UPDATE_RESPONSE::Result>(1)).Serialize();
        },
        R"({"group_update_response":{"result":1}})");
    // As with conferences, an explicit id of 0 is kept.
    add("group_update_response with id 0",
        [] { return GROUP_UPDATE_RESPONSE::Command(0, GROUP_UPDATE_RESPONSE::Result::Undefined).Serialize(); },
        R"({"group_update_response":{"id":0,"result":0}})");

    // ---- media addresses -------------------------------------------------------------
    add("request_media_addresses", [] { return REQUEST_MEDIA_ADDRESSES::Command().Serialize(); },
        R"({"request_media_addresses"})");
    add("two media addresses",
        [] { return MEDIA_ADDRESSES_LIST::Command({"rtp://<host>:<port>", "rtp://<host>:<port>"}).Serialize(); },
        R"({"media_addresses_list":["rtp:\/\/<host>:<port>","rtp:\/\/<host>:<port>"]})");
    add("one media address", [] { return MEDIA_ADDRESSES_LIST::Command({"rtp://h:1"}).Serialize(); },
        R"({"media_addresses_list":["rtp:\/\/h:1"]})");
    // An empty list is still written as an array, unlike the request for addresses, which has no
    // payload.
    add("no media addresses", [] { return MEDIA_ADDRESSES_LIST::Command().Serialize(); },
        R"({"media_addresses_list":[]})");
    add("escaped media address", [] { return MEDIA_ADDRESSES_LIST::Command({"a\"b\\c\n"}).Serialize(); },
        R"({"media_addresses_list":["a\"b\\c\n"]})");
    return table;
}

// Runs the whole table without stopping at a mismatch, so one run lists all entries that differ,
// each under its label.
TEST(ConferencingGolden, EveryTextIsWrittenByteForByte)
{
    for (const auto& golden : ConfTable())
        EXPECT_EQ(golden.write(), golden.expected) << golden.label;
}

TEST(ConferencingGolden, PayloadLessFramesHaveTheirDocumentedLength)
{
    // The length is the name plus two quotes and two braces: 12 + 4 = 16 for turn_speaker, and 23
    // + 4 = 27 for the next one.
    EXPECT_EQ(TURN_SPEAKER::Command().Serialize().size(), 16u);
    EXPECT_EQ(REQUEST_MEDIA_ADDRESSES::Command().Serialize().size(), 27u);
}

TEST(ConferencingGolden, RendererConnectAndDisconnectDifferOnlyInTheirName)
{
    std::string connect = RENDERER_CONNECT::Command(77, 123456).Serialize();
    const std::string disconnect = RENDERER_DISCONNECT::Command(77, 123456).Serialize();
    // 16 is the length of "renderer_connect". Swapping the name must make the texts equal, which
    // proves that the members, their order and their values agree.
    connect.replace(connect.find("renderer_connect"), 16, "renderer_disconnect");
    EXPECT_EQ(connect, disconnect);
}

TEST(ConferencingGolden, CallRequestTypeNames)
{
    EXPECT_EQ(CALL_REQUEST::str(CALL_REQUEST::Type::Undefined), "Undefined");
    EXPECT_EQ(CALL_REQUEST::str(CALL_REQUEST::Type::Invocation), "Invocation");
    EXPECT_EQ(CALL_REQUEST::str(CALL_REQUEST::Type::Cancel), "Cancel");
    // 3 is one past Cancel. This value and the negative ones below must give an empty name instead
    // of reading outside the known types.
    EXPECT_EQ(CALL_REQUEST::str(static_cast<CALL_REQUEST::Type>(3)), "");
    EXPECT_EQ(CALL_REQUEST::str(static_cast<CALL_REQUEST::Type>(-1)), "");
    EXPECT_EQ(CALL_REQUEST::str(static_cast<CALL_REQUEST::Type>(INT32_MIN)), "");
}

TEST(ConferencingGolden, KeyConstantsAndNames)
{
    EXPECT_EQ(CONNECT_TO_CONFERENCE_REQUEST::NAME, "connect_to_conference_request");
    EXPECT_EQ(SEND_CONNECT_TO_CONFERENCE::CONNECTER_ID, "connecter_id");
    // The constant has a plural name and the member holds a list, but the key itself is the
    // singular "id".
    EXPECT_EQ(MEMBER_ACTION::IDS, "id");
    EXPECT_EQ(DEVICE_DISCONNECT::TYPE, "type");
    // NAME_ with the underscore is the key of a member, while NAME in the neighbouring checks is
    // the name of a command.
    EXPECT_EQ(DEVICE_CONNECT::NAME_, "name");
    EXPECT_EQ(REQUEST_MEDIA_ADDRESSES::NAME, "request_media_addresses");
    // The marker ==UPDATE== has six letters between two pairs of equals signs, 10 characters in
    // all.
    EXPECT_EQ(SEARCH_CONTACT::UPDATE_QUERY.size(), 10u);
    // Each command's name is the one the recogniser gives its number for.
    EXPECT_EQ(GetCommandType(CONFERENCES_LIST::Command().Serialize()), CommandType::ConferencesList);
    // A frame without payload is not valid JSON, yet the recogniser must still name it, since it
    // looks at the first quoted word.
    EXPECT_EQ(GetCommandType(TURN_SPEAKER::Command().Serialize()), CommandType::TurnSpeaker);
    EXPECT_EQ(GetCommandType(REQUEST_MEDIA_ADDRESSES::Command().Serialize()), CommandType::RequestMediaAddresses);
    EXPECT_EQ(GetCommandType(DISCONNECT_FROM_CONFERENCE::Command().Serialize()), CommandType::DisconnectFromConference);
}

} // namespace
