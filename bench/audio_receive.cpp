// The loudspeaker's path for four remote streams, one 20 ms frame each: our Opus
// decoder stages into sound jitter buffers, then one mix of the four, beside four bare
// opus_decode calls on the same packets in the same run. The figure is the share of real
// time (time per 20 ms of sound / 20 ms); the summary prints ours as a multiple of the
// bare calls. Each path runs alone once for the table, then both in turns; the summary
// gives the paired CPU times.

#include "media/AudioDecoder.h"
#include "media/AudioMixer.h"
#include "media/JB.h"

#include "bench/PairedRun.h"
#include "bench/TurnsReporter.h"

#include "app/TimeMeter.h"
#include "transport/OwnedRTPPacket.h"

#include <benchmark/benchmark.h>
#include <opus.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdio>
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

// Our stages: per stream the decoder facade into a sound jitter buffer, then one mix.
struct Ours
{
    Ours()
    {
        mixer.Start(kRate, true);
        for (size_t s = 0; s < kInputs; ++s)
        {
            buffers[s] = std::make_unique<JB::JB>(meter);
            buffers[s]->Start(JB::Sound, "bench" + std::to_string(s));
            decoders[s].SetReceiver(buffers[s].get());
            decoders[s].Start(Audio::CodecType::Opus, kRate, true);
            JB::JB* jb = buffers[s].get();
            mixer.AddInput(static_cast<unsigned>(s + 1), 1, [jb](Transport::OwnedRTPPacket& f) { jb->GetFrame(f); },
                           100);
        }
        out.size_ = 3840;
    }
    void Step(size_t p)
    {
        const auto& streams = Streams();
        for (size_t s = 0; s < kInputs; ++s)
            decoders[s].Send(Packet(streams[s][p], seq, static_cast<uint32_t>(s + 1)), nullptr);
        out.Clear();
        mixer.GetSound(out);
        benchmark::DoNotOptimize(out.buffer_.get());
        seq = static_cast<uint16_t>(seq == 65535 ? 1 : seq + 1);
    }
    Common::TimeMeter meter;
    std::array<std::unique_ptr<JB::JB>, kInputs> buffers;
    std::array<Audio::Decoder, kInputs> decoders;
    Audio::AudioMixer mixer;
    Transport::OwnedRTPPacket out{3840};
    uint16_t seq = 1;
};

// The bare calls: one opus_decode per stream.
struct Bare
{
    Bare()
    {
        for (auto& d : decoders)
        {
            int error = 0;
            d = opus_decoder_create(kRate, 2, &error);
        }
    }
    ~Bare()
    {
        for (auto d : decoders)
            opus_decoder_destroy(d);
    }
    void Step(size_t p)
    {
        const auto& streams = Streams();
        for (size_t s = 0; s < kInputs; ++s)
        {
            const auto& bytes = streams[s][p];
            const int n =
                opus_decode(decoders[s], bytes.data(), static_cast<opus_int32>(bytes.size()), pcm.data(), 3840, 0);
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(pcm.data());
        }
    }
    std::array<OpusDecoder*, kInputs> decoders{};
    std::vector<int16_t> pcm = std::vector<int16_t>(3840 * 2);
};

template <class Path>
void RunAlone(benchmark::State& state)
{
    Path path;
    tqbench::RunAlone(state, [&](size_t i) { path.Step(i % kPackets); });
    tqbench::SetRealTimeShare(state);
}

// Both paths 20 ms at a time in turns, each timed on the thread's CPU clock.
void BM_Paired(benchmark::State& state)
{
    Ours ours;
    Bare bare;
    tqbench::RunInTurns(
        state, tqbench::ThreadSeconds, [&](size_t i) { ours.Step(i % kPackets); },
        [&](size_t i) { bare.Step(i % kPackets); });
    if (ours.mixer.DroppedFrames() != 0)
        state.SkipWithError("frames were dropped");
}

void BM_Ours_DecodeAndMix4(benchmark::State& state)
{
    RunAlone<Ours>(state);
}
void BM_Bare_OpusDecode4(benchmark::State& state)
{
    RunAlone<Bare>(state);
}

BENCHMARK(BM_Ours_DecodeAndMix4)->MinTime(1.0);
BENCHMARK(BM_Bare_OpusDecode4)->MinTime(1.0);
BENCHMARK(BM_Paired)->MinTime(0.5)->Repetitions(10)->ReportAggregatesOnly(false);

} // namespace

int main(int argc, char** argv)
{
    auto reporter = tqbench::TurnsReporter::RealTime(
        "Opus decode + mix of 4 streams vs 4 bare opus_decode",
        "of CPU per 20 ms frame", 20000);
    return tqbench::RunBenchmarks(argc, argv, reporter);
}
