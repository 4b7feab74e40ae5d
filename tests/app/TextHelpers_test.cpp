/*
 * Pins down the text helpers with fixed tables, round trips and independent judges: nlohmann's
 * parser for the JSON escapes, zlib for the checksum, a regex for message identifiers. The tests
 * share no state and can run in any order. Where bulk input is needed for Base64 and CRC-32, the
 * generators have fixed seeds, so a failure comes back with the same bytes. The random letters and
 * identifiers are drawn afresh on each run, so they are checked by form, spread and uniqueness,
 * not by value.
 */
#include "app/Base64.h"
#include "app/CRC32.h"
#include "app/Guid.h"
#include "app/JSONSymbolsScreener.h"
#include "app/RandomString.h"
#include "app/StorageGUID.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

// ---- JSON escaping and quoting ---------------------------------------------------------

TEST(JSONScreen, EscapesByTable)
{
    // Both sides are std::string, not char pointers, so that a case can hold a NUL byte; the "\0"s
    // literal below keeps its length of 1 where a plain "\0" would turn into an empty string.
    struct Case
    {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain text", "plain text"},
        {"\x01\x0b\x1f", "\\u0001\\u000b\\u001f"},
        {"\0"s, "\\u0000"},
        {"\x07", "\\u0007"},
        {"\b\f\r", "\\b\\f\\r"},
        {"a\tb\nc\"d/e\\f", "a\\tb\\nc\\\"d\\/e\\\\f"},
        {"\x7f", "\x7f"},
        {"Привет", "Привет"},          // UTF-8 passes unchanged
        {"\xff\xfe", "\xff\xfe"},        // invalid UTF-8 is not checked either
        {"</script>", "<\\/script>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Common::JSON::Screen(c.in), c.out) << "input: " << c.in;
}

TEST(JSONScreen, QuotOfScreenParsesBackToTheSameBytes)
{
    std::vector<std::string> samples = {"", "tab\there", "quote\"slash/back\\", "Қазақ тілі — ok", "emoji 😀"};
    std::string all_controls;
    // Starts at 0, so the sample's first byte is NUL, which a helper working on C strings would
    // cut off.
    for (int c = 0; c < 0x20; ++c)
        all_controls += static_cast<char>(c);
    samples.push_back(all_controls);
    samples.push_back("mixed\x01Ж\x1f\"/\\\x7f");

    // The samples hold valid UTF-8 only: the parser rejects anything else, although Screen lets it
    // through.
    for (const auto& s : samples)
    {
        const std::string text = quot(Common::JSON::Screen(s));
        const auto parsed = nlohmann::json::parse(text);
        ASSERT_TRUE(parsed.is_string()) << text;
        EXPECT_EQ(parsed.get<std::string>(), s) << text;
    }
}

// quot relies on its caller to have run Screen first: a"b comes out as "a"b", which is not valid
// JSON.
TEST(JSONScreen, QuotAddsQuotesAndEscapesNothing)
{
    EXPECT_EQ(quot(""), "\"\"");
    EXPECT_EQ(quot("a\"b"), "\"a\"b\"");
    EXPECT_EQ(quot("connect_request"), "\"connect_request\"");
}

// ---- Base64 ------------------------------------------------------------------------------

TEST(Base64, KnownVectors)
{
    // The bytes fb ff split into the six-bit values 62, 63 and 60, that is "+", "/" and "8", so
    // this vector fixes the two characters in which the URL-safe alphabet differs.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
        {"srv:8778ann", "c3J2Ojg3Nzhhbm4="},
    };
    for (const auto& [raw, encoded] : vectors)
    {
        EXPECT_EQ(Common::toBase64(raw), encoded);
        EXPECT_EQ(Common::fromBase64(encoded), raw);
    }
}

TEST(Base64, RoundTripOfArbitraryBytesWithoutLineBreaks)
{
    std::mt19937 rng(7);
    // 1, 2 and 3 bytes take each padding length; 48 bytes make exactly 64 characters, a usual
    // place for an encoder to break the line, and 47 and 49 lie on either side of it.
    for (size_t size : {1u, 2u, 3u, 47u, 48u, 49u, 64u, 65u, 1000u, 100000u})
    {
        std::string bytes(size, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(rng());
        const auto encoded = Common::toBase64(bytes);
        EXPECT_EQ(encoded.size() % 4, 0u);
        EXPECT_EQ(encoded.find('\n'), std::string::npos);
        EXPECT_EQ(Common::fromBase64(encoded), bytes) << "size " << size;
    }
    // Zero bytes at the end are data: a decoder that trims them along with the padding would
    // return fewer than 10.
    const std::string zeros(10, '\0');
    EXPECT_EQ(Common::fromBase64(Common::toBase64(zeros)), zeros);
}

// Not valid Base64: nothing, or only the bytes decoded before the fault, never invented ones.
TEST(Base64, MalformedInputYieldsNothingOrTheGoodPrefix)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"!!!!", ""}, {"Zg=", "f"}, {"Zm9v!YmFy", "foo"}, {"Z", ""}, {"\n\n", ""}, {"Zm9vYmFy!", "foobar"},
        {"====", ""}, {"Zm9v====", "foo"}, {"Zg==Zm9v", "f"}, {"Z===", ""},
    };
    for (const auto& [bad, prefix] : cases)
    {
        const auto out = Common::fromBase64(bad);
        // Either outcome passes, so a decoder may drop everything or keep what it had. Where the
        // prefix is empty, only an empty result will do.
        EXPECT_TRUE(out.empty() || out == prefix) << "'" << bad << "' gave '" << out << "'";
    }
}

