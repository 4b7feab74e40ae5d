// The two largest directory texts a server sends: a contact_list of 10 000 contacts and
// a conferences_list of 1000 conferences with 50 members each. Our Parse (strict parse,
// frame checks and range-checked reading into records) beside the JSON library's bare
// parse of the very same text, in the same run; our Serialize beside its dump.

#include "proto/CmdConferencesList.h"
#include "proto/CmdContactList.h"

#include "bench/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

// Generates two synthetic directories and times reading and writing them through the Proto
// commands and through nlohmann::json. Data flows one way: the member builders fill a command, the
// command is serialized to a text, and the benchmarks parse that text or write the command out
// again. Commands and texts are function-local statics, built on first use and then shared
// read-only, so both sides work on identical input. main gives the reporter the names of the
// benchmarks to set against each other.
constexpr int kContacts = 10000;
constexpr int kConferences = 1000;
constexpr int kMembersPerConference = 50;

// Cyrillic, an accented letter and embedded quotes put multi-byte characters and escapes into the
// texts, beside plain ASCII. The % 7 indexing below relies on there being exactly seven entries.
const char* const kNames[] = {"Anna Karenina", "Boris Godunov", "Виктор Цой", "Dana \"D\" Scully",
                              "Émile Zola", "Fyodor Dostoevsky", "Gulnara Ахметова"};

// Derives the whole record from i, so repeated runs get the same data. For i = 41: id 1041, name
// entry 41 % 7 = 6 followed by " 41", state 1 + 41 % 3 = 3, group 101 "Department 1", and no
// camera because 41 is odd.
Proto::Member Contact(int i)
{
    const std::string name = std::string(kNames[i % 7]) + " " + std::to_string(i);
    std::vector<Proto::Group> groups;
    groups.emplace_back(100 + i % 40, 1, "", "Department " + std::to_string(i % 40), -1, "", 0, 1, false);
    Proto::Member member(1000 + i, static_cast<Proto::MemberState>(1 + i % 3), "user" + std::to_string(i), name,
                         "+7 700 " + std::to_string(1000000 + i), groups);
    member.avatar = "/avatars/" + std::to_string(1000 + i) + ".png";
    member.has_camera = i % 2 == 0;
    member.has_microphone = true;
    return member;
}

// Draws ids from the range the contact list uses, 1000 to 10999. Ids within one conference are
// distinct because 49 * 101 = 4949 stays below the modulus of 10000. Conference 300 with i = 2
// gives (11100 + 202) % 10000 = 1302, so id 2302.
Proto::Member ConferenceMember(int conference, int i)
{
    Proto::Member member(1000 + (conference * 37 + i * 101) % kContacts,
                         std::string(kNames[i % 7]) + " " + std::to_string(i));
    member.state = static_cast<Proto::MemberState>(1 + i % 3);
    // The first member of a conference gets both roles as combined bits; the other 49 get no
    // grants.
    member.grants = i == 0 ? Proto::MemberRole::Moderator | Proto::MemberRole::Speaker : 0;
    member.order = static_cast<uint32_t>(i);
    return member;
}

const Proto::CONTACT_LIST::Command& Contacts()
{
    // The lambda runs once, on the first call, and later calls return the same object. Callers
    // take the reference before their timed loop, so building the contacts does not count.
    static const Proto::CONTACT_LIST::Command command = [] {
        std::vector<Proto::Member> members;
        members.reserve(kContacts);
        for (int i = 0; i < kContacts; ++i)
            members.push_back(Contact(i));
        return Proto::CONTACT_LIST::Command(Proto::CONTACT_LIST::SortType::ByName, true, members);
    }();
    return command;
}

const Proto::CONFERENCES_LIST::Command& Conferences()
{
    static const Proto::CONFERENCES_LIST::Command command = [] {
        std::vector<Proto::Conference> conferences;
        conferences.reserve(kConferences);
        for (int c = 0; c < kConferences; ++c)
        {
            std::vector<Proto::Member> members;
            members.reserve(kMembersPerConference);
            for (int i = 0; i < kMembersPerConference; ++i)
                members.push_back(ConferenceMember(c, i));
            // Text fields, ids and one flag vary with c, while the type and the numbers after it
            // stay the same. With 50 members in each conference, the whole command holds 50000
            // member records.
            conferences.emplace_back(5000 + c, "conf-" + std::to_string(c), "Weekly meeting " + std::to_string(c),
                                     "Agenda: https://example.org/c/" + std::to_string(c), kNames[c % 7], 1000 + c,
                                     Proto::ConferenceType::Symmetric, 0x811, 3600, members, c % 2 == 0, false,
                                     false, true);
        }
        return Proto::CONFERENCES_LIST::Command(conferences);
    }();
    return command;
}

