// What each kind of field makes of each kind of JSON value, through the commands that
// carry it: true, a fraction, -1, 2^32+1, 256, a string, null, 1e20 and the edges of
// each range. A number keeps the low bits its field holds, as the server's readers take
// it (a flag of 256 read as 8 bits is false, a port of 65536 is 0, 2^32+1 in a 32-bit
// field is 1, -1 in an unsigned one is every bit set); only a number without a whole
// value in 64 bits (1e20) fails, with one "Error" line. This suite also runs under
// UBSan, which would report any undefined conversion.

#include "proto/CmdChangeContactState.h"
#include "proto/CmdConferenceUpdateRequest.h"
#include "proto/CmdConnectToConferenceRequest.h"
#include "proto/CmdContactList.h"
#include "proto/CmdContactsUpdate.h"
#include "proto/CmdCreateTempConference.h"
#include "proto/CmdDeviceConnect.h"
#include "proto/CmdGroupList.h"
#include "proto/CmdMediaAddressesList.h"
#include "proto/CmdMemberAction.h"
#include "proto/CmdMicrophoneActive.h"
#include "proto/CmdRendererConnect.h"
#include "proto/CmdScheduleConnect.h"
#include "proto/CmdWantSpeak.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace Proto;

namespace
{

constexpr const char* kFail = "fail";

// Reads `payload_value` as the one field of a kind; returns the field as text, or
// kFail when Parse refused the text (after checking the one "Error" line).
using Reader = std::function<std::string(const std::string& value)>;

template <class Command, class Get>
Reader Field(std::string prefix, std::string suffix, Get get)
{
    return [prefix = std::move(prefix), suffix = std::move(suffix), get](const std::string& value) {
        tqtest::LogCapture errors;
        Command command;
        const std::string text = prefix + value + suffix;
        const bool ok = command.Parse(text);
        EXPECT_EQ(errors.Count(), ok ? 0u : 1u) << text;
        return ok ? get(command) : std::string(kFail);
    };
}

std::string Text(const std::string& value)
{
    return "\"" + value + "\"";
}

std::map<std::string, Reader> ReaderKinds()
{
    std::map<std::string, Reader> kinds;
    kinds["text"] = Field<CREATE_TEMP_CONFERENCE::Command>(
        R"({"create_temp_conference":{"tag":)", "}}", [](const auto& c) { return Text(c.tag); });
    kinds["int32"] = Field<MICROPHONE_ACTIVE::Command>(
        R"({"microphone_active":{"active_type":)", "}}",
        [](const auto& c) { return std::to_string(static_cast<int32_t>(c.active_type)); });
    kinds["uint32"] = Field<RENDERER_CONNECT::Command>(R"({"renderer_connect":{"ssrc":)", "}}",
                                                       [](const auto& c) { return std::to_string(c.ssrc); });
    kinds["uint32 enum"] = Field<CONTACTS_UPDATE::Command>(
        R"({"contacts_update":{"action":)", "}}",
        [](const auto& c) { return std::to_string(static_cast<uint32_t>(c.action)); });
    kinds["int64"] = Field<CHANGE_CONTACT_STATE::Command>(R"({"change_contact_state":{"id":)", "}}",
                                                          [](const auto& c) { return std::to_string(c.id); });
    kinds["uint64"] = Field<SCHEDULE_CONNECT::Command>(R"({"schedule_connect":{"time_limit":)", "}}",
                                                       [](const auto& c) { return std::to_string(c.time_limit); });
    kinds["flag"] = Field<WANT_SPEAK::Command>(R"({"want_speak":{"is_speak":)", "}}",
                                               [](const auto& c) { return std::to_string(c.is_speak); });
    kinds["flag (join)"] = Field<CONNECT_TO_CONFERENCE_REQUEST::Command>(
        R"({"connect_to_conference_request":{"has_camera":)", "}}",
        [](const auto& c) { return std::to_string(c.has_camera); });
    kinds["flag (list)"] = Field<CONTACT_LIST::Command>(
        R"({"contact_list":{"show_numbers":)", R"(,"members":[]}})",
        [](const auto& c) { return std::to_string(c.show_numbers); });
    kinds["flag (device)"] = Field<DEVICE_CONNECT::Command>(R"({"device_connect":{"my":)", "}}",
                                                            [](const auto& c) { return std::to_string(c.my); });
    kinds["port"] = Field<DEVICE_CONNECT::Command>(R"({"device_connect":{"port":)", "}}",
                                                   [](const auto& c) { return std::to_string(c.port); });
    kinds["resolution"] = Field<DEVICE_CONNECT::Command>(R"({"device_connect":{"resolution":)", "}}",
                                                         [](const auto& c) { return std::to_string(c.resolution); });
    kinds["id list item"] = Field<MEMBER_ACTION::Command>(R"({"member_action":{"id":[)", "]}}", [](const auto& c) {
        return c.ids.size() == 1 ? std::to_string(c.ids[0]) : std::string("size ") + std::to_string(c.ids.size());
    });
    kinds["text list item"] = Field<MEDIA_ADDRESSES_LIST::Command>(
        R"({"media_addresses_list":[)", "]}", [](const auto& c) {
            return c.addresses.size() == 1 ? Text(c.addresses[0])
                                           : std::string("size ") + std::to_string(c.addresses.size());
        });
    kinds["record"] = Field<CONFERENCE_UPDATE_REQUEST::Command>(
        R"({"conference_update_request":{"conference":)", "}}",
        [](const auto& c) { return std::to_string(c.conference.id); });
    kinds["record list item"] = Field<GROUP_LIST::Command>(R"({"group_list":[)", "]}", [](const auto& c) {
        return std::string("size ") + std::to_string(c.groups.size());
    });
    return kinds;
}

struct ConversionRow
{
    const char* kind;
    // The JSON values, in the order of kValues, and what the field holds after each.
    std::vector<std::string> expected;
};

// The eight values every kind meets, then the edges of the ranges.
const std::vector<std::string> kValues = {
    "true", "7.9", "-1", "4294967297", "256", R"("7")", "null", "1e20",
    "false", "-7.9", "0.4", "65535", "65536", "4294967295", "2147483648", "-2147483649",
    "9223372036854775807", "18446744073709551615", "-0.0", R"({"id":3,"members":[]})",
};

// clang-format off
const ConversionRow kRows[] = {
    //                   true    7.9     -1            2^32+1        256     "7"           null    1e20
    //                   false   -7.9    0.4           65535         65536   2^32-1        2^31          -2^31-1
    //                   2^63-1                 2^64-1                  -0.0    object
    {"text",            {kFail,  kFail,  kFail,        kFail,        kFail,  R"("7")",     kFail,  kFail,
                         kFail,  kFail,  kFail,        kFail,        kFail,  kFail,        kFail,        kFail,
                         kFail,                 kFail,                  kFail,  kFail}},
    // Every number keeps its low 32 bits: 2^32+1 is 1, 2^31 wraps to -2^31.
    {"int32", {"1", "7", "-1", "1", "256", kFail, kFail, kFail,
        "0", "-7", "0", "65535", "65536", "-1", "-2147483648", "2147483647",
        "-1", "-1", "0", kFail}},
    // -1 is every bit set and -7.9 is -7's bits; 1e20 has no whole value in 64 bits.
    {"uint32", {"1", "7", "4294967295", "1", "256", kFail, kFail, kFail,
        "0", "4294967289", "0", "65535", "65536", "4294967295", "2147483648", "2147483647",
        "4294967295", "4294967295", "0", kFail}},
    {"uint32 enum", {"1", "7", "4294967295", "1", "256", kFail, kFail, kFail,
        "0", "4294967289", "0", "65535", "65536", "4294967295", "2147483648", "2147483647",
        "4294967295", "4294967295", "0", kFail}},
    // A 64-bit field takes numbers only; 2^64-1 is every bit set, so -1.
    {"int64", {kFail, "7", "-1", "4294967297", "256", kFail, kFail, kFail,
        kFail, "-7", "0", "65535", "65536", "4294967295", "2147483648", "-2147483649",
        "9223372036854775807", "-1", "0", kFail}},
    // -1 reads as the largest value (a call's time_limit of -1 is "no limit").
    {"uint64", {kFail, "7", "18446744073709551615", "4294967297", "256", kFail, kFail, kFail,
        kFail, "18446744073709551609", "0", "65535", "65536", "4294967295", "2147483648", "18446744071562067967",
        "9223372036854775807", "18446744073709551615", "0", kFail}},
    // 8-bit flags: the number cut to its low 8 bits, so 256 and 65536 are false.
    {"flag", {"1", "1", "1", "1", "0", kFail, kFail, kFail,
        "0", "1", "0", "1", "0", "1", "0", "1",
        "1", "1", "0", kFail}},
    {"flag (join)", {"1", "1", "1", "1", "0", kFail, kFail, kFail,
        "0", "1", "0", "1", "0", "1", "0", "1",
        "1", "1", "0", kFail}},
    // 32-bit flags: 256 is set; only a number whose low 32 bits are 0 is false.
    {"flag (list)", {"1", "1", "1", "1", "1", kFail, kFail, kFail,
        "0", "1", "0", "1", "1", "1", "1", "1",
        "1", "1", "0", kFail}},
    {"flag (device)", {"1", "1", "1", "1", "1", kFail, kFail, kFail,
        "0", "1", "0", "1", "1", "1", "1", "1",
        "1", "1", "0", kFail}},
    // A port keeps the low 16 bits: 65536 is 0, -1 is 65535.
    {"port", {"1", "7", "65535", "1", "256", kFail, kFail, kFail,
        "0", "65529", "0", "65535", "0", "65535", "0", "65535",
        "65535", "65535", "0", kFail}},
    // Written signed and read in either form: -1 is every bit set, -7.9 is -7's bits.
    {"resolution", {"1", "7", "4294967295", "1", "256", kFail, kFail, kFail,
        "0", "4294967289", "0", "65535", "65536", "4294967295", "2147483648", "2147483647",
        "4294967295", "4294967295", "0", kFail}},
    {"id list item", {kFail, "7", "-1", "4294967297", "256", kFail, kFail, kFail,
        kFail, "-7", "0", "65535", "65536", "4294967295", "2147483648", "-2147483649",
        "9223372036854775807", "-1", "0", kFail}},
    // null inside a list is an item, and not a text.
    {"text list item",  {kFail,  kFail,  kFail,        kFail,        kFail,  R"("7")",     kFail,  kFail,
                         kFail,  kFail,  kFail,        kFail,        kFail,  kFail,        kFail,        kFail,
                         kFail,                 kFail,                  kFail,  kFail}},
    {"record",          {kFail,  kFail,  kFail,        kFail,        kFail,  kFail,        kFail,  kFail,
                         kFail,  kFail,  kFail,        kFail,        kFail,  kFail,        kFail,        kFail,
                         kFail,                 kFail,                  kFail,  "3"}},
    {"record list item",{kFail,  kFail,  kFail,        kFail,        kFail,  kFail,        kFail,  kFail,
                         kFail,  kFail,  kFail,        kFail,        kFail,  kFail,        kFail,        kFail,
                         kFail,                 kFail,                  kFail,  "size 1"}},
};
// clang-format on

TEST(FieldConversions, EveryKindOfFieldMeetsEveryKindOfValue)
{
    const auto kinds = ReaderKinds();
    ASSERT_EQ(std::size(kRows), kinds.size());
    for (const auto& row : kRows)
    {
        ASSERT_EQ(row.expected.size(), kValues.size()) << row.kind;
        const auto kind = kinds.find(row.kind);
        ASSERT_NE(kind, kinds.end()) << row.kind;
        for (size_t i = 0; i < kValues.size(); ++i)
            EXPECT_EQ(kind->second(kValues[i]), row.expected[i]) << row.kind << " given " << kValues[i];
    }
}

// A whole list payload that is not a list: null is no item, any other single value one.
TEST(FieldConversions, SingleValuesWhereAListIsExpected)
{
    {
        MEMBER_ACTION::Command command;
        ASSERT_TRUE(command.Parse(R"({"member_action":{"id":-3}})"));
        EXPECT_EQ(command.ids, (std::vector<int64_t>{-3}));
    }
    {
        MEDIA_ADDRESSES_LIST::Command command;
        ASSERT_TRUE(command.Parse(R"({"media_addresses_list":"rtp://a:1"})"));
        EXPECT_EQ(command.addresses.size(), 1u);
    }
    tqtest::LogCapture errors;
    for (const char* text : {R"({"group_list":5})", R"({"group_list":"x"})", R"({"group_list":true})",
                             R"({"media_addresses_list":7})", R"({"member_action":{"id":"7"}})",
                             R"({"member_action":{"id":1e20}})"})
    {
        errors.Clear();
        GROUP_LIST::Command groups;
        MEDIA_ADDRESSES_LIST::Command addresses;
        MEMBER_ACTION::Command action;
        const std::string_view view(text);
        const bool ok = view.find("group_list") != std::string_view::npos     ? groups.Parse(text)
                        : view.find("media_addresses") != std::string_view::npos ? addresses.Parse(text)
                                                                                  : action.Parse(text);
        EXPECT_FALSE(ok) << text;
        EXPECT_EQ(errors.Count(), 1u) << text;
    }
}

} // namespace
