// The loudspeaker's path for four remote streams, one 20 ms frame each: our Opus
// decoder stages into sound jitter buffers, then one mix of the four, beside four bare
// opus_decode calls on the same packets in the same run. The figure is the share of real
// time (time per 20 ms of sound / 20 ms); the summary prints ours as a multiple of the
// bare calls.

#include "media/AudioDecoder.h"
#include "media/AudioMixer.h"
#include "media/JB.h"

#include "app/Logger.h"
#include "app/TimeMeter.h"
#include "transport/OwnedRTPPacket.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr int kRate = 48000;
constexpr size_t kFrameSamples = 960;
constexpr size_t kInputs = 4;
constexpr size_t kPackets = 250; // 5 s per stream, cycled

// Four streams of Opus packets (30 kbit/s, stereo, 20 ms), each a different voice-like tone
// with some noise, encoded once up front.
const std::array<std::vector<std::vector<uint8_t>>, kInputs>& Streams()
{
    static const auto streams = [] {
        std::array<std::vector<std::vector<uint8_t>>, kInputs> out;
        uint32_t state = 1;
        for (size_t s = 0; s < kInputs; ++s)
        {
            int error = 0;
            OpusEncoder* enc = opus_encoder_create(kRate, 2, OPUS_APPLICATION_VOIP, &error);
            opus_encoder_ctl(enc, OPUS_SET_BITRATE(30000));
            opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
            opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
            std::vector<int16_t> pcm(kFrameSamples * 2);
            std::vector<uint8_t> packet(4000);
            for (size_t p = 0; p < kPackets; ++p)
            {
                for (size_t i = 0; i < kFrameSamples; ++i)
                {
                    const double t = double(p * kFrameSamples + i) / kRate;
                    state = state * 1664525u + 1013904223u;
                    const double noise = ((state >> 8) / double(1u << 24) - 0.5) * 600;
                    const double v = 3000 * std::sin(2 * M_PI * (120 + 40 * s) * t) +
                                     1500 * std::sin(2 * M_PI * (360 + 90 * s) * t) + noise;
                    pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(v);
                }
                const int n = opus_encode(enc, pcm.data(), kFrameSamples, packet.data(), 4000);
                out[s].emplace_back(packet.begin(), packet.begin() + n);
            }
            opus_encoder_destroy(enc);
        }
        return out;
    }();
    return streams;
}

Transport::RTPPacket Packet(const std::vector<uint8_t>& bytes, uint16_t seq, uint32_t ssrc)
{
    Transport::RTPPacket::RTPHeader h;
    h.payload_type_ = Transport::Opus;
    h.sequence_number_ = seq;
    h.timestamp_ = seq * 960u;
    h.ssrc_ = ssrc;
    return Transport::RTPPacket(h, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void SetRealTimeShare(benchmark::State& state)
{
    state.counters["rt_share"] = benchmark::Counter(0.020 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Ours_DecodeAndMix4(benchmark::State& state)
{
    const auto& streams = Streams();
    Common::TimeMeter meter;
    std::array<std::unique_ptr<JB::JB>, kInputs> buffers;
    std::array<Audio::Decoder, kInputs> decoders;
    Audio::AudioMixer mixer;
    mixer.Start(kRate, true);
    for (size_t s = 0; s < kInputs; ++s)
    {
        buffers[s] = std::make_unique<JB::JB>(meter);
        buffers[s]->Start(JB::Sound, "bench" + std::to_string(s));
        decoders[s].SetReceiver(buffers[s].get());
        decoders[s].Start(Audio::CodecType::Opus, kRate, true);
        JB::JB* jb = buffers[s].get();
        mixer.AddInput(static_cast<unsigned>(s + 1), 1, [jb](Transport::OwnedRTPPacket& f) { jb->GetFrame(f); }, 100);
    }
    Transport::OwnedRTPPacket out(3840);
    out.size_ = 3840;
    uint16_t seq = 1;
    size_t p = 0;
    for (auto _ : state)
    {
        for (size_t s = 0; s < kInputs; ++s)
            decoders[s].Send(Packet(streams[s][p], seq, static_cast<uint32_t>(s + 1)), nullptr);
        out.Clear();
        mixer.GetSound(out);
        benchmark::DoNotOptimize(out.buffer_.get());
        seq = static_cast<uint16_t>(seq == 65535 ? 1 : seq + 1);
        p = (p + 1) % kPackets;
    }
    if (mixer.DroppedFrames() != 0)
        state.SkipWithError("frames were dropped");
    SetRealTimeShare(state);
}

void BM_Bare_OpusDecode4(benchmark::State& state)
{
    const auto& streams = Streams();
    std::array<OpusDecoder*, kInputs> decoders{};
    for (auto& d : decoders)
    {
        int error = 0;
        d = opus_decoder_create(kRate, 2, &error);
    }
    std::vector<int16_t> pcm(3840 * 2);
    size_t p = 0;
    for (auto _ : state)
    {
        for (size_t s = 0; s < kInputs; ++s)
        {
            const auto& bytes = streams[s][p];
            const int n = opus_decode(decoders[s], bytes.data(), static_cast<opus_int32>(bytes.size()), pcm.data(), 3840, 0);
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(pcm.data());
        }
        p = (p + 1) % kPackets;
    }
    for (auto d : decoders)
        opus_decoder_destroy(d);
    SetRealTimeShare(state);
}

BENCHMARK(BM_Ours_DecodeAndMix4)->MinTime(0.5)->Repetitions(8)->ReportAggregatesOnly(false);
BENCHMARK(BM_Bare_OpusDecode4)->MinTime(0.5)->Repetitions(8)->ReportAggregatesOnly(false);

// Collects every repetition and prints, after the table, our CPU time per frame beside
// the bare calls' (the fastest and the median repetition of each), as a share of real
// time and as a multiple of the bare calls. Repetitions run interleaved in random order
// so that a busy machine weighs on both alike.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                times_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        auto ours = Find("BM_Ours");
        auto bare = Find("BM_Bare");
        if (ours.empty() || bare.empty())
            return;
        std::sort(ours.begin(), ours.end());
        std::sort(bare.begin(), bare.end());
        const double ours_min = ours.front(), bare_min = bare.front();
        const double ours_med = ours[ours.size() / 2], bare_med = bare[bare.size() / 2];
        std::printf("\n%s, CPU time: ours %.1f us (%.2f %% of real time), bare calls %.1f us (%.2f %%); "
                    "ours / bare: %.3f fastest, %.3f median of %zu\n",
                    "Per 20 ms of sound", ours_min / 1000, ours_min / 20e6 * 100, bare_min / 1000, bare_min / 20e6 * 100,
                    ours_min / bare_min, ours_med / bare_med, ours.size());
    }

private:
    std::vector<double> Find(const std::string& prefix) const
    {
        for (const auto& [name, times] : times_)
            if (name.rfind(prefix, 0) == 0)
                return times;
        return {};
    }
    std::map<std::string, std::vector<double>> times_;
};

} // namespace

int main(int argc, char** argv)
{
    Common::CreateLogger("", 6);
    // Interleave the repetitions of ours and the bare calls unless told otherwise.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