const std::string& ContactsText()
{
    // Serialized once and kept, so the parse benchmarks of both libraries read the same bytes and
    // the byte counts need no further serializing.
    static const std::string text = Contacts().Serialize();
    return text;
}

const std::string& ConferencesText()
{
    static const std::string text = Conferences().Serialize();
    return text;
}

void ContactList_Ours_Parse(benchmark::State& state)
{
    const auto& text = ContactsText();
    for (auto _ : state)
    {
        // A new command for each iteration keeps records from an earlier parse from being reused;
        // its destruction falls inside the timed loop, as the JSON document's does.
        Proto::CONTACT_LIST::Command command;
        // Checking the count as well as the result reports an error when a text is accepted but
        // read incompletely, instead of passing off a short run as a fast one.
        if (!command.Parse(text) || command.members.size() != kContacts)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(command.members.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ContactList_Nlohmann_Parse(benchmark::State& state)
{
    const auto& text = ContactsText();
    for (auto _ : state)
    {
        // Needs no result check: on malformed text this call throws.
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ContactList_Ours_Serialize(benchmark::State& state)
{
    const auto& command = Contacts();
    for (auto _ : state)
    {
        std::string text = command.Serialize();
        benchmark::DoNotOptimize(text.data());
    }
    // The loop has ended by now, so a first call of ContactsText() here adds nothing to the
    // measured time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ContactsText().size()));
}

void ContactList_Nlohmann_Dump(benchmark::State& state)
{
    // Parsed ahead of the loop, so that only dump() is timed.
    const nlohmann::json document = nlohmann::json::parse(ContactsText());
    for (auto _ : state)
    {
        std::string text = document.dump();
        benchmark::DoNotOptimize(text.data());
    }
    // Counts the size of our text, not of dump()'s output, so the rates of both writers rest on
    // the same number of bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ContactsText().size()));
}

void ConferencesList_Ours_Parse(benchmark::State& state)
{
    const auto& text = ConferencesText();
    for (auto _ : state)
    {
        Proto::CONFERENCES_LIST::Command command;
        // The order matters: back() is reached only once the list is known to hold 1000
        // conferences, so it is not called on an empty one. Members are counted in the last
        // conference alone.
        if (!command.Parse(text) || command.conferences.size() != kConferences ||
            command.conferences.back().members.size() != kMembersPerConference)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(command.conferences.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ConferencesList_Nlohmann_Parse(benchmark::State& state)
{
    const auto& text = ConferencesText();
    for (auto _ : state)
    {
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void ConferencesList_Ours_Serialize(benchmark::State& state)
{
    const auto& command = Conferences();
    for (auto _ : state)
    {
        std::string text = command.Serialize();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ConferencesText().size()));
}

void ConferencesList_Nlohmann_Dump(benchmark::State& state)
{
    const nlohmann::json document = nlohmann::json::parse(ConferencesText());
    for (auto _ : state)
    {
        std::string text = document.dump();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ConferencesText().size()));
}

// The macro registers each benchmark under its function's name, and main repeats these names as
// strings. Rename a function in both places.
BENCHMARK(ContactList_Ours_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(ContactList_Nlohmann_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(ContactList_Ours_Serialize)->Unit(benchmark::kMillisecond);
BENCHMARK(ContactList_Nlohmann_Dump)->Unit(benchmark::kMillisecond);
BENCHMARK(ConferencesList_Ours_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(ConferencesList_Nlohmann_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(ConferencesList_Ours_Serialize)->Unit(benchmark::kMillisecond);
BENCHMARK(ConferencesList_Nlohmann_Dump)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Each entry holds a label, our benchmark and the one it is measured against, in that order;
    // the labels are padded to equal width so the figures line up.
    tqbench::RatioReporter reporter(
        {{"contact_list     Parse / nlohmann parse     ", "ContactList_Ours_Parse", "ContactList_Nlohmann_Parse"},
         {"contact_list     Serialize / nlohmann dump  ", "ContactList_Ours_Serialize", "ContactList_Nlohmann_Dump"},
         {"conferences_list Parse / nlohmann parse     ", "ConferencesList_Ours_Parse",
          "ConferencesList_Nlohmann_Parse"},
         {"conferences_list Serialize / nlohmann dump  ", "ConferencesList_Ours_Serialize",
          "ConferencesList_Nlohmann_Dump"}},
        [] {
            std::printf("contact_list: %zu bytes, %d members\n", ContactsText().size(), kContacts);
            std::printf("conferences_list: %zu bytes, %d conferences of %d members\n", ConferencesText().size(),
                        kConferences, kMembersPerConference);
        });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
