// Every text the protocol documents for these commands and records, written byte for
// byte: member order, optional members, separators, escaping and the bare frames.

#include "proto/Blob.h"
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
#include "proto/Conference.h"
#include "proto/Group.h"
#include "proto/JsonWriter.h"
#include "proto/Member.h"
#include "proto/Message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Proto;

namespace
{

// Pins the exact JSON text that the commands and records serialize to. Table builds the rows, each
// holding a label, a deferred call that builds one object and writes it, and the text that must
// come out. The first test runs each call and compares whole strings, so a change in member order,
// in escaping or in the choice of omitted members fails the row concerned. The second test drives
// JsonWriter directly, because comma placement depends on what was written before. Nothing is
// parsed here, and the rows share no state, so their order does not matter.
struct Golden
{
    // Printed when the row fails. It is a bare pointer that is not copied, so it has to outlive
    // the table, as the string literals used here do. Labels need not be unique: three rows are
    // called "bare frame".
    const char* label;
    // Runs inside the test loop rather than while the table is built. The common function type
    // lets rows that build unrelated classes sit in one vector.
    std::function<std::string()> write;
    std::string expected;
};

// Shared by the "message text" and "message cleared" rows. It returns a new object on each call,
// so clearing it in one row cannot affect the other.
Message TextMessage()
{
    // The constructor takes the call duration (0 here) before the call result, while the written
    // text puts call_result before call_duration. Mind this when adding arguments, since the two
    // orders differ.
    return Message("g", 1000, MessageType::Text, 5, "Ann", 5, "Ann", 7, "Bob", "", "", MessageStatus::Created, "T", 0,
                   CallResult::Undefined, "", "", "");
}

std::vector<Golden> Table()
{
    using namespace std::string_literals;
    std::vector<Golden> table;
    // Takes its strings by value and moves them into the row. An expected text passed as a plain
    // literal ends at its first NUL byte, so a text containing one would need a string built with
    // an explicit length.
    auto add = [&](const char* label, std::function<std::string()> write, std::string expected) {
        table.push_back({label, std::move(write), std::move(expected)});
    };

    // ---- frames ----------------------------------------------------------------------
    add("disconnect", [] { return DISCONNECT::Command().Serialize(); }, R"({"disconnect"})");
    // Ping carries an explicit null and is valid JSON, whereas the disconnect frame above has a
    // name with no colon or value.
    add("ping", [] { return PING::Command().Serialize(); }, R"({"ping":null})");
    // The expected text takes its name from CommandName, as the written text does, so these rows
    // pin the braces and quotes around the name and not its spelling.
    for (auto type : {CommandType::DisconnectFromConference, CommandType::TurnSpeaker,
                      CommandType::RequestMediaAddresses})
    {
        // The type is captured by value because the call runs after the loop has ended, when a
        // reference to the loop variable would dangle.
        add("bare frame", [type] { return JsonWriter::BareCommand(CommandName(type)); },
            "{\"" + std::string(CommandName(type)) + "\"}");
    }
    add("list request",
        [] {
            JsonWriter writer;
            // A list request is the command name over an empty array. The name is spelled out in
            // the expected text, so this row also pins what CommandName returns for GroupList.
            writer.BeginArrayCommand(CommandName(CommandType::GroupList)).EndArrayCommand();
            return writer.Take();
        },
        R"({"group_list":[]})");

    // ---- connect_request -------------------------------------------------------------
    add("connect_request default", [] { return CONNECT_REQUEST::Command().Serialize(); }, R"({"connect_request":{}})");
    add("connect_request single sign-on",
        [] {
            // Only the two members set here appear, which shows that each member is left out on
            // its own when it holds its default.
            CONNECT_REQUEST::Command command;
            command.client_version = 594;
            command.system = "Linux";
            return command.Serialize();
        },
        R"({"connect_request":{"client_version":594,"system":"Linux"}})");
    add("connect_request credentials",
        [] {
            // Both enum values equal the defaults and leave no trace, as does the empty token. The
            // password holds a quote and a backslash, and each gains a backslash in the output.
            return CONNECT_REQUEST::Command(CONNECT_REQUEST::ClientType::Default,
                                            CONNECT_REQUEST::ChannelType::Signalling, 594, "Linux", "ann",
                                            "p\"a\\ss", "")
                .Serialize();
        },
        R"({"connect_request":{"client_version":594,"system":"Linux","login":"ann","password":"p\"a\\ss"}})");
    add("connect_request speed test",
        [] {
            CONNECT_REQUEST::Command command;
            // A channel type other than Signalling is written as its number, here 2. No version or
            // system is required beside it.
            command.channel_type = CONNECT_REQUEST::ChannelType::SpeedTest;
            command.access_token = "tok";
            return command.Serialize();
        },
        R"({"connect_request":{"channel_type":2,"access_token":"tok"}})");
    add("connect_request media link",
        [] {
            CONNECT_REQUEST::Command command;
            // The same shape as the speed test row, with Media written as 1.
            command.channel_type = CONNECT_REQUEST::ChannelType::Media;
            command.access_token = "tok";
            return command.Serialize();
        },
        R"({"connect_request":{"channel_type":1,"access_token":"tok"}})");
    add("connect_request client type alone",
        [] {
            CONNECT_REQUEST::Command command;
            // The cast lets the row use the number 3 without needing a named value, and it comes
            // out unchanged.
            command.client_type = static_cast<CONNECT_REQUEST::ClientType>(3);
            return command.Serialize();
        },
        R"({"connect_request":{"client_type":3}})");
    add("connect_request login alone",
        [] {
            CONNECT_REQUEST::Command command;
            // A login without a password is still written, so the two are not tied together.
            command.login = "ann";
            return command.Serialize();
        },
        R"({"connect_request":{"login":"ann"}})");

    // ---- connect_response ------------------------------------------------------------
    add("connect_response default", [] { return CONNECT_RESPONSE::Command().Serialize(); },
        R"({"connect_response":{"result":0,"server_version":0,"id":0,"connection_id":0,"name":"","options":0,"grants":0,"max_output_bitrate":0}})");
    add("connect_response full",
        [] {
            // The numbers probe the widths: -3 needs a signed id, 9000000000 does not fit in 32
            // bits, and 3221356544 is above the signed 32-bit maximum. The token, redirect
            // address, key and server name appear here but are absent from the default row, while
            // the empty name is written there.
            return CONNECT_RESPONSE::Command(CONNECT_RESPONSE::Result::Redirect, 400, -3, 9000000000, "tok", "Ann",
                                             "https://b", "k", "Srv", 1, 3221356544u, 2048)
                .Serialize();
        },
        R"({"connect_response":{"result":4,"server_version":400,"id":-3,"connection_id":9000000000,"access_token":"tok","name":"Ann","redirect_url":"https:\/\/b","secure_key":"k","server_name":"Srv","options":1,"grants":3221356544,"max_output_bitrate":2048}})");

    // ---- session control -------------------------------------------------------------
    add("change_server empty", [] { return CHANGE_SERVER::Command().Serialize(); },
        R"({"change_server":{"url":""}})");
    // Each slash is written as backslash and slash, but the colon is left alone. The url member is
    // present even when empty, as the row before shows.
    add("change_server url", [] { return CHANGE_SERVER::Command("https://srv:443/x").Serialize(); },
        R"({"change_server":{"url":"https:\/\/srv:443\/x"}})");

    // ---- Member ----------------------------------------------------------------------
    add("member default", [] { return Member().Serialize(); }, R"({"id":0,"type":1})");
    // Type 1 is what a new Member holds, and it is still written. The rule for type is "not zero",
    // not "differs from the default".
    add("member id and name", [] { return Member(5, "Ann").Serialize(); }, R"({"id":5,"type":1,"name":"Ann"})");
    add("member with group",
        [] {
            // The group has owner and level -1, which stand for "not set" and are omitted, while
            // its parent 0 is a real value and is written.
            return Member(7, MemberState::Online, "ann", "", "", {Group(3, 0, "", "Sales", -1, "", 0, -1, false)})
                .Serialize();
        },
        R"({"id":7,"type":1,"state":2,"login":"ann","groups":[{"id":3,"parent_id":0,"name":"Sales"}]})");
    add("member type 0",
        [] {
            Member member(5);
            // Zero is the one type value that these rows show being dropped, so the output shrinks
            // to the id.
            member.type = static_cast<MemberType>(0);
            return member.Serialize();
        },
        R"({"id":5})");
    add("member camera only",
        [] {
            Member member(5);
            member.has_camera = true;
            // A false flag produces no member at all, rather than a 0. The unreaded_count set
            // below does not reach the text either, so it is not part of the written record.
            member.has_microphone = false;
            member.unreaded_count = 9;
            return member.Serialize();
        },
        R"({"id":5,"type":1,"has_camera":1})");
    add("member escaped name", [] { return Member(5, "a\"b\\c").Serialize(); },
        R"({"id":5,"type":1,"name":"a\"b\\c"})");
    add("member every field",
        [] {
            // The two roles are combined as bits and written as one number, 6144, which is 4096 +
            // 2048. The group with deleted set writes a 1, while the other shows only its id.
            return Member(-1, static_cast<MemberType>(2), MemberState::InConference, "l", "n", "42",
                          {Group(1, false), Group(2, true)}, "i", "a", 512, 3, true, true, true,
                          MemberRole::Moderator | MemberRole::Speaker, true)
                .Serialize();
        },
        R"({"id":-1,"type":2,"state":3,"login":"l","name":"n","number":"42","groups":[{"id":1},{"id":2,"deleted":1}],"icon":"i","avatar":"a","max_input_bitrate":512,"order":3,"has_camera":1,"has_microphone":1,"has_demonstration":1,"grants":6144,"deleted":1})");

    // ---- Group -----------------------------------------------------------------------
    add("group default", [] { return Group().Serialize(); }, R"({"id":0})");
    // Parent 0 is written but grants 0 is not: parent, owner and level use -1 for "absent",
    // whereas grants uses 0.
    add("group sales", [] { return Group(3, 0, "", "Sales", -1, "", 0, -1, false).Serialize(); },
        R"({"id":3,"parent_id":0,"name":"Sales"})");
    // The two-string constructor takes the tag and then the password. The id is written although
    // it was not given, because id has no omitted form.
    add("group join request", [] { return Group("t", "p").Serialize(); }, R"({"id":0,"tag":"t","password":"p"})");
    // Level 0 must survive, since only -1 marks a missing level. A plain "not zero" test would
    // lose it.
    add("group level 0", [] { return Group(1, -1, "", "", -1, "", 0, 0, false).Serialize(); },
        R"({"id":1,"level":0})");
    // Owner 0 is written for the same reason. Here the constructor order matches the order of the
    // text.
    add("group every field", [] { return Group(1, 2, "t", "n", 0, "p\"w", 2, 3, true).Serialize(); },
        R"({"id":1,"parent_id":2,"tag":"t","name":"n","owner_id":0,"password":"p\"w","grants":2,"level":3,"deleted":1})");

    // ---- Conference ------------------------------------------------------------------
    add("conference default", [] { return Conference().Serialize(); }, R"({"id":0,"members":[]})");
    add("conference team",
        [] {
            // Founder id 0, type Undefined and zero grants are all dropped. The final true leaves
            // no mark in the text, and neither does the final false in the "every field" row.
            return Conference(9, "team", "Team", "", "", 0, ConferenceType::Undefined, 0, 0, {Member(5, "Ann")},
                              false, false, false, true)
                .Serialize();
        },
        R"({"id":9,"tag":"team","name":"Team","members":[{"id":5,"type":1,"name":"Ann"}]})");
    // The members array closes the record and is written even when empty, after any flags.
    add("conference temp deleted",
        [] {
            Conference conference(4);
            conference.temp = true;
            conference.deleted = true;
            return conference.Serialize();
        },
        R"({"id":4,"temp":1,"deleted":1,"members":[]})");
    add("conference founder -1",
        [] {
            Conference conference(4);
            // For founder_id the omitted value is 0, so -1 is written. This is the reverse of the
            // owner of a Group, where -1 is the value left out.
            conference.founder_id = -1;
            return conference.Serialize();
        },
        R"({"id":4,"founder_id":-1,"members":[]})");
    add("conference every field",
        [] {
            // The duration is 2^64-1, which would come out wrong through a signed 64-bit integer
            // or a double. DeactivateConference is the single bit 1048576, or 2^20.
            return Conference(1, "t", "n", "d", "f", 2, ConferenceType::AsymmetricSymSound,
                              ConferenceOption::DeactivateConference, 18446744073709551615ull,
                              {Member(1), Member(2)}, true, true, true, false)
                .Serialize();
        },
        R"({"id":1,"tag":"t","name":"n","descr":"d","founder":"f","founder_id":2,"type":3,"grants":1048576,"duration":18446744073709551615,"connect_members":1,"temp":1,"deleted":1,"members":[{"id":1,"type":1},{"id":2,"type":1}]})");

    // ---- Message ---------------------------------------------------------------------
    add("message default", [] { return Message().Serialize(); }, R"({"guid":""})");
    add("message receipt",
        [] {
            // A receipt needs only the guid and a status; the unset type, ids and names add
            // nothing.
            Message receipt;
            receipt.guid = "abc";
            receipt.status = MessageStatus::Readed;
            return receipt.Serialize();
        },
        R"({"guid":"abc","status":4})");
    add("message text", [] { return TextMessage().Serialize(); },
        R"({"guid":"g","dt":1000,"type":1,"author_id":5,"author_name":"Ann","sender_id":5,"sender_name":"Ann","subscriber_id":7,"subscriber_name":"Bob","status":1,"text":"T"})");
    add("message call notice",
        [] {
            Message notice;
            notice.guid = "g";
            notice.type = MessageType::CallNotice;
            notice.call_result = CallResult::Started;
            // A call notice shows its result and duration only because both are non-zero. The text
            // message rows hold Undefined and 0 and write neither.
            notice.call_duration = 65;
            return notice.Serialize();
        },
        R"({"guid":"g","type":2,"call_result":1,"call_duration":65})");
    add("message negative duration",
        [] {
            Message notice;
            // Negative durations are kept, so the test is for non-zero and not for positive. The
            // guid has no such test and appears even when empty.
            notice.call_duration = -2;
            return notice.Serialize();
        },
        R"({"guid":"","call_duration":-2})");
    add("message json text",
        [] {
            Message message;
            message.guid = "g\"\\";
            // The text is itself JSON and is escaped once more as a string. The raw literal holds
            // a backslash followed by n, not a line feed, so the backslash is doubled, and the
            // slash in a/b gains one.
            message.text = R"({"type":"simple","message":"a/b\n"})";
            return message.Serialize();
        },
        R"({"guid":"g\"\\","text":"{\"type\":\"simple\",\"message\":\"a\/b\\n\"}"})");
    add("message every field",
        [] {
            // The duration 7 is passed before the result Offline, yet the text shows call_result 5
            // first.
            return Message("g", -5, MessageType::AnyAuthor, 1, "a", 2, "s", 3, "u", "ct", "cn",
                           MessageStatus::Delivered, "t", 7, CallResult::Offline, "p", "d", "u")
                .Serialize();
        },
        R"({"guid":"g","dt":-5,"type":14,"author_id":1,"author_name":"a","sender_id":2,"sender_name":"s","subscriber_id":3,"subscriber_name":"u","conference_tag":"ct","conference_name":"cn","status":3,"text":"t","call_result":5,"call_duration":7,"preview":"p","data":"d","url":"u"})");
    add("message cleared",
        [] {
            Message message = TextMessage();
            // After Clear the text must equal that of the default message, so a field that Clear
            // left behind would show up here.
            message.Clear();
            return message.Serialize();
        },
        R"({"guid":""})");
    add("message control bytes",
        [] {
            Message message;
            message.guid = "\x01\x0b\x1f\t\n\r\b\f\x7f";
            return message.Serialize();
        },
        "{\"guid\":\"\\u0001\\u000b\\u001f\\t\\n\\r\\b\\f\x7f\"}");
    add("message utf-8", [] { Message m; m.guid = "Жж"; return m.Serialize(); }, "{\"guid\":\"Жж\"}");

    // ---- message delivery ------------------------------------------------------------
    add("delivery_messages empty", [] { return DELIVERY_MESSAGES::Command().Serialize(); },
        R"({"delivery_messages":[]})");
    add("delivery_messages two",
        [] {
            Message receipt;
            receipt.guid = "abc";
            receipt.status = MessageStatus::Readed;
            // Command accepts a list or a single Message. Naming the vector type selects the list,
            // and the items keep their order.
            return DELIVERY_MESSAGES::Command(std::vector<Message>{Message(), receipt}).Serialize();
        },
        R"({"delivery_messages":[{"guid":""},{"guid":"abc","status":4}]})");
    // A single message is still wrapped in an array.
    add("delivery_messages one", [] { return DELIVERY_MESSAGES::Command(Message()).Serialize(); },
        R"({"delivery_messages":[{"guid":""}]})");
    add("load_messages 900", [] { return LOAD_MESSAGES::Command(900).Serialize(); },
        R"({"load_messages":{"from_dt":900}})");
    // Zero means "no start time" and is omitted, but the object around it stays.
    add("load_messages 0", [] { return LOAD_MESSAGES::Command(0).Serialize(); }, R"({"load_messages":{}})");
    // The largest unsigned 64-bit value must keep all of its digits.
    add("load_messages 2^64-1", [] { return LOAD_MESSAGES::Command(18446744073709551615ull).Serialize(); },
        R"({"load_messages":{"from_dt":18446744073709551615}})");

    // ---- single sign-on --------------------------------------------------------------
    add("sso request empty", [] { return SSO_NEGOTIATE_REQUEST::Command().Serialize(); },
        R"({"sso_negotiate_request":{}})");
    // Step 0 is omitted. Of the base64 characters only the slash is escaped; plus and equals signs
    // stay as they are.
    add("sso request first", [] { return SSO_NEGOTIATE_REQUEST::Command(0, "HTTP/srv", "YW+/=").Serialize(); },
        R"({"sso_negotiate_request":{"spn":"HTTP\/srv","in_token_b64":"YW+\/="}})");
    add("sso request later", [] { return SSO_NEGOTIATE_REQUEST::Command(1, "", "tok").Serialize(); },
        R"({"sso_negotiate_request":{"step":1,"in_token_b64":"tok"}})");
    add("sso request step 2", [] { return SSO_NEGOTIATE_REQUEST::Command(2, "", "tok").Serialize(); },
        R"({"sso_negotiate_request":{"step":2,"in_token_b64":"tok"}})");
    // A later step may still carry a name, and the empty token is dropped: each member is judged
    // by its own value.
    add("sso request step and spn", [] { return SSO_NEGOTIATE_REQUEST::Command(3, "s", "").Serialize(); },
        R"({"sso_negotiate_request":{"step":3,"spn":"s"}})");
    add("sso response error",
        [] {
            return SSO_NEGOTIATE_RESPONSE::Command(SSO_NEGOTIATE_RESPONSE::SSOStatus::Error, "", "", "E", 5)
                .Serialize();
        },
        R"({"sso_negotiate_response":{"status":3,"error":"E","err_code":5}})");
    add("sso response err_code only",
        [] {
            // Status is written even when it is 0, and a non-zero err_code does not need an error
            // text beside it.
            return SSO_NEGOTIATE_RESPONSE::Command(SSO_NEGOTIATE_RESPONSE::SSOStatus::Undefined, "", "", "", 5)
                .Serialize();
        },
        R"({"sso_negotiate_response":{"status":0,"err_code":5}})");
    add("sso response continue",
        [] {
            // With err_code 0 the member disappears, as does the empty error text.
            return SSO_NEGOTIATE_RESPONSE::Command(SSO_NEGOTIATE_RESPONSE::SSOStatus::Continue, "a/b", "u", "", 0)
                .Serialize();
        },
        R"({"sso_negotiate_response":{"status":2,"out_token_b64":"a\/b","user":"u"}})");

    // ---- account update --------------------------------------------------------------
    using USER_UPDATE_REQUEST::Action;
    // The action is written in each request, while the id is dropped when 0.
    add("user_update_request name",
        [] { return USER_UPDATE_REQUEST::Command(Action::ChangeOwnAccount, 0, "N", "", "", "").Serialize(); },
        R"({"user_update_request":{"action":2,"name":"N"}})");
    add("user_update_request bare",
        [] { return USER_UPDATE_REQUEST::Command(Action::ChangeOwnAccount, 0, "", "", "", "").Serialize(); },
        R"({"user_update_request":{"action":2}})");
    add("user_update_request id and avatar",
        [] { return USER_UPDATE_REQUEST::Command(Action::ChangeOwnAccount, 12, "", "av", "", "").Serialize(); },
        R"({"user_update_request":{"action":2,"id":12,"avatar":"av"}})");
    add("user_update_request every field",
        [] { return USER_UPDATE_REQUEST::Command(Action::ChangeOwnAccount, 12, "n", "a", "l", "p\"\\").Serialize(); },
        R"({"user_update_request":{"action":2,"id":12,"name":"n","avatar":"a","login":"l","password":"p\"\\"}})");
    add("user_update_response user",
        [] {
            return USER_UPDATE_RESPONSE::Command(Action::ChangeOwnAccount, USER_UPDATE_RESPONSE::Result::Done, 7, "")
                .Serialize();
        },
        R"({"user_update_response":{"action":2,"result":1,"user_id":7}})");
    add("user_update_response bare",
        [] {
            // In the response -1 is the omitted user_id, unlike the request, which omits 0.
            return USER_UPDATE_RESPONSE::Command(Action::ChangeOwnAccount, USER_UPDATE_RESPONSE::Result::Done, -1, "")
                .Serialize();
        },
        R"({"user_update_response":{"action":2,"result":1}})");
    add("user_update_response message",
        [] {
            // User id 0 is therefore written, and so is action 0.
            return USER_UPDATE_RESPONSE::Command(Action::Undefined, USER_UPDATE_RESPONSE::Result::DuplicateLogin, 0,
                                                 "m")
                .Serialize();
        },
        R"({"user_update_response":{"action":0,"result":3,"user_id":0,"message":"m"}})");

    // ---- bitrate and rights ----------------------------------------------------------
    add("set_max_bitrate 1024", [] { return SET_MAX_BITRATE::Command(1024).Serialize(); },
        R"({"set_max_bitrate":{"bitrate":1024}})");
    // A bitrate of 0 is a value in its own right and must reach the peer.
    add("set_max_bitrate 0", [] { return SET_MAX_BITRATE::Command(0).Serialize(); },
        R"({"set_max_bitrate":{"bitrate":0}})");
    // Bits 17 and 30 give 131072 + 1073741824 = 1073872896.
    add("update_grants 17 and 30", [] { return UPDATE_GRANTS::Command((1u << 17) | (1u << 30)).Serialize(); },
        R"({"update_grants":{"grants":1073872896}})");
    // Adding bit 31 gives 3221356544. The unsigned 1u matters, since a signed 32-bit number would
    // print as negative.
    add("update_grants 17, 30 and 31",
        [] { return UPDATE_GRANTS::Command((1u << 17) | (1u << 30) | (1u << 31)).Serialize(); },
        R"({"update_grants":{"grants":3221356544}})");

    // ---- blobs -----------------------------------------------------------------------
    add("blob default", [] { return Blob().Serialize(); }, R"({"id":0,"owner_id":0})");
    add("blob no owner",
        [] {
            // Owner -1 drops the member, while the default blob writes owner 0. An Undefined type
            // or action is dropped too.
            return Blob(7, -1, "", BlobType::Undefined, static_cast<BlobStatus>(2), BlobAction::Undefined, "", "", "",
                        true)
                .Serialize();
        },
        R"({"id":7,"status":2,"deleted":1})");
    add("blob every field",
        [] {
            // Status 4294967295 is the largest unsigned 32-bit value and must not turn into -1.
            return Blob(1, 2, "g\"", static_cast<BlobType>(3), static_cast<BlobStatus>(4294967295u),
                        static_cast<BlobAction>(5), "d", "n", "x\\", true)
                .Serialize();
        },
        R"({"id":1,"owner_id":2,"guid":"g\"","type":3,"status":4294967295,"action":5,"data":"d","name":"n","description":"x\\","deleted":1})");
    add("load_blobs empty", [] { return LOAD_BLOBS::Command().Serialize(); }, R"({"load_blobs":[]})");
    add("load_blobs speed test",
        [] { return LOAD_BLOBS::Command({"00000000-0000-0000-0000-000000000001"}).Serialize(); },
        R"({"load_blobs":["00000000-0000-0000-0000-000000000001"]})");
    // Items are escaped like any other string, and an empty one keeps its place in the list.
    add("load_blobs escaped items", [] { return LOAD_BLOBS::Command({"a\"", "b/", ""}).Serialize(); },
        R"({"load_blobs":["a\"","b\/",""]})");
    add("delivery_blobs empty", [] { return DELIVERY_BLOBS::Command().Serialize(); }, R"({"delivery_blobs":[]})");
    add("delivery_blobs two", [] { return DELIVERY_BLOBS::Command({Blob(), Blob()}).Serialize(); },
        R"({"delivery_blobs":[{"id":0,"owner_id":0},{"id":0,"owner_id":0}]})");
    return table;
}

