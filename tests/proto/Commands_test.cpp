// Reading the session, logon, messaging, account, rights and blob commands: required
// members, payload shapes, conversions, and one "Error" line for each refused text.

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

#include "tests/proto/ProtoTestUtil.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Proto;
using namespace tqtest::proto;

namespace
{

// Feeds JSON texts to the command readers and checks the fields that come out, or that the text is
// refused. Most tests go through the shared Read and Reads helpers; those that care about log
// output call Parse directly while a LogCapture collects the lines. Together they pin down which
// members are required, what an odd payload such as null or a bare number yields, and how numbers
// are converted. Several commands are also serialised and read back, which shows that escaping
// survives the round trip.
TEST(LogonCommands, ConnectResponseNeedsItsResult)
{
    CONNECT_RESPONSE::Command response;
    ASSERT_TRUE(Read(R"({"connect_response":{"result":3}})", response));
    EXPECT_EQ(response.result, CONNECT_RESPONSE::Result::UpdateRequired);
    EXPECT_EQ(response.server_version, 0u);
    EXPECT_EQ(response.id, 0);
    EXPECT_TRUE(response.access_token.empty() && response.redirect_url.empty() && response.name.empty());

    // Each text breaks one rule: result missing, a payload that is null or an array, a bool for
    // id, a number for name, the key in upper case, grants beyond its range, and result given as
    // text. The upper-case key is refused here even though GetCommandType recognises it.
    for (const char* text :
         {R"({"connect_response":{"server_version":400}})", R"({"connect_response":null})",
          R"({"connect_response":[]})", R"({"connect_response":{"result":1,"id":true}})",
          R"({"connect_response":{"result":1,"name":5}})", R"({"CONNECT_RESPONSE":{"result":1}})",
          R"({"connect_response":{"result":1,"grants":1e20}})", R"({"connect_response":{"result":"1"}})"})
    {
        EXPECT_FALSE(Reads<CONNECT_RESPONSE::Command>(text)) << text;
    }
}

TEST(LogonCommands, ConnectResponseReadsInAnyOrderAndIgnoresUnknownMembers)
{
    // The result comes last, and the unknown members x and zz sit outside and inside the payload,
    // so neither position nor strangers may disturb the reading.
    CONNECT_RESPONSE::Command response;
    ASSERT_TRUE(Read(
        R"({"x":1,"connect_response":{"grants":true,"max_output_bitrate":1.9,"zz":[1],"secure_key":"k","connection_id":9000000000,"id":-4,"access_token":"t","redirect_url":"https:\/\/b","name":"Ann","server_name":"S","options":7,"server_version":400,"result":4}})",
        response));
    EXPECT_EQ(response.result, CONNECT_RESPONSE::Result::Redirect);
    // The value true counts as 1 for grants, whereas the previous test shows true being refused
    // for id.
    EXPECT_EQ(response.grants, 1u);
    // Fractions are cut, not rounded: 1.9 becomes 1.
    EXPECT_EQ(response.max_output_bitrate, 1u);
    EXPECT_EQ(response.secure_key, "k");
    // 9000000000 does not fit in 32 bits, so this fails if the field or its conversion is
    // narrowed.
    EXPECT_EQ(response.connection_id, 9000000000);
    EXPECT_EQ(response.id, -4);
    EXPECT_EQ(response.access_token, "t");
    EXPECT_EQ(response.redirect_url, "https://b");
    EXPECT_EQ(response.name, "Ann");
    EXPECT_EQ(response.server_name, "S");
    EXPECT_EQ(response.options, 7u);
    EXPECT_EQ(response.server_version, 400u);
}

TEST(LogonCommands, ConnectRequestReadsWhatItWrites)
{
    // The quote, the backslash and the slash in the last three arguments need care on the way out
    // and back, so a mistake in either direction shows up in the comparisons below.
    const CONNECT_REQUEST::Command sent(CONNECT_REQUEST::ClientType::Default, CONNECT_REQUEST::ChannelType::Media,
                                        594, "Linux", "a\"b", "p\\w", "tok/en");
    CONNECT_REQUEST::Command received;
    ASSERT_TRUE(Read(sent.Serialize(), received));
    EXPECT_EQ(received.channel_type, CONNECT_REQUEST::ChannelType::Media);
    EXPECT_EQ(received.client_version, 594u);
    EXPECT_EQ(received.login, "a\"b");
    EXPECT_EQ(received.password, "p\\w");
    EXPECT_EQ(received.access_token, "tok/en");
    // No member of this command is required, so even a payload that is a bare number reads. A
    // member that is present must still convert, as the refused 1e20 shows.
    EXPECT_TRUE(Reads<CONNECT_REQUEST::Command>(R"({"connect_request":5})"));
    EXPECT_FALSE(Reads<CONNECT_REQUEST::Command>(R"({"connect_request":{"client_version":1e20}})"));
    // A number keeps its low 32 bits.
    ASSERT_TRUE(Read(R"({"connect_request":{"client_version":-1,"channel_type":4294967297}})", received));
    // -1 has all of its low 32 bits set, which gives 4294967295. The channel type 4294967297 is
    // 2^32 + 1, so its low 32 bits are 1, which is Media.
    EXPECT_EQ(received.client_version, 4294967295u);
    EXPECT_EQ(received.channel_type, CONNECT_REQUEST::ChannelType::Media);
}

TEST(LogonCommands, CredentialsNeverReachTheLog)
{
    // Each text plants the same value and then makes the command it names fail in its own way: a
    // member of the wrong type, a raw control character, an invalid escape, a missing required
    // member, or text that ends early. An error message that quotes its input would expose the
    // value.
    const std::string texts[] = {
        R"({"connect_request":{"login":"ann","password":"hunter2","client_version":"x"}})",
        "{\"connect_request\":{\"password\":\"hunter2\n\"}}",
        R"({"connect_response":{"access_token":"hunter2","secure_key":"hunter2"}})",
        "{\"connect_response\":{\"result\":1,\"access_token\":\"hunter2\\x\"}}",
        "{\"sso_negotiate_response\":{\"out_token_b64\":\"hunter2\x01\"}}",
        R"({"sso_negotiate_response":{"out_token_b64":"hunter2","status":"2"}})",
        R"({"sso_negotiate_request":{"in_token_b64":"hunter2","step":[]}})",
        R"({"user_update_request":{"password":"hunter2"}})",
        "{\"user_update_request\":{\"action\":2,\"password\":\"hunter2",
    };
    for (const auto& text : texts)
    {
        // A new capture for each text keeps the count below tied to that text alone.
        tqtest::LogCapture errors;
        CONNECT_REQUEST::Command request;
        CONNECT_RESPONSE::Command response;
        SSO_NEGOTIATE_REQUEST::Command sso_request;
        SSO_NEGOTIATE_RESPONSE::Command sso_response;
        USER_UPDATE_REQUEST::Command update;
        // The single | evaluates all five Parse calls whatever they return. With || a parser that
        // accepted the text would keep later ones from running, and the line count would no longer
        // mean anything.
        const bool any = request.Parse(text) | response.Parse(text) | sso_request.Parse(text) |
                         sso_response.Parse(text) | update.Parse(text);
        EXPECT_FALSE(any) << text;
        // Five parsers refuse the text and each writes one line, including the four whose command
        // the text does not name.
        EXPECT_EQ(errors.Count(), 5u) << text;
        // The search word is shorter than the planted value, so a truncated copy in a message is
        // caught too.
        EXPECT_FALSE(errors.Contains("hunter")) << text;
    }
}

TEST(SessionCommands, PayloadlessAndNullFramesReadOnlyAsJsonObjects)
{
    // The frame this command writes is {"disconnect"}, which has no colon or value and so is not
    // valid JSON. Its own reader therefore refuses it, while GetCommandType can still recognise it
    // by its first quoted word.
    EXPECT_FALSE(Reads<DISCONNECT::Command>(DISCONNECT::Command().Serialize()));
    EXPECT_TRUE(Reads<DISCONNECT::Command>(R"({"disconnect":null})"));
    EXPECT_TRUE(Reads<DISCONNECT::Command>(R"({"disconnect":{"x":1}})"));
    // The outermost value must be an object; an array holding the right word is not enough.
    EXPECT_FALSE(Reads<DISCONNECT::Command>(R"(["disconnect"])"));
    EXPECT_TRUE(Reads<PING::Command>(PING::Command().Serialize()));
    EXPECT_FALSE(Reads<PING::Command>(R"({"PING":null})"));
    EXPECT_FALSE(Reads<PING::Command>("{\"ping\":null"));

    tqtest::LogCapture errors;
    DISCONNECT::Command disconnect;
    EXPECT_FALSE(disconnect.Parse("{\"disconnect\"}"));
    ASSERT_EQ(errors.Count(), 1u);
    // rfind with position 0 can match only at the start, so this compares the prefix and leaves
    // the reported byte position open.
    EXPECT_EQ(errors.Lines()[0].rfind("proto::disconnect :: error parse json (byte: ", 0), 0u);
}

TEST(SessionCommands, ChangeServerReadsItsUrl)
{
    CHANGE_SERVER::Command command;
    ASSERT_TRUE(Read(R"({"change_server":{"url":"x"}})", command));
    EXPECT_EQ(command.url, "x");
    CHANGE_SERVER::Command empty;
    ASSERT_TRUE(Read(R"({"change_server":{}})", empty));
    EXPECT_TRUE(empty.url.empty());
    // A null payload reads like an empty object, but a url that is present and not a text refuses
    // the command.
    EXPECT_TRUE(Reads<CHANGE_SERVER::Command>(R"({"change_server":null})"));
    EXPECT_FALSE(Reads<CHANGE_SERVER::Command>(R"({"change_server":{"url":5}})"));
    CHANGE_SERVER::Command slashes;
    ASSERT_TRUE(Read(CHANGE_SERVER::Command("https://h:1/").Serialize(), slashes));
    EXPECT_EQ(slashes.url, "https://h:1/");
}

TEST(MessageCommands, DeliveryMessagesWalksItsList)
{
    DELIVERY_MESSAGES::Command empty;
    ASSERT_TRUE(Read(R"({"delivery_messages":[]})", empty));
    EXPECT_TRUE(empty.messages.empty());
    ASSERT_TRUE(Read(R"({"delivery_messages":null})", empty));
    EXPECT_TRUE(empty.messages.empty());

    DELIVERY_MESSAGES::Command by_key;
    // The payload may also be an object whose values are the messages. They come out in key order,
    // not text order: "a" is written second but yields the first message, M1.
    ASSERT_TRUE(Read(R"({"delivery_messages":{"b":{"guid":"M2"},"a":{"guid":"M1"}}})", by_key));
    ASSERT_EQ(by_key.messages.size(), 2u);
    EXPECT_EQ(by_key.messages[0].guid, "M1");
    EXPECT_EQ(by_key.messages[1].guid, "M2");

    DELIVERY_MESSAGES::Command skipped;
    // The second entry has a guid of the wrong type and the third has none, so both are dropped
    // and "a" and "b" remain. The argument 2 matches the two dropped entries.
    ASSERT_TRUE(Read(R"({"delivery_messages":[{"guid":"a"},{"guid":1},{"dt":2},{"guid":"b"}]})", skipped, 2));
    ASSERT_EQ(skipped.messages.size(), 2u);
    EXPECT_EQ(skipped.messages[1].guid, "b");

    // An entry that is not an object, such as 5 or [], refuses the whole command, unlike an object
    // with a bad guid, which is merely skipped.
    for (const char* text : {R"({"delivery_messages":[{"guid":"M1"},5]})", R"({"delivery_messages":5})",
                             R"({"Delivery_Messages":[]})", R"({"delivery_messages":"x"})",
                             R"({"delivery_messages":[[]]})"})
    {
        EXPECT_FALSE(Reads<DELIVERY_MESSAGES::Command>(text)) << text;
    }
}

TEST(MessageCommands, LoadMessagesReadsItsTime)
{
    LOAD_MESSAGES::Command command;
    // A payload that is not an object still reads and leaves the time at 0.
    ASSERT_TRUE(Read(R"({"load_messages":5})", command));
    EXPECT_EQ(command.from_dt, 0u);
    // An exponent form is accepted when its value fits: 1.5e3 is 1500.
    ASSERT_TRUE(Read(R"({"load_messages":{"from_dt":1.5e3}})", command));
    EXPECT_EQ(command.from_dt, 1500u);
    ASSERT_TRUE(Read(R"({"load_messages":{"from_dt":18446744073709551615}})", command));
    // This is 2^64 - 1, the largest value of the field; going through a double would lose its low
    // digits.
    EXPECT_EQ(command.from_dt, 18446744073709551615u);
    EXPECT_FALSE(Reads<LOAD_MESSAGES::Command>(R"({"load_messages":{"from_dt":true}})"));
    ASSERT_TRUE(Read(R"({"load_messages":{"from_dt":-1}})", command));
    EXPECT_EQ(command.from_dt, 18446744073709551615u); // the low 64 bits
    // 1e20 is above 2^64, about 1.8e19, and is refused rather than reduced to its low bits as -1
    // is.
    EXPECT_FALSE(Reads<LOAD_MESSAGES::Command>(R"({"load_messages":{"from_dt":1e20}})"));
}

TEST(SingleSignOnCommands, ResponsesReadInAnyOrder)
{
    SSO_NEGOTIATE_RESPONSE::Command response;
    ASSERT_TRUE(Read(R"({"sso_negotiate_response":{"user":"u","out_token_b64":"","status":2}})", response));
    EXPECT_EQ(response.status, SSO_NEGOTIATE_RESPONSE::SSOStatus::Continue);
    EXPECT_TRUE(response.out_token_b64.empty());
    EXPECT_EQ(response.user, "u");

    SSO_NEGOTIATE_RESPONSE::Command defaults;
    // An array payload has no named members, so the status keeps its default.
    ASSERT_TRUE(Read(R"({"sso_negotiate_response":[1,2]})", defaults));
    EXPECT_EQ(defaults.status, SSO_NEGOTIATE_RESPONSE::SSOStatus::Undefined);

    SSO_NEGOTIATE_RESPONSE::Command token;
    ASSERT_TRUE(Read(R"({"sso_negotiate_response":{"status":2,"out_token_b64":"a\/b+="}})", token));
    EXPECT_EQ(token.out_token_b64, "a/b+=");
}

TEST(SingleSignOnCommands, FailuresUseTheirOwnLines)
{
    {
        tqtest::LogCapture errors;
        SSO_NEGOTIATE_RESPONSE::Command response;
        EXPECT_FALSE(response.Parse(R"({"sso_negotiate_response":{"status":"2"}})"));
        ASSERT_EQ(errors.Count(), 1u);
        // A member of the wrong type is reported with "what:", while the broken text in the next
        // block is reported with "byte:". The wording also differs from the "error parse json"
        // line of disconnect.
        EXPECT_EQ(errors.Lines()[0].rfind("proto::sso_negotiate_response :: parse error (what:", 0), 0u);
    }
    {
        tqtest::LogCapture errors;
        SSO_NEGOTIATE_REQUEST::Command request;
        EXPECT_FALSE(request.Parse("{\"sso_negotiate_request\":"));
        ASSERT_EQ(errors.Count(), 1u);
        EXPECT_EQ(errors.Lines()[0].rfind("proto::sso_negotiate_request :: parse error (byte:", 0), 0u);
    }
    SSO_NEGOTIATE_REQUEST::Command request;
    ASSERT_TRUE(Read(SSO_NEGOTIATE_REQUEST::Command(1, "HTTP/s", "a/b").Serialize(), request));
    EXPECT_EQ(request.step, 1u);
    EXPECT_EQ(request.spn, "HTTP/s");
    EXPECT_EQ(request.in_token_b64, "a/b");
}

TEST(AccountCommands, RequestNeedsAnActionAndResponsesHaveDefaults)
{
    USER_UPDATE_RESPONSE::Command response;
    ASSERT_TRUE(Read(R"({"user_update_response":{"result":3}})", response));
    EXPECT_EQ(response.action, USER_UPDATE_REQUEST::Action::Undefined);
    EXPECT_EQ(response.result, USER_UPDATE_RESPONSE::Result::DuplicateLogin);
    // The default user id is -1, so a response without one cannot be mistaken for user 0.
    EXPECT_EQ(response.user_id, -1);
    EXPECT_TRUE(Reads<USER_UPDATE_RESPONSE::Command>(R"({"user_update_response":7})"));
    EXPECT_FALSE(Reads<USER_UPDATE_RESPONSE::Command>(R"({"user_update_response":{"user_id":true}})"));

    // An id alone does not make up for the missing action, and neither does a null payload.
    EXPECT_FALSE(Reads<USER_UPDATE_REQUEST::Command>(R"({"user_update_request":{"id":5}})"));
    EXPECT_FALSE(Reads<USER_UPDATE_REQUEST::Command>(R"({"user_update_request":null})"));
    USER_UPDATE_REQUEST::Command request;
    ASSERT_TRUE(Read(R"({"user_update_request":{"action":2}})", request));
    EXPECT_EQ(request.action, USER_UPDATE_REQUEST::Action::ChangeOwnAccount);
    EXPECT_EQ(request.id, 0);
    EXPECT_TRUE(request.password.empty());
}

TEST(RightsCommands, OneNumberEach)
{
    UPDATE_GRANTS::Command grants;
    ASSERT_TRUE(Read(R"({"update_grants":{"grants":true}})", grants));
    EXPECT_EQ(grants.grants, 1u);
    // 3221356544 is above 2^31, so it would turn negative in a signed 32-bit field.
    ASSERT_TRUE(Read(R"({"update_grants":{"grants":3221356544}})", grants));
    EXPECT_EQ(grants.grants, 3221356544u);
    UPDATE_GRANTS::Command empty;
    ASSERT_TRUE(Read(R"({"update_grants":{}})", empty));
    EXPECT_EQ(empty.grants, 0u);
    ASSERT_TRUE(Read(R"({"update_grants":null})", empty));
    EXPECT_EQ(empty.grants, 0u);
    EXPECT_FALSE(Reads<UPDATE_GRANTS::Command>(R"({"update_grants":{"grants":"1"}})"));
    // A magnitude beyond the range is refused on the negative side as well, while -1 below wraps
    // to all bits set.
    EXPECT_FALSE(Reads<UPDATE_GRANTS::Command>(R"({"update_grants":{"grants":-1e20}})"));
    UPDATE_GRANTS::Command all;
    ASSERT_TRUE(Read(R"({"update_grants":{"grants":-1}})", all));
    EXPECT_EQ(all.grants, 4294967295u);

    SET_MAX_BITRATE::Command bitrate;
    // The fraction is cut: 2048.9 gives 2048.
    ASSERT_TRUE(Read(R"({"set_max_bitrate":{"bitrate":2048.9}})", bitrate));
    EXPECT_EQ(bitrate.bitrate, 2048u);
    EXPECT_FALSE(Reads<SET_MAX_BITRATE::Command>(R"({"set_max_bitrate":{"bitrate":1e300}})"));
}

TEST(BlobCommands, LoadBlobsReadsTexts)
{
    LOAD_BLOBS::Command command;
    ASSERT_TRUE(Read(R"({"load_blobs":["a","b"]})", command));
    EXPECT_EQ(command.guids, (std::vector<std::string>{"a", "b"}));
    LOAD_BLOBS::Command single;
    // A bare text stands for a list of one.
    ASSERT_TRUE(Read(R"({"load_blobs":"c"})", single));
    EXPECT_EQ(single.guids, (std::vector<std::string>{"c"}));
    // One entry that is not a text refuses the whole list; nothing is skipped here.
    EXPECT_FALSE(Reads<LOAD_BLOBS::Command>(R"({"load_blobs":[1]})"));
    EXPECT_FALSE(Reads<LOAD_BLOBS::Command>(R"({"load_blobs":["a",null]})"));
}

TEST(BlobCommands, DeliveryBlobsSkipsUnreadableBlobs)
{
    DELIVERY_BLOBS::Command empty;
    ASSERT_TRUE(Read(R"({"delivery_blobs":[]})", empty));
    ASSERT_TRUE(Read(R"({"delivery_blobs":null})", empty));
    EXPECT_TRUE(empty.blobs.empty());

    DELIVERY_BLOBS::Command one;
    // The id alone is enough for a blob, and the owner id then stays 0.
    ASSERT_TRUE(Read(R"({"delivery_blobs":[{"id":5}]})", one));
    ASSERT_EQ(one.blobs.size(), 1u);
    EXPECT_EQ(one.blobs[0].id, 5);
    EXPECT_EQ(one.blobs[0].owner_id, 0);

    // An id given as text and a missing id both drop the blob, yet the command itself still reads,
    // with an empty list.
    for (const char* text : {R"({"delivery_blobs":[{"id":"5"}]})", R"({"delivery_blobs":[{"guid":"x"}]})"})
    {
        DELIVERY_BLOBS::Command skipped;
        ASSERT_TRUE(Read(text, skipped, 1)) << text;
        EXPECT_TRUE(skipped.blobs.empty());
    }
    // As with messages, an entry that is not an object refuses the command instead of being
    // skipped.
    EXPECT_FALSE(Reads<DELIVERY_BLOBS::Command>(R"({"delivery_blobs":[5]})"));
}

} // namespace
