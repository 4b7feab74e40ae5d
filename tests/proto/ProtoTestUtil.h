#pragma once

// What the protocol tests share: a seeded source of awkward values and the records built
// from it, field-by-field comparison of records, strict JSON and round-trip checks, the
// reading helpers that count "Error" lines, and the pieces of hostile and damaged texts.

#include "proto/Blob.h"
#include "proto/Conference.h"
#include "proto/Group.h"
#include "proto/Member.h"
#include "proto/Message.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tqtest::proto
{

using Proto::Blob;
using Proto::BlobAction;
using Proto::BlobStatus;
using Proto::BlobType;
using Proto::CallResult;
using Proto::Conference;
using Proto::ConferenceType;
using Proto::Group;
using Proto::Member;
using Proto::MemberState;
using Proto::MemberType;
using Proto::Message;
using Proto::MessageStatus;
using Proto::MessageType;

// ---- random values -------------------------------------------------------------------

// What Random::Text strings together, and how long a text runs: one in eight is
// below `long_below` pieces, the rest below `short_below`.
struct TextShape
{
    std::span<const char* const> pieces;
    size_t long_below = 0;
    size_t short_below = 0;
};

class Random
{
public:
    Random(uint64_t seed, TextShape text) : rng_(seed), text_(text) {}

    // Pieces of the shape, with a raw control byte (NUL included) in one place of six.
    std::string Text()
    {
        std::string text;
        const auto length = Below(8) == 0 ? Below(text_.long_below) : Below(text_.short_below);
        for (size_t i = 0; i < length; ++i)
        {
            if (Below(6) == 0)
                text += static_cast<char>(Below(32));
            else
                text += text_.pieces[Below(text_.pieces.size())];
        }
        return text;
    }

    // A type's limits, zero, values next to zero, or anything.
    template <class T>
    T Number()
    {
        using Limits = std::numeric_limits<T>;
        switch (Below(6))
        {
        case 0:
            return Limits::min();
        case 1:
            return Limits::max();
        case 2:
            return T{};
        case 3:
            return static_cast<T>(static_cast<T>(Below(3)) - static_cast<T>(Limits::is_signed ? 1 : 0));
        default:
            return static_cast<T>(rng_());
        }
    }

    // Any value of the underlying type, named or not.
    template <class E>
    E Enum()
    {
        return static_cast<E>(Number<std::underlying_type_t<E>>());
    }

    bool Flag() { return Below(2) == 1; }
    size_t Below(size_t bound) { return static_cast<size_t>(rng_() % bound); }

private:
    std::mt19937_64 rng_;
    TextShape text_;
};

// Up to `most` items, each from `make`.
template <class Make>
auto RandomList(Random& r, size_t most, Make&& make)
{
    std::vector<decltype(make(r))> items(r.Below(most + 1));
    for (auto& item : items)
        item = make(r);
    return items;
}

inline Group RandomGroup(Random& r)
{
    return Group(r.Number<int64_t>(), r.Below(3) == 0 ? -1 : r.Number<int64_t>(), r.Text(), r.Text(),
                 r.Below(3) == 0 ? -1 : r.Number<int64_t>(), r.Text(), r.Number<uint32_t>(),
                 r.Below(3) == 0 ? -1 : r.Number<int32_t>(), r.Flag());
}

inline Member RandomMember(Random& r)
{
    const auto groups = RandomList(r, 3, RandomGroup);
    return Member(r.Number<int64_t>(), r.Enum<MemberType>(), r.Enum<MemberState>(), r.Text(), r.Text(), r.Text(),
                  groups, r.Text(), r.Text(), r.Number<uint32_t>(), r.Number<uint32_t>(), r.Flag(), r.Flag(),
                  r.Flag(), r.Number<uint32_t>(), r.Flag());
}

inline Conference RandomConference(Random& r)
{
    const auto members = RandomList(r, 3, RandomMember);
    return Conference(r.Number<int64_t>(), r.Text(), r.Text(), r.Text(), r.Text(), r.Number<int64_t>(),
                      r.Enum<ConferenceType>(), r.Number<uint32_t>(), r.Number<uint64_t>(), members, r.Flag(),
                      r.Flag(), r.Flag(), true);
}

inline Message RandomMessage(Random& r)
{
    return Message(r.Text(), r.Number<int64_t>(), r.Enum<MessageType>(), r.Number<int64_t>(), r.Text(),
                   r.Number<int64_t>(), r.Text(), r.Number<int64_t>(), r.Text(), r.Text(), r.Text(),
                   r.Enum<MessageStatus>(), r.Text(), r.Number<int32_t>(), r.Enum<CallResult>(), r.Text(), r.Text(),
                   r.Text());
}

inline Blob RandomBlob(Random& r)
{
    return Blob(r.Number<int64_t>(), r.Below(3) == 0 ? -1 : r.Number<int64_t>(), r.Text(), r.Enum<BlobType>(),
                r.Enum<BlobStatus>(), r.Enum<BlobAction>(), r.Text(), r.Text(), r.Text(), r.Flag());
}

// ---- comparison ----------------------------------------------------------------------

// Collects the names of the fields that differ.
class Diff
{
public:
    template <class T>
    void Field(const char* name, const T& a, const T& b)
    {
        if (!(a == b))
            differences_ << name << ' ';
    }
    std::string Text() const { return differences_.str(); }
    bool Same() const { return differences_.str().empty(); }

private:
    std::ostringstream differences_;
};

// Compares field `x` of `a` and `b` into `diff`, named as written.
#define TQ_FIELD(x) diff.Field(#x, a.x, b.x)

// The sizes under `size_name`, then the items pairwise with the Compare for their type.
template <class T>
void CompareList(Diff& diff, const char* size_name, const std::vector<T>& a, const std::vector<T>& b)
{
    diff.Field(size_name, a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        Compare(diff, a[i], b[i]);
}

inline void Compare(Diff& diff, const Group& a, const Group& b)
{
    TQ_FIELD(id), TQ_FIELD(parent_id), TQ_FIELD(tag), TQ_FIELD(name), TQ_FIELD(owner_id), TQ_FIELD(password);
    TQ_FIELD(grants), TQ_FIELD(level), TQ_FIELD(deleted), TQ_FIELD(rolled);
}

inline void Compare(Diff& diff, const Member& a, const Member& b)
{
    TQ_FIELD(id), TQ_FIELD(state), TQ_FIELD(login), TQ_FIELD(name), TQ_FIELD(number), TQ_FIELD(icon);
    TQ_FIELD(avatar), TQ_FIELD(max_input_bitrate), TQ_FIELD(order), TQ_FIELD(has_camera), TQ_FIELD(has_microphone);
    TQ_FIELD(has_demonstration), TQ_FIELD(grants), TQ_FIELD(deleted);
    // A type of 0 is not written and reads back as the default, User.
    diff.Field("type", a.type == MemberType{} ? MemberType::User : a.type, b.type);
    CompareList(diff, "groups.size", a.groups, b.groups);
}

inline void Compare(Diff& diff, const Conference& a, const Conference& b)
{
    TQ_FIELD(id), TQ_FIELD(tag), TQ_FIELD(name), TQ_FIELD(descr), TQ_FIELD(founder), TQ_FIELD(founder_id);
    TQ_FIELD(type), TQ_FIELD(grants), TQ_FIELD(duration), TQ_FIELD(connect_members), TQ_FIELD(temp);
    TQ_FIELD(deleted), TQ_FIELD(rolled);
    CompareList(diff, "members.size", a.members, b.members);
}

inline void Compare(Diff& diff, const Message& a, const Message& b)
{
    TQ_FIELD(guid), TQ_FIELD(dt), TQ_FIELD(type), TQ_FIELD(author_id), TQ_FIELD(author_name), TQ_FIELD(sender_id);
    TQ_FIELD(sender_name), TQ_FIELD(subscriber_id), TQ_FIELD(subscriber_name), TQ_FIELD(conference_tag);
    TQ_FIELD(conference_name), TQ_FIELD(status), TQ_FIELD(text), TQ_FIELD(call_duration), TQ_FIELD(call_result);
    TQ_FIELD(preview), TQ_FIELD(data), TQ_FIELD(url);
}

inline void Compare(Diff& diff, const Blob& a, const Blob& b)
{
    TQ_FIELD(id), TQ_FIELD(guid), TQ_FIELD(type), TQ_FIELD(status), TQ_FIELD(action), TQ_FIELD(data), TQ_FIELD(name);
    TQ_FIELD(description), TQ_FIELD(deleted);
    // No owner (-1) is not written and reads back as the default 0.
    diff.Field("owner_id", a.owner_id == -1 ? int64_t{0} : a.owner_id, b.owner_id);
}

// ---- written texts -------------------------------------------------------------------

inline bool HasRawControlByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The text is strict JSON without raw control bytes: an object, and for a command one
// whose one member is the command's name. The object goes to `out` when asked.
inline void ExpectStrictJson(const std::string& text, std::string_view command = {},
                             nlohmann::json* out = nullptr)
{
    ASSERT_FALSE(HasRawControlByte(text)) << text;
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(text)) << text;
    ASSERT_TRUE(parsed.is_object()) << text;
    if (!command.empty())
    {
        ASSERT_EQ(parsed.size(), 1u) << text;
        ASSERT_TRUE(parsed.contains(command)) << text;
    }
    if (out != nullptr)
        *out = std::move(parsed);
}

// Writes `sent`, checks the text is strict JSON, an object whose one member is the
// command, reads it into a fresh command and hands both to `same`.
template <class Command, class Same>
void CommandRoundTrip(const Command& sent, Same&& same)
{
    const std::string text = sent.Serialize();
    nlohmann::json parsed;
    ExpectStrictJson(text, {}, &parsed);
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_EQ(parsed.size(), 1u) << text;
    Command received;
    ASSERT_TRUE(received.Parse(text)) << text;
    Diff diff;
    same(diff, sent, received);
    ASSERT_TRUE(diff.Same()) << diff.Text() << "\n" << text;
}

// ---- reading -------------------------------------------------------------------------

// Reads `text` into `command`; checks that a refused text logged exactly one line and
// that an accepted one logged `lines_on_success` (records skipped inside it).
template <class Command>
bool Read(std::string_view text, Command& command, size_t lines_on_success = 0)
{
    tqtest::LogCapture errors;
    const bool ok = command.Parse(text);
    EXPECT_EQ(errors.Count(), ok ? lines_on_success : 1u) << text;
    return ok;
}

template <class Command>
bool Reads(std::string_view text)
{
    Command command;
    return Read(text, command);
}

// Parses `text` with `kind.parse`; returns the result and the number of "Error" lines.
template <class Kind>
std::pair<bool, size_t> Attempt(const Kind& kind, std::string_view text)
{
    tqtest::LogCapture errors;
    bool ok = false;
    EXPECT_NO_THROW(ok = kind.parse(text)) << kind.name;
    return {ok, errors.Count()};
}

// ---- hostile texts -------------------------------------------------------------------

// A command under test by name: `parse` reads a text with a fresh command.
struct CommandKind
{
    std::string name;
    std::function<bool(std::string_view)> parse;
};

template <class Command>
CommandKind KindOf(std::string_view name)
{
    return {std::string(name), [](std::string_view text) { return Command().Parse(text); }};
}

// {"<command>":<payload>}
inline std::string CommandText(std::string_view command, std::string_view payload)
{
    std::string text = "{\"";
    text.append(command).append("\":").append(payload).append("}");
    return text;
}

// For each case, the kind named by its `command` and the case's `payload` wrapped as that
// command's text, handed to `check`.
template <class Kind, class Cases, class Check>
void ForEachPayload(const std::vector<Kind>& kinds, const Cases& cases, Check&& check)
{
    for (const auto& c : cases)
    {
        const auto kind =
            std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.name == c.command; });
        ASSERT_NE(kind, kinds.end()) << c.command;
        check(*kind, CommandText(kind->name, c.payload));
    }
}

inline std::string Repeat(size_t count, std::string_view unit)
{
    std::string text;
    text.reserve(count * unit.size());
    for (size_t i = 0; i < count; ++i)
        text.append(unit);
    return text;
}

// `depth` openings, then as many closings.
inline std::string Deep(size_t depth, std::string_view open, std::string_view close)
{
    return Repeat(depth, open) + Repeat(depth, close);
}

// ASCII letters in upper case, other bytes as they are.
inline std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// One to three random edits at random places: a byte overwritten, a few bytes erased, one
// of `inserts` put in, or a piece of the text itself copied in.
inline void Mutate(std::string& text, std::mt19937& random, std::span<const std::string_view> inserts)
{
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e)
    {
        const size_t at = random() % text.size();
        switch (random() % 4)
        {
        case 0:
            text[at] = static_cast<char>(random());
            break;
        case 1:
            text.erase(at, 1 + random() % 4);
            break;
        case 2:
            text.insert(at, inserts[random() % inserts.size()]);
            break;
        default:
            text.insert(at, text.substr(random() % text.size(), random() % 16));
            break;
        }
    }
}

} // namespace tqtest::proto
