// Malformed and hostile texts: every one is refused by Parse with exactly one "Error"
// line, nothing is thrown, and the sanitizers stay quiet (this suite runs under ASan and
// UBSan). Mutated valid texts never throw and never log more than one line on failure.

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
#include "proto/CommandType.h"

#include "tests/proto/ProtoTestUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace Proto;
using namespace tqtest::proto;

namespace
{

// Feeds broken, misplaced and mistyped texts to the command parsers and checks that each is
// refused with a single log line. Kinds pairs a parser with a text it accepts, and Attempt runs
// one text and returns whether it was read and how many lines were logged. The first test proves
// the valid texts good, which the others rely on when they cut, extend or damage them. The
// remaining tests move from text that is not JSON, through JSON without the command, to commands
// with wrong members, and end with random damage.
struct Kind : CommandKind
{
    std::string valid; // a text this command reads
};

template <class Command>
Kind Make(std::string_view name, std::string valid)
{
    // The braces fill the CommandKind base first and then the field added here, so a constructor
    // added to Kind would break this form.
    return {KindOf<Command>(name), std::move(valid)};
}

// The text field is JSON inside JSON, so the serialized form contains escaped quotes. Cutting or
// damaging that form therefore also hits the middle of escapes.
const Message kMessage("6f1c0d2e-0000-4000-8000-000000000001", 1700000000, MessageType::Text, 5, "Ann", 5, "Ann", 7,
                       "Bob", "team", "Team", MessageStatus::Created, R"({"type":"simple","message":"hi"})", 0,
                       CallResult::Undefined, "", "", "");

// Builds and serializes the whole set on each call, so tests that loop over it keep one copy.
std::vector<Kind> Kinds()
{
    // The disconnect text is typed by hand because Serialize writes the bare frame, which is not
    // JSON and which the parser must refuse. The other entries come from Serialize.
    return {
        Make<CONNECT_REQUEST::Command>(CONNECT_REQUEST::NAME,
                                       CONNECT_REQUEST::Command(CONNECT_REQUEST::ClientType::Default,
                                                                CONNECT_REQUEST::ChannelType::Signalling, 594,
                                                                "Linux", "ann", "secret", "")
                                           .Serialize()),
        Make<CONNECT_RESPONSE::Command>(CONNECT_RESPONSE::NAME,
                                        CONNECT_RESPONSE::Command(CONNECT_RESPONSE::Result::Ok, 400, 5, 6, "tok",
                                                                  "Ann", "", "key", "Srv", 0, 131072, 1024)
                                            .Serialize()),
        Make<DISCONNECT::Command>(DISCONNECT::NAME, R"({"disconnect":null})"),
        Make<PING::Command>(PING::NAME, PING::Command().Serialize()),
        Make<CHANGE_SERVER::Command>(CHANGE_SERVER::NAME, CHANGE_SERVER::Command("https://b:443").Serialize()),
        Make<DELIVERY_MESSAGES::Command>(DELIVERY_MESSAGES::NAME,
                                         DELIVERY_MESSAGES::Command(std::vector<Message>{kMessage, kMessage})
                                             .Serialize()),
        Make<LOAD_MESSAGES::Command>(LOAD_MESSAGES::NAME, LOAD_MESSAGES::Command(900).Serialize()),
        Make<SSO_NEGOTIATE_REQUEST::Command>(SSO_NEGOTIATE_REQUEST::NAME,
                                             SSO_NEGOTIATE_REQUEST::Command(1, "HTTP/s", "YQ==").Serialize()),
        Make<SSO_NEGOTIATE_RESPONSE::Command>(
            SSO_NEGOTIATE_RESPONSE::NAME,
            SSO_NEGOTIATE_RESPONSE::Command(SSO_NEGOTIATE_RESPONSE::SSOStatus::Error, "YQ==", "u", "E", 5)
                .Serialize()),
        Make<USER_UPDATE_REQUEST::Command>(
            USER_UPDATE_REQUEST::NAME,
            USER_UPDATE_REQUEST::Command(USER_UPDATE_REQUEST::Action::ChangeOwnAccount, 12, "n", "a", "l", "p")
                .Serialize()),
        Make<USER_UPDATE_RESPONSE::Command>(
            USER_UPDATE_RESPONSE::NAME,
            USER_UPDATE_RESPONSE::Command(USER_UPDATE_REQUEST::Action::ChangeOwnAccount,
                                          USER_UPDATE_RESPONSE::Result::Done, 7, "m")
                .Serialize()),
        Make<SET_MAX_BITRATE::Command>(SET_MAX_BITRATE::NAME, SET_MAX_BITRATE::Command(1024).Serialize()),
        Make<UPDATE_GRANTS::Command>(UPDATE_GRANTS::NAME, UPDATE_GRANTS::Command(3221356544u).Serialize()),
        Make<LOAD_BLOBS::Command>(LOAD_BLOBS::NAME, LOAD_BLOBS::Command({"a", "b"}).Serialize()),
        Make<DELIVERY_BLOBS::Command>(DELIVERY_BLOBS::NAME, DELIVERY_BLOBS::Command({Blob(), Blob()}).Serialize()),
    };
}

void ExpectRefused(const Kind& kind, std::string_view text)
{
    // Both results come from one parse, so the line count belongs to this text alone.
    const auto [ok, lines] = Attempt(kind, text);
    // Some texts are a megabyte long, so the failure message shows only the first 120 bytes.
    EXPECT_FALSE(ok) << kind.name << ": " << text.substr(0, 120);
    // A silent refusal fails here just as two lines do: the log must explain a refusal, and do so
    // once.
    EXPECT_EQ(lines, 1u) << kind.name << ": " << text.substr(0, 120);
}

// {"a":{"a":...1...}}
std::string DeepObject(size_t depth)
{
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    // One closing brace follows for each one opened, so the text is valid JSON at any depth: depth
    // 2 gives {"a":{"a":1}}. Its refusal has to come from the depth or from the missing command,
    // not from broken syntax.
    text += '1';
    text.append(depth, '}');
    return text;
}

TEST(Hostile, ValidTextsAreRead)
{
    for (const auto& kind : Kinds())
    {
        // If a valid text stopped being read, the refusals in the other tests would prove nothing,
        // so both the result and an empty log are checked.
        const auto [ok, lines] = Attempt(kind, kind.valid);
        EXPECT_TRUE(ok) << kind.name << ": " << kind.valid;
        EXPECT_EQ(lines, 0u) << kind.name;
    }
}

TEST(Hostile, TextsThatAreNotJsonAreRefused)
{
    const std::string garbage[] = {
        "",
        " ",
        "{",
        "}",
        "nul",
        "{\"x\"}",
        "{\"a\":1,}",
        "{\"a\":1}/*c*/",
        "{\"a\":1} {}",
        "{'a':1}",
        "{\"a\":01}",
        "{\"a\":1e400}",
        "{\"a\":-1e400}",
        "{\"a\":NaN}",
        "{\"a\":Infinity}",
        "{\"a\":\"\xff\"}",
        "{\"a\":\"\xc0\x80\"}",
        "{\"a\":\"\xed\xa0\x80\"}",
        "{\"a\":\"\xe2\x82\"}",
        "{\"a\":\"\\ud800\"}",
        "{\"a\":\"\\udc00\\ud800\"}",
        "{\"a\":\"\\u12\"}",
        "{\"a\":\"tab\there\"}",
        std::string("{\"a\":\"\0\"}", 8),
        std::string("{\"a\":1}\0", 8),
        "\xef\xbb\xbf\xef\xbb\xbf{}",
    };
    // Deep and huge texts cost the same parse whichever command reads them; two kinds do.
    const std::string heavy[] = {
        Deep(100000, "[", ""),
        "{\"a\":" + Deep(100000, "{\"b\":", "") + "1",
        "{\"a\":\"" + std::string(1 << 20, 'x'),
    };
    // Kept in a variable because the valid texts are used many times below and Kinds would
    // serialize them again.
    const auto kinds = Kinds();
    for (const auto& kind : kinds)
    {
        for (const auto& text : garbage)
            ExpectRefused(kind, text);
        if (kind.name == CONNECT_RESPONSE::NAME || kind.name == DELIVERY_MESSAGES::NAME)
        {
            for (const auto& text : heavy)
                ExpectRefused(kind, text);
        }
        // Every proper prefix of a valid text is cut short.
        for (size_t length = 0; length + 1 < kind.valid.size(); ++length)
            ExpectRefused(kind, std::string_view(kind.valid).substr(0, length));
        // So is the payload-less frame, which is not JSON, and a valid text followed by
        // a NUL byte and more.
        ExpectRefused(kind, "{\"" + kind.name + "\"}");
        // The NUL is added as a one-character string, since appending the literal "\0" would add
        // nothing.
        ExpectRefused(kind, kind.valid + std::string(1, '\0'));
        // A parser that stopped at the NUL would see a complete valid text and accept it. Refusal
        // shows that the full length counts.
        ExpectRefused(kind, kind.valid + std::string(1, '\0') + "]]]");
    }
}

TEST(Hostile, TextsWithoutTheCommandAreRefused)
{
    for (const auto& kind : Kinds())
    {
        // Member names match by exact case, so the upper-case name must not be found.
        const std::string upper = Upper(kind.name);
        // These are mostly well-formed JSON in which the name is a plain value, sits in an array,
        // has a trailing space or lies one level too deep. The last text hides the command behind
        // a NUL byte that follows a complete object.
        const std::string texts[] = {
            "null",
            "true",
            "42",
            "\"" + kind.name + "\"",
            "[\"" + kind.name + "\"]",
            "[{\"" + kind.name + "\":{}}]",
            "{}",
            "{\"" + upper + "\":{}}",
            "{\"" + kind.name + " \":{}}",
            "{\"x\":{\"" + kind.name + "\":{}}}",
            Deep(20000, "[", "]"),
            DeepObject(20000),
            std::string(R"({"x":1})") + '\0' + "{\"" + kind.name + "\":{}}",
        };
        for (const auto& text : texts)
            ExpectRefused(kind, text);
    }
}

struct Case
{
    // The command name as the protocol spells it; several rows share one name.
    const char* command;
    // The value alone, without the frame that carries the name. It is a std::string because some
    // rows are joined at run time.
    std::string payload;
};

TEST(Hostile, WrongMembersAreRefused)
{
    // Built once and used by several commands, both as a member's value and as the whole payload.
    const std::string deep_array = Deep(100000, "[", "]");
    const std::string deep_object = "{\"a\":" + Deep(50000, "[", "]") + "}";
    // A quoted string of 2^20 characters. One row takes only its first 10 bytes, the opening quote
    // and nine letters, and adds 1}, so that string never closes.
    const std::string big = "\"" + std::string(1 << 20, 'x') + "\"";
    // Number rows sit just past a limit or far beyond it: 1.8446744073709552e19 is 2^64, one more
    // than an unsigned 64-bit value can hold. In the row with two logins the second has the wrong
    // type, and that is enough to refuse the text. List rows put a good item first, so one bad
    // item must refuse the whole command.
    const Case cases[] = {
        // connect_request: types, and numbers without a whole value in 64 bits
        {"connect_request", R"({"client_version":"594"})"},
        {"connect_request", R"({"client_version":1e300})"},
        {"connect_request", R"({"login":5})"},
        {"connect_request", R"({"password":null})"},
        {"connect_request", R"({"access_token":[]})"},
        {"connect_request", R"({"system":)" + deep_array + "}"},
        {"connect_request", R"({"login":"a","login":7})"},
        // connect_response: the required result, 64-bit ids
        {"connect_response", "{}"},
        {"connect_response", "null"},
        {"connect_response", "[1]"},
        {"connect_response", R"({"result":null})"},
        {"connect_response", R"({"result":)" + deep_object + "}"},
        {"connect_response", R"({"result":1,"id":true})"},
        {"connect_response", R"({"result":1,"id":"1"})"},
        {"connect_response", R"({"result":1,"id":99999999999999999999})"},
        {"connect_response", R"({"result":1,"connection_id":-1e300})"},
        {"connect_response", R"({"result":1,"name":)" + big.substr(0, 10) + "1}"},
        {"connect_response", R"({"result":1,"secure_key":7})"},
        {"connect_response", R"({"result":1,"max_output_bitrate":{}})"},
        // change_server
        {"change_server", R"({"url":5})"},
        {"change_server", R"({"url":)" + deep_array + "}"},
        // delivery_messages: items must be objects
        {"delivery_messages", "5"},
        {"delivery_messages", "\"x\""},
        {"delivery_messages", "true"},
        {"delivery_messages", R"([{"guid":"a"},5])"},
        {"delivery_messages", R"([{"guid":"a"},[]])"},
        {"delivery_messages", R"({"a":{"guid":"a"},"b":null})"},
        {"delivery_messages", deep_array},
        {"delivery_messages", "[" + big + "]"},
        // load_messages
        {"load_messages", R"({"from_dt":true})"},
        {"load_messages", R"({"from_dt":1.8446744073709552e19})"},
        {"load_messages", R"({"from_dt":"900"})"},
        // single sign-on
        {"sso_negotiate_request", R"({"step":"1"})"},
        {"sso_negotiate_request", R"({"in_token_b64":1})"},
        {"sso_negotiate_response", R"({"status":"2"})"},
        {"sso_negotiate_response", R"({"out_token_b64":{}})"},
        {"sso_negotiate_response", R"({"err_code":1e20})"},
        // account update
        {"user_update_request", R"({"id":5})"},
        {"user_update_request", "null"},
        {"user_update_request", "[]"},
        {"user_update_request", R"({"action":"2"})"},
        {"user_update_request", R"({"action":2,"id":true})"},
        {"user_update_request", R"({"action":2,"password":5})"},
        {"user_update_response", R"({"user_id":true})"},
        {"user_update_response", R"({"message":[]})"},
        // bitrate and rights
        {"set_max_bitrate", R"({"bitrate":"1"})"},
        {"set_max_bitrate", R"({"bitrate":1e300})"},
        {"update_grants", R"({"grants":"1"})"},
        {"update_grants", R"({"grants":null})"},
        // blobs
        {"load_blobs", "[1]"},
        {"load_blobs", R"(["a",null])"},
        {"load_blobs", R"({"a":"x","b":{}})"},
        {"load_blobs", "7"},
        {"load_blobs", deep_array},
        {"delivery_blobs", "[5]"},
        {"delivery_blobs", R"([{"id":1},"x"])"},
        {"delivery_blobs", "1"},
        {"delivery_blobs", deep_array},
    };
    // Passing ExpectRefused as the check holds these payloads to the same rule as the other tests:
    // refused, with one line logged.
    ForEachPayload(Kinds(), cases, ExpectRefused);
}

// Valid texts with random damage: whatever comes out, nothing throws, and a refused text
// logs exactly one line (a read text may log one per record it skips).
TEST(Hostile, MutatedTextsNeverThrowAndLogOneLinePerRefusal)
{
    // Some pieces break the syntax, while others, such as {"guid":1}, are sound JSON with a wrong
    // type, so damage can reach the checks behind the parser. The NUL piece needs its explicit
    // length, or the view would be empty.
    static constexpr std::string_view inserts[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", "null", "true",
                                                   "-", "1e400", "99999999999999999999", "\xff", "\xed\xa0\x80",
                                                   "\\u0000", "{\"guid\":1}", "{\"id\":\"x\"}", "[[[[[[[[", std::string_view("\0", 1)};
    // The fixed seed makes the engine yield the same numbers on each run, so a failure can be
    // repeated.
    std::mt19937 random(11);
    const auto kinds = Kinds();
    size_t refused = 0;
    for (int round = 0; round < 20000; ++round)
    {
        const auto& kind = kinds[random() % kinds.size()];
        // Works on a copy, so damage does not build up from round to round.
        std::string text = kind.valid;
        Mutate(text, random, inserts);
        const auto [ok, lines] = Attempt(kind, text);
        if (!ok)
        {
            ++refused;
            // Stops at the first wrong count instead of repeating the message for thousands of
            // rounds. Texts that are still read are not held to a line count.
            ASSERT_EQ(lines, 1u) << kind.name << ": " << text;
        }
    }
    // More than half of the 20000 rounds must end in refusal. Without this, damage too mild to
    // break anything would skip the line check and the test would pass.
    EXPECT_GT(refused, 10000u);
}

} // namespace
