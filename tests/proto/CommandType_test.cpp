// Recognition of a received text by its first quoted word.

#include "proto/CommandType.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using Proto::CommandName;
using Proto::CommandType;
using Proto::GetCommandType;

namespace
{

// Checks the mapping between a command's text and its number in both directions. Number turns the
// recogniser's result into a plain int, so the tests can compare it with positions in the name
// table and with 0 for no match. One test wraps the 46 names in several JSON-like shapes, another
// feeds texts that are empty, damaged or misleading, and the last asks for the names of numbers
// off both ends of the table.
int Number(std::string_view text)
{
    return static_cast<int>(GetCommandType(text));
}

// Order matters: the entry at index i must be the name of command number i + 1, so "ping" at index
// 8 is command 9. A name inserted or moved here shifts the numbers expected after it.
const char* const kNames[] = {
    "user_update_request",
    "user_update_response",
    "sso_negotiate_request",
    "sso_negotiate_response",
    "connect_request",
    "connect_response",
    "disconnect",
    "change_server",
    "ping",
    "set_max_bitrate",
    "update_grants",
    "contact_list",
    "search_contact",
    "contacts_update",
    "group_list",
    "conferences_list",
    "device_params",
    "device_connect",
    "device_disconnect",
    "renderer_connect",
    "renderer_disconnect",
    "resolution_change",
    "microphone_active",
    "call_request",
    "call_response",
    "conference_update_request",
    "conference_update_response",
    "create_temp_conference",
    "send_connect_to_conference",
    "connect_to_conference_request",
    "connect_to_conference_response",
    "disconnect_from_conference",
    "group_update_request",
    "group_update_response",
    "change_contact_state",
    "turn_speaker",
    "change_member_state",
    "member_action",
    "want_speak",
    "schedule_connect",
    "delivery_messages",
    "load_messages",
    "delivery_blobs",
    "load_blobs",
    "request_media_addresses",
    "media_addresses_list",
};

// Changes ASCII a to z and leaves the underscores as they are, working on its own by-value copy.
std::string UpperCased(std::string text)
{
    for (auto& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

TEST(CommandType, EveryNameInEveryShapeGivesItsNumber)
{
    static_assert(std::size(kNames) == 46);
    std::set<std::string_view> distinct;
    for (int number = 1; number <= 46; ++number)
    {
        const std::string name = kNames[number - 1];
        SCOPED_TRACE(name);
        EXPECT_EQ(CommandName(static_cast<CommandType>(number)), name);
        // The set must hold 46 entries at the end, which shows that no two numbers share a name.
        distinct.insert(CommandName(static_cast<CommandType>(number)));

        EXPECT_EQ(Number("{\"" + name + "\":{}}"), number);
        EXPECT_EQ(Number("{\"" + name + "\":[]}"), number);
        EXPECT_EQ(Number("{\"" + name + "\":null}"), number);
        EXPECT_EQ(Number("{\"" + name + "\"}"), number);
        EXPECT_EQ(Number("{\"" + UpperCased(name) + "\":{}}"), number);
        EXPECT_EQ(Number(" \t\r\n{\"" + name + "\":1}"), number);
        EXPECT_EQ(Number("[\"" + name + "\"]"), number);
        EXPECT_EQ(Number("\"" + name + "\""), number);
        // Only the whole word counts.
        EXPECT_EQ(Number("{\"" + name + "x\":{}}"), 0);
        EXPECT_EQ(Number("{\"x" + name + "\":{}}"), 0);
        // A cut-off name must not match either: "pin" gives 0, not the 9 of "ping".
        EXPECT_EQ(Number("{\"" + name.substr(0, name.size() - 1) + "\":{}}"), 0);
        EXPECT_EQ(Number("{\" " + name + "\":{}}"), 0);
    }
    EXPECT_EQ(distinct.size(), 46u);
}

TEST(CommandType, TextsThatNameNoCommandGiveZero)
{
    struct Case
    {
        std::string text;
        int number;
    };
    // The first quoted word decides, whatever surrounds it: {"x":"ping"} gives 0 because x comes
    // first, while the garbage text still gives 7 for "disconnect". The text with a NUL inside
    // passes its length, 14, because a string built from the bare literal would end at the NUL.
    const Case cases[] = {
        {"", 0},
        {"{}", 0},
        {"no quote at all", 0},
        {"\"", 0},
        {"{\"", 0},
        {"{\"ping", 0},
        {"{\"\":null}", 0},
        {"{\"pong\":null}", 0},
        {"{\"unknown\":{}}", 0},
        {"{\"x\":\"ping\"}", 0},
        {"{\"Ping\":null}", 9},
        {"{\"CONNECT_RESPONSE\":{\"result\":1}}", 6},
        {"[\"ping\"]", 9},
        {"42", 0},
        {"null", 0},
        {"true", 0},
        {"{\"ping\\u0000\":null}", 0},
        {std::string("{\"pi\0ng\":null}", 14), 0},
        {"{\"p\xc3\xadng\":null}", 0},
        {"{\"PİNG\":null}", 0},
        {"{\"ping\"\"disconnect\"}", 9},
        {"garbage \x01\x02\xff \"disconnect\" more", 7},
        {"{\"" + std::string(100000, 'a') + "\":1}", 0},
        {std::string(100000, '{'), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Number(c.text), c.number) << c.text.substr(0, 60);
}

TEST(CommandType, NamesOutsideTheTableAreEmpty)
{
    EXPECT_EQ(CommandName(CommandType::Unknown), "");
    // 47 is one past the last command and -1 lies below the first, so both ends of the lookup are
    // exercised.
    EXPECT_EQ(CommandName(static_cast<CommandType>(47)), "");
    EXPECT_EQ(CommandName(static_cast<CommandType>(-1)), "");
}

} // namespace
