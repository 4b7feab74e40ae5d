// delivery_messages with 1000 chat messages: our hand-written Serialize and our Parse
// (strict parse, frame checks and range-checked reading into records) beside the JSON
// library's own dump and parse of the very same text, in the same run.

#include "proto/CmdDeliveryMessages.h"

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

// Times writing and reading one batch of generated chat messages, through the Proto command and
// through nlohmann::json. The messages fill one command, whose serialized text feeds both parsers
// and the document that is dumped. Command and text are built once on first use and only read
// afterwards. The reporter in main pairs the results by benchmark name.
constexpr int kMessages = 1000;

std::vector<Proto::Message> MakeMessages()
{
    std::vector<Proto::Message> messages;
    messages.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i)
    {
        char guid[40];
        // The result has 36 characters plus the terminator, which fits the 40-byte buffer. The
        // mask holds the second group to four digits. For i = 1 the groups that vary are 0001 and
        // 000000001eef (7919 in hex).
        std::snprintf(guid, sizeof(guid), "6f1c0d2e-%04x-4a1b-9c3d-%012x", i & 0xffff, i * 7919);
        const bool conference = i % 3 == 0;
        // In the raw literals the backslashes stay in the text, so each message body is itself a
        // JSON object with escaped quotes and an escaped line break.
        const std::string text = R"({"type":"simple","message":"Message number )" + std::to_string(i) +
                                 R"(: see https://example.org/a/b?c=d \"quoted\" and a line\nbreak, Привет"})";
        // The moduli make values repeat at different intervals: 17 ids from 1000, 5 from 2000 and
        // 4 statuses. Every third message, starting with i = 0, carries the conference name and
        // title; the rest leave both empty.
        messages.emplace_back(guid, 1700000000 + i, Proto::MessageType::Text, 1000 + i % 17, "Anna Karenina",
                              1000 + i % 17, "Anna Karenina", 2000 + i % 5, "Boris Godunov",
                              conference ? "team-weekly" : "", conference ? "Weekly team call" : "",
                              static_cast<Proto::MessageStatus>(1 + i % 4), text, 0, Proto::CallResult::Undefined, "",
                              "", "");
    }
    return messages;
}

const Proto::DELIVERY_MESSAGES::Command& Command()
{
    static const Proto::DELIVERY_MESSAGES::Command command(MakeMessages());
    return command;
}

const std::string& Text()
{
    static const std::string text = Command().Serialize();
    return text;
}

void Ours_Serialize(benchmark::State& state)
{
    // Fetched before the loop, so generating the messages is not timed.
    const auto& command = Command();
    for (auto _ : state)
    {
        std::string text = command.Serialize();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

void Nlohmann_Dump(benchmark::State& state)
{
    const nlohmann::json document = nlohmann::json::parse(Text());
    for (auto _ : state)
    {
        std::string text = document.dump();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

void Ours_Parse(benchmark::State& state)
{
    const auto& text = Text();
    for (auto _ : state)
    {
        Proto::DELIVERY_MESSAGES::Command command;
        // A rejected text or a wrong message count marks the run as failed, so its time cannot
        // pass for a valid figure.
        if (!command.Parse(text) || command.messages.size() != kMessages)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(command.messages.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Nlohmann_Parse(benchmark::State& state)
{
    const auto& text = Text();
    for (auto _ : state)
    {
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(&document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(Ours_Serialize)->Unit(benchmark::kMicrosecond);
BENCHMARK(Nlohmann_Dump)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_Parse)->Unit(benchmark::kMicrosecond);
BENCHMARK(Nlohmann_Parse)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The second and third strings must match the function names registered above.
    tqbench::RatioReporter reporter(
        {{"Serialize / nlohmann dump ", "Ours_Serialize", "Nlohmann_Dump"},
         {"Parse / nlohmann parse    ", "Ours_Parse", "Nlohmann_Parse"}},
        [] { std::printf("text: %zu bytes, %d messages\n", Text().size(), kMessages); });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