// ---- Random letters ------------------------------------------------------------------------

TEST(RandomString, LengthAlphabetAndSpread)
{
    EXPECT_TRUE(Common::RandomString(0).empty());
    const std::string alphabet = "aceimnorstuvwxz";
    const auto text = Common::RandomString(15000);
    ASSERT_EQ(text.size(), 15000u);
    std::map<char, int> counts;
    for (char c : text)
    {
        ASSERT_NE(alphabet.find(c), std::string::npos) << c;
        ++counts[c];
    }
    // Every letter shows up about 1000 times; a skewed draw would miss this by far.
    ASSERT_EQ(counts.size(), alphabet.size());
    // 15000 draws over 15 letters average 1000 each with a standard deviation of about 30, so the
    // bounds lie some ten deviations away and a fair draw practically never fails.
    for (const auto& [letter, n] : counts)
    {
        EXPECT_GT(n, 700) << letter;
        EXPECT_LT(n, 1300) << letter;
    }
}

TEST(RandomString, DrawsDoNotRepeatAcrossCallsOrThreads)
{
    // A time-seeded generator gives the same tags to two starts within one second; these must differ.
    std::set<std::string> seen;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
            {
                // Drawn before the lock is taken, so the threads really call the generator at the
                // same time; the mutex guards only the set.
                auto tag = Common::RandomString(10);
                std::lock_guard lock(mutex);
                seen.insert(std::move(tag));
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 200 tags; the set drops duplicates, so one repeat gives 799. With 15^10
    // possible tags a chance repeat is less than one in a million.
    EXPECT_EQ(seen.size(), 800u);
}

// ---- CRC-32 --------------------------------------------------------------------------------

TEST(CRC32, StandardCheckValueAndChaining)
{
    EXPECT_EQ(Common::crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Common::crc32(5, "abc", 0), 5u);
    // A null buffer leaves the running value alone even with a length of 10; zlib's own function
    // would return 0 here.
    EXPECT_EQ(Common::crc32(5, nullptr, 10), 5u);

    std::string data(5000, '\0');
    std::mt19937 rng(1);
    for (auto& b : data)
        b = static_cast<char>(rng());
    const auto whole = Common::crc32(0, data.data(), static_cast<uint32_t>(data.size()));
    const auto first = Common::crc32(0, data.data(), 1234);
    // The checksum of the first 1234 bytes is the start value for the other 3766, so data arriving
    // in pieces gives the same result as in one go.
    EXPECT_EQ(Common::crc32(first, data.data() + 1234, static_cast<uint32_t>(data.size() - 1234)), whole);
    EXPECT_EQ(whole, ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// ---- Guid ------------------------------------------------------------------------------------

TEST(Guid, TextForms)
{
    EXPECT_EQ(Common::Guid::Zero().ToString(false), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(Common::Guid::Zero().IsZero());

    Common::Guid g;
    // Each byte holds its own index, so a swapped or misplaced byte shows up in the text.
    for (int i = 0; i < 16; ++i)
        g.bytes_[i] = static_cast<uint8_t>(i);
    EXPECT_FALSE(g.IsZero());
    EXPECT_EQ(g.ToString(false), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(g.ToString(true), "00010203-0405-0607-0809-0A0B0C0D0E0F");

    Common::Guid back;
    EXPECT_EQ(back.FromString(g.ToString(true)), 0);
    EXPECT_EQ(back, g);
    back.Clear();
    EXPECT_TRUE(back.IsZero());

    Common::Guid one;
    ASSERT_EQ(Common::Guid::Parse("00000000-0000-0000-0000-000000000001", one), 0);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(one.bytes_[i], 0);
    // The text's last two digits land in the last byte: bytes are stored in the order they are
    // written.
    EXPECT_EQ(one.bytes_[15], 1);
}

TEST(Guid, ParseResultCodesLeaveTargetUntouchedOnFailure)
{
    struct Case
    {
        std::string text;
        int code;
    };
    // Code 1 is a length other than 36, 2 a missing hyphen at a group boundary, 3 a character that
    // is neither a hex digit nor a hyphen, 4 a hyphen in a digit's place.
    const std::vector<Case> cases = {
        {"00010203-0405-0607-0809-0a0b0c0d0e0", 1},   // 35
        {"00010203-0405-0607-0809-0a0b0c0d0e0f0", 1}, // 37
        {"", 1},
        {"00010203x0405-0607-0809-0a0b0c0d0e0f", 2},
        {"00010203-0405-0607-0809-0a0b0c0d0e0g", 3},
        {"00010203-0405-0607-0809-0a0b0c0d0e-f", 4}, // a "-" replacing a digit
        {"00010203-0405-0607-0809-0A0B0C0D0E0F", 0},
        {"00010203-0405-0607-0809-0a0b0c0d0e0f", 0},
    };
    for (const auto& c : cases)
    {
        Common::Guid target;
        // The failing texts of full length begin with good digits, so a parser writing as it reads
        // would replace some 0xAA bytes before it met the fault.
        target.bytes_.fill(0xAA);
        const auto before = target;
        EXPECT_EQ(Common::Guid::Parse(c.text, target), c.code) << c.text;
        if (c.code != 0)
            EXPECT_EQ(target, before) << c.text;
        else
            EXPECT_EQ(target.ToString(false), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    }
    EXPECT_TRUE(Common::Guid::IsHexChar('F'));
    EXPECT_FALSE(Common::Guid::IsHexChar('g'));
    EXPECT_EQ(Common::Guid::HexValue('b'), 11);
    EXPECT_EQ(Common::Guid::HexValue('B'), 11);
    EXPECT_EQ(Common::Guid::HexValue('-'), -1);
}

// ---- Message identifiers -------------------------------------------------------------------

TEST(StorageGUID, VersionFourLowerCaseAndUnique)
{
    // The fixed 4 is the version digit; the fourth group starts with 8, 9, a or b because the
    // variant's top two bits are 10.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
    {
        const auto id = Storage::GUID();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}