TEST(ProtoGolden, EveryDocumentedTextIsWrittenByteForByte)
{
    // A mismatch is recorded and the loop goes on, so one run reports each failing row by label.
    for (const auto& golden : Table())
        EXPECT_EQ(golden.write(), golden.expected) << golden.label;
}

TEST(ProtoGolden, WriterSeparatesMembersAndItemsWithOneComma)
{
    JsonWriter writer;
    // The two optional calls write nothing, so "c" must come first without a comma. After that a
    // comma is due before each later member or item, including those that follow a closed object
    // or array and the raw fragment. A false flag written through Flag or FlagMember gives 0 and
    // is not skipped.
    writer.BeginObjectCommand("x")
        .OptionalText("a", "")
        .OptionalNumber("b", 0)
        .Member("c", 1)
        .Key("d")
        .BeginArray()
        .Number(1)
        .BeginObject()
        .EndObject()
        .BeginArray()
        .EndArray()
        .Text("t")
        .Flag(false)
        .Null()
        .Raw("{\"r\":1}")
        .EndArray()
        .FlagMember("e", false)
        .Key("f")
        .BeginObject()
        .Member("g", int64_t{-9223372036854775807 - 1})
        .EndObject()
        .EndObjectCommand();
    // The smallest 64-bit integer is built above as -9223372036854775807 - 1, because its positive
    // counterpart does not fit the signed type.
    EXPECT_EQ(writer.View(),
              R"({"x":{"c":1,"d":[1,{},[],"t",0,null,{"r":1}],"e":0,"f":{"g":-9223372036854775808}}})");
}

} // namespace
