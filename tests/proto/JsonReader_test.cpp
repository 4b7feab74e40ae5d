// The shared reader: what each field kind accepts, numbers keeping the low bits of their field,
// list walking, the frame checks and the one log line per failed read.

#include "proto/JsonReader.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using namespace Proto;
using nlohmann::json;

namespace
{

// Reads `value` (JSON text) as a field of type T; nullopt when the read fails.
template <class T>
std::optional<T> ReadAs(const std::string& value)
{
    // The value is spliced in as raw text, so a caller testing a string must bring its own JSON
    // quotes. The parsed object stays a named local because the reader is given a reference into
    // it.
    const json object = json::parse("{\"k\":" + value + "}");
    // The capture starts before the reader exists, so lines from both the read and Finish are
    // counted.
    tqtest::LogCapture errors;
    RecordReader reader(object.get_ref<const json::object_t&>(), "probe");
    T field{};
    reader.Read("k", field);
    const bool ok = reader.Finish();
    // A failed read must log exactly one line and a good one none. EXPECT rather than ASSERT,
    // since a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(errors.Count(), ok ? 0u : 1u) << value;
    if (!ok)
        return std::nullopt;
    return field;
}

// The same for a flag read as an 8-bit value.
std::optional<bool> ReadFlag8As(const std::string& value)
{
    // A separate helper is needed because the 8-bit rule is chosen by the method name ReadFlag8,
    // not by the field type: ReadAs<bool> goes through Read and follows the other flag rule.
    const json object = json::parse("{\"k\":" + value + "}");
    tqtest::LogCapture errors;
    RecordReader reader(object.get_ref<const json::object_t&>(), "probe");
    bool field = false;
    reader.ReadFlag8("k", field);
    const bool ok = reader.Finish();
    EXPECT_EQ(errors.Count(), ok ? 0u : 1u) << value;
    if (!ok)
        return std::nullopt;
    return field;
}

// One input with the result wanted from each field kind. An empty optional means that the read
// must fail, which is different from reading 0 or false.
struct Row
{
    const char* value;
    // The 32-bit columns are held in 64 bits, so an expected number is written out in full and
    // compared by value, for example -2147483648 for the input 2147483648.
    std::optional<int64_t> as_int32;
    std::optional<uint64_t> as_uint32;
    std::optional<int64_t> as_int64;
    std::optional<uint64_t> as_uint64;
    // Tests the low 32 bits against zero: 256 is true, but 4294967296 (2 to the 32nd) has none of
    // those bits set and is false.
    std::optional<bool> as_flag;
    // Tests the low 8 bits only: 256 and 65536 are false, while 257 leaves 1 and is true.
    std::optional<bool> as_flag8;
};

// A short name keeps the table's columns narrow, and it converts to an empty optional of whichever
// type the column has.
constexpr std::nullopt_t no = std::nullopt;

TEST(JsonReader, EveryFieldKindConvertsOrFailsCleanly)
{
    // Fractions are cut toward zero first, then the low bits are kept: -7.9 becomes -7, which as
    // uint32 is 4294967296 - 7 = 4294967289. Booleans pass for 32-bit fields and flags but not for
    // 64-bit ones. A number fails only when it fits neither 64-bit type: 1e19 still fits uint64
    // and wraps to -8446744073709551616 as int64, while 1e20 and -9.3e18 fail in every column.
    const Row rows[] = {
        // value                     int32        uint32        int64                   uint64                  flag   flag8
        {"0", 0, 0u, 0, 0u, false, false},
        {"1", 1, 1u, 1, 1u, true, true},
        {"2", 2, 2u, 2, 2u, true, true},
        {"true", 1, 1u, no, no, true, true},
        {"false", 0, 0u, no, no, false, false},
        {"7.9", 7, 7u, 7, 7u, true, true},
        {"-7.9", -7, 4294967289u, -7, 18446744073709551609u, true, true},
        {"-0.5", 0, 0u, 0, 0u, false, false},
        {"0.5", 0, 0u, 0, 0u, false, false},
        {"2.5", 2, 2u, 2, 2u, true, true},
        {"1.5e3", 1500, 1500u, 1500, 1500u, true, true},
        {"-1", -1, 4294967295u, -1, UINT64_MAX, true, true},
        {"256", 256, 256u, 256, 256u, true, false},
        {"512", 512, 512u, 512, 512u, true, false},
        {"2147483647", 2147483647, 2147483647u, 2147483647, 2147483647u, true, true},
        {"2147483648", -2147483648LL, 2147483648u, 2147483648LL, 2147483648u, true, false},
        {"-2147483648", -2147483648LL, 2147483648u, -2147483648, 18446744071562067968u, true, false},
        {"-2147483649", 2147483647, 2147483647u, -2147483649LL, 18446744071562067967u, true, true},
        {"4294967295", -1, 4294967295u, 4294967295LL, 4294967295u, true, true},
        {"4294967296", 0, 0u, 4294967296LL, 4294967296u, false, false},
        {"4294967297", 1, 1u, 4294967297LL, 4294967297u, true, true},
        {"4294967295.9", -1, 4294967295u, 4294967295LL, 4294967295u, true, true},
        {"9223372036854775807", -1, 4294967295u, INT64_MAX, 9223372036854775807u, true, true},
        {"9223372036854775808", 0, 0u, INT64_MIN, 9223372036854775808u, false, false},
        {"-9223372036854775808", 0, 0u, INT64_MIN, 9223372036854775808u, false, false},
        {"18446744073709551615", -1, 4294967295u, -1, UINT64_MAX, true, true},
        {"18446744073709551616", no, no, no, no, no, no},
        {"9.2e18", -1650982912, 2643984384u, 9200000000000000000LL, 9200000000000000000u, true, false},
        {"-9.3e18", no, no, no, no, no, no},
        {"1e19", -1981284352, 2313682944u, -8446744073709551616LL, 10000000000000000000u, true, false},
        {"1e20", no, no, no, no, no, no},
        {"1e300", no, no, no, no, no, no},
        {"-1e300", no, no, no, no, no, no},
        {"\"5\"", no, no, no, no, no, no},
        {"\"\"", no, no, no, no, no, no},
        {"null", no, no, no, no, no, no},
        {"[]", no, no, no, no, no, no},
        {"[1]", no, no, no, no, no, no},
        {"{}", no, no, no, no, no, no},
        {"257", 257, 257u, 257, 257u, true, true},
        {"65536", 65536, 65536u, 65536, 65536u, true, false},
        {"-256", -256, 4294967040u, -256, 18446744073709551360u, true, false},
        {"-2147483649.5", 2147483647, 2147483647u, -2147483649LL, 18446744071562067967u, true, true},
    };
    for (const auto& row : rows)
    {
        // Names the input in each failure below, since the assertions themselves show only the
        // numbers.
        SCOPED_TRACE(row.value);
        const auto i32 = ReadAs<int32_t>(row.value);
        EXPECT_EQ(i32.has_value(), row.as_int32.has_value());
        // The values are compared only when both sides have one. A mismatch in presence was
        // reported just above, and dereferencing an empty optional would be undefined.
        if (i32 && row.as_int32)
        {
            EXPECT_EQ(*i32, *row.as_int32);
        }
        const auto u32 = ReadAs<uint32_t>(row.value);
        EXPECT_EQ(u32.has_value(), row.as_uint32.has_value());
        if (u32 && row.as_uint32)
        {
            EXPECT_EQ(*u32, *row.as_uint32);
        }
        const auto i64 = ReadAs<int64_t>(row.value);
        EXPECT_EQ(i64.has_value(), row.as_int64.has_value());
        if (i64 && row.as_int64)
        {
            EXPECT_EQ(*i64, *row.as_int64);
        }
        const auto u64 = ReadAs<uint64_t>(row.value);
        EXPECT_EQ(u64.has_value(), row.as_uint64.has_value());
        if (u64 && row.as_uint64)
        {
            EXPECT_EQ(*u64, *row.as_uint64);
        }
        const auto flag = ReadAs<bool>(row.value);
        EXPECT_EQ(flag.has_value(), row.as_flag.has_value());
        if (flag && row.as_flag)
        {
            EXPECT_EQ(*flag, *row.as_flag);
        }
        // Same input as the flag above but read through the 8-bit rule, so a row such as 256 must
        // give true there and false here.
        const auto flag8 = ReadFlag8As(row.value);
        EXPECT_EQ(flag8.has_value(), row.as_flag8.has_value());
        if (flag8 && row.as_flag8)
        {
            EXPECT_EQ(*flag8, *row.as_flag8);
        }
    }
}

TEST(JsonReader, TextsTakeOnlyStrings)
{
    // The length 5 is given because the text holds a NUL: built from the literal alone, the
    // expected string would end after "a/b". The case also shows that an escaped slash is
    // unescaped.
    EXPECT_EQ(ReadAs<std::string>("\"a\\/b\\u0000c\""), std::string("a/b\0c", 5));
    EXPECT_EQ(ReadAs<std::string>("\"Жж\""), "Жж");
    // Nothing is turned into text: a number or boolean fails here although numeric fields accept
    // it, and null is a failure, not an empty string.
    for (const char* value : {"5", "true", "null", "[]", "{}", "1.5"})
        EXPECT_FALSE(ReadAs<std::string>(value).has_value()) << value;
}

// One signed and one unsigned underlying type, since the same input must wrap differently:
// 4294967295 is -1 here and stays 4294967295 in Wide.
enum class Small : int32_t
{
    A = 1
};
enum class Wide : uint32_t
{
    A = 1
};

TEST(JsonReader, EnumerationsReadAsTheirUnderlyingType)
{
    // A value with no enumerator is accepted, so code that switches on a field read this way has
    // to cope with unnamed values.
    EXPECT_EQ(ReadAs<Small>("-5"), static_cast<Small>(-5));
    EXPECT_EQ(ReadAs<Small>("true"), Small::A);
    // No range check: the value keeps the low bits of the underlying type.
    EXPECT_EQ(ReadAs<Small>("4294967295"), static_cast<Small>(-1));
    EXPECT_EQ(ReadAs<Wide>("4294967295"), static_cast<Wide>(4294967295u));
    EXPECT_EQ(ReadAs<Wide>("-1"), static_cast<Wide>(4294967295u));
    // Wrapping has the same limit as for plain numbers: 1e20 is beyond 64 bits, so there are no
    // low bits to keep and the read fails.
    EXPECT_FALSE(ReadAs<Wide>("1e20").has_value());
}

TEST(JsonReader, FirstFailureStopsTheReadAndKeepsEarlierValues)
{
    // The bad member sits between two good ones, so values before and after the failure can be
    // told apart.
    const json object = json::parse(R"({"a":1,"b":"x","c":3})");
    tqtest::LogCapture errors;
    RecordReader reader(object.get_ref<const json::object_t&>(), "probe");
    int32_t a = 0, b = 0, c = 0;
    std::string missing = "kept";
    // The order of the chain matters. After "b" fails, "c" is not stored although its value is
    // fine, and the missing "zz" does not replace the error of "b" in the log.
    reader.Read("a", a).Read("b", b).Read("c", c).Require("zz", missing);
    EXPECT_FALSE(reader.Finish());
    EXPECT_FALSE(reader.Finish()); // logged once only
    EXPECT_EQ(a, 1);
    EXPECT_EQ(c, 0);
    // Fatal on purpose, because the next check indexes the first line.
    ASSERT_EQ(errors.Count(), 1u);
    // The whole line is compared, so any change to the wording breaks this test. The byte is 0
    // because the reader was given an already parsed object.
    EXPECT_EQ(errors.Lines()[0],
              "proto::probe :: error parse json (byte: 0, what: key \"b\": type must be number or boolean, but is "
              "string)");
}

TEST(JsonReader, AbsentOptionalKeysKeepTheirValuesAndRequiredOnesFail)
{
    const json object = json::parse(R"({"a":1})");
    tqtest::LogCapture errors;
    RecordReader reader(object.get_ref<const json::object_t&>(), "probe");
    // A start value that differs from 0 shows that an absent key leaves the field alone instead of
    // clearing it.
    int64_t b = -1;
    reader.Read("b", b);
    EXPECT_TRUE(reader.Ok());
    EXPECT_EQ(b, -1);
    // Same key and field as the optional read above, so only the call differs: Read passes over
    // the absent key, Require turns it into a failure.
    reader.Require("b", b);
    EXPECT_FALSE(reader.Finish());
    EXPECT_EQ(errors.Count(), 1u);
    EXPECT_TRUE(errors.Contains("key \"b\": not found"));
}

// A list field need not be an array. An object gives its values in key order, so b:2, a:1, c:3
// reads as 1, 2, 3; null is an empty list and the single number 7 is a list of one.
TEST(JsonReader, ListsAreWalkedAsTheLibraryWalksAValue)
{
    struct Case
    {
        const char* list;
        bool ok;
        // Checked for failing cases too: the items read before the bad one stay in the vector, so
        // "[1,true]" fails but leaves 1. The boolean is refused because the items are int64.
        std::vector<int64_t> items;
    };
    const Case cases[] = {
        {"[3,1,2]", true, {3, 1, 2}},
        {R"({"b":2,"a":1,"c":3})", true, {1, 2, 3}},
        {"null", true, {}},
        {"7", true, {7}},
        {"[]", true, {}},
        {"[1,\"x\"]", false, {1}},
        {"[1,true]", false, {1}},
        {"\"x\"", false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.list);
        const json object = json::parse(std::string("{\"k\":") + c.list + "}");
        tqtest::LogCapture errors;
        RecordReader reader(object.get_ref<const json::object_t&>(), "probe");
        std::vector<int64_t> items;
        reader.ReadList("k", items);
        EXPECT_EQ(reader.Finish(), c.ok);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(errors.Count(), c.ok ? 0u : 1u);
    }
}

// The smallest record that ReadRecords can fill here: it starts from defaults and has a Parse that
// takes an object and reports success.
struct Probe
{
    int64_t id = 0;
    bool Parse(const JsonObject& object)
    {
        RecordReader reader(object, "item");
        reader.Require("id", id);
        // The record has a reader of its own, so a bad record logs its own line here without
        // failing the reader of the list around it.
        return reader.Finish();
    }
};

// A bad record is skipped, while an element that is no object fails the whole list and leaves it
// empty, even after a good record. With {"id":"x"} followed by 5 just one line is logged, so the
// elements' kinds are checked before a record is parsed.
TEST(JsonReader, RecordListsSkipUnreadableRecordsAndFailOnNonObjects)
{
    struct Case
    {
        const char* list;
        bool ok;
        std::vector<int64_t> ids;
        // Counted apart from `ok`, because a successful read can log too: skipping {"id":"x"}
        // gives one line and still returns true.
        size_t lines;
    };
    const Case cases[] = {
        {R"([{"id":1},{"id":"x"},{"id":3}])", true, {1, 3}, 1},
        {R"({"z":{"id":1},"a":{"id":2}})", true, {2, 1}, 0},
        {"null", true, {}, 0},
        {R"([{"id":1},5])", false, {}, 1},
        {R"([{"id":"x"},5])", false, {}, 1},
        {"5", false, {}, 1},
        {"[[]]", false, {}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.list);
        const json object = json::parse(std::string("{\"k\":") + c.list + "}");
        tqtest::LogCapture errors;
        RecordReader reader(object.get_ref<const json::object_t&>(), "probe");
        std::vector<Probe> records;
        reader.ReadRecords("k", records);
        EXPECT_EQ(reader.Finish(), c.ok);
        // Probe has no equality operator, so the records are compared by their ids, order
        // included: members "z" and "a" come out as 2, 1.
        std::vector<int64_t> ids;
        for (const auto& record : records)
            ids.push_back(record.id);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(errors.Count(), c.lines);
    }
}

TEST(JsonReader, FrameChecksFailWithOneLineEach)
{
    struct Case
    {
        std::string text;
        bool ok;
        // Only the start of the expected line, so the rest of the library's message may vary.
        // Empty for accepted texts, where it is not looked at.
        const char* line;
    };
    // Bytes count from 1: in {"cmd"} the closing brace is the 7th, and an empty text fails at 1.
    // Broken syntax logs "error parse json", while valid JSON with the wrong frame logs "parse
    // error". Other members beside the command are allowed, its name is case-sensitive, and a null
    // payload passes.
    const Case cases[] = {
        {R"({"cmd":{"a":1}})", true, ""},
        {R"( {"other":1, "cmd":null} )", true, ""},
        {R"({"cmd"})", false, "proto::cmd :: error parse json (byte: 7, what: [json.exception.parse_error.101]"},
        {"", false, "proto::cmd :: error parse json (byte: 1, what: [json.exception.parse_error.101]"},
        {R"({"cmd":{}} x)", false, "proto::cmd :: error parse json (byte: 12,"},
        {R"({"cmd":{},})", false, "proto::cmd :: error parse json"},
        {R"({"cmd":{}/*c*/})", false, "proto::cmd :: error parse json"},
        {R"({"cmd":1e400})", false, "proto::cmd :: error parse json (byte: 0, what: [json.exception.out_of_range.406]"},
        {"[1]", false, "proto::cmd :: parse error (what:root must be object, but is array)"},
        {"\"cmd\"", false, "proto::cmd :: parse error (what:root must be object, but is string)"},
        {R"({"CMD":{}})", false, "proto::cmd :: parse error (what:key \"cmd\": not found)"},
        {"{\"cmd\":\"\xff\"}", false, "proto::cmd :: error parse json"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        tqtest::LogCapture errors;
        JsonReader reader(c.text, "cmd");
        EXPECT_EQ(reader.Finish(), c.ok);
        EXPECT_EQ(errors.Count(), c.ok ? 0u : 1u);
        // Skips the indexing when the count was wrong, which has been reported already, so the
        // loop can go on to the next case.
        if (!c.ok && errors.Count() == 1)
        {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(errors.Lines()[0].rfind(c.line, 0), 0u) << errors.Lines()[0];
        }
    }
}

TEST(JsonReader, NegotiationWordsItsSyntaxLineApart)
{
    tqtest::LogCapture errors;
    // The text is one byte long, so its end is met at byte 2. In this mode the line starts with
    // "parse error" and has no space after "byte:", unlike the default wording.
    JsonReader reader("{", "sso", SyntaxLog::Negotiate);
    EXPECT_FALSE(reader.Finish());
    ASSERT_EQ(errors.Count(), 1u);
    EXPECT_EQ(errors.Lines()[0].rfind("proto::sso :: parse error (byte:2, what:", 0), 0u) << errors.Lines()[0];
}

TEST(JsonReader, QuietFinishLogsOnlySyntaxErrors)
{
    tqtest::LogCapture errors;
    // Valid JSON whose root is an array: Finish logs a line for this same text, FinishQuietly
    // still returns false but logs nothing.
    JsonReader not_object("[1]", "cmd");
    EXPECT_FALSE(not_object.FinishQuietly());
    EXPECT_EQ(errors.Count(), 0u);
    JsonReader not_json("{\"cmd\"}", "cmd");
    EXPECT_FALSE(not_json.FinishQuietly());
    // The capture spans both readers, so this one line belongs to the second text, whose syntax is
    // broken.
    EXPECT_EQ(errors.Count(), 1u);
}

TEST(JsonReader, RequiredMemberOfAPayloadThatIsNoObjectFails)
{
    tqtest::LogCapture errors;
    JsonReader reader(R"({"cmd":[1]})", "cmd");
    // A payload of the wrong kind is not a failure by itself. An optional Read passes over it as
    // if the key were absent, and only Require makes the reader fail.
    EXPECT_FALSE(reader.IsObject());
    int32_t value = 5;
    reader.Read("a", value);
    EXPECT_TRUE(reader.Ok());
    reader.Require("a", value);
    EXPECT_FALSE(reader.Finish());
    // Neither the passed-over read nor the failed one may write to the field.
    EXPECT_EQ(value, 5);
    EXPECT_EQ(errors.Count(), 1u);
}

TEST(JsonReader, ParseErrorsNeverQuoteTheText)
{
    // A raw line break inside the password, a bad escape inside a token, the text cut
    // in the middle of a key: the library would quote the text it read last.
    const std::string texts[] = {
        "{\"connect_request\":{\"password\":\"hunter2\nX\"}}",
        "{\"connect_request\":{\"access_token\":\"hunter2\\q\"}}",
        "{\"connect_request\":{\"password\":\"hunter2",
        "{\"connect_request\":{\"password\":\"hunter2\xff\"}}",
        "{\"connect_request\":{\"password\":\"hunter2\\ud800\"}}",
        "{\"connect_request\":{\"password\":hunter2}}",
    };
    for (const auto& text : texts)
    {
        tqtest::LogCapture errors;
        JsonReader reader(text, "connect_request");
        EXPECT_FALSE(reader.Finish());
        // Stops the test if nothing was logged, since the checks below print the first line.
        ASSERT_EQ(errors.Count(), 1u) << text;
        // Looks for a shorter piece than the full password, so a partly quoted one is caught as
        // well.
        EXPECT_FALSE(errors.Contains("hunter")) << errors.Lines()[0];
        EXPECT_TRUE(errors.Contains("error parse json")) << errors.Lines()[0];
    }
}

} // namespace
