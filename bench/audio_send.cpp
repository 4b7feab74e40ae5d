// The microphone's path for one 20 ms frame: echo cancellation (near end, with the
// loudspeaker's frame fed to the far end) and Opus encoding through our stages, beside
// the bare library calls on the same frames in the same run: two ProcessReverseStream
// and two ProcessStream calls of 10 ms on a module configured alike, and one
// opus_encode. Each path runs alone once for the table (rt_share: time per frame / 20 ms),
// then both run in turns frame by frame; the summary gives the paired CPU times and ours
// as a multiple of the bare calls.

#include "media/AEC.h"
#include "media/AudioEncoder.h"

#include "bench/PairedRun.h"
#include "bench/TurnsReporter.h"

#include "transport/RTPPacket.h"

#include <benchmark/benchmark.h>
#include <opus.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr int kRate = 48000;
constexpr size_t kFrameSamples = 960;
constexpr size_t kFrames = 250; // 5 s, cycled

// Far end: noise. Near end: its echo 60 ms later at -6 dB plus a voice-like tone, stereo.
struct Signals
{
    std::vector<std::vector<int16_t>> far;
    std::vector<std::vector<int16_t>> near;
};

const Signals& Input()
{
    static const Signals signals = [] {
        Signals s;
        const size_t n = kFrames * kFrameSamples;
        std::vector<double> far(n);
        uint32_t state = 99;
        for (auto& v : far)
        {
            state = state * 1664525u + 1013904223u;
            v = ((state >> 8) / double(1u << 24) - 0.5) * 8000;
        }
        const size_t delay = kRate * 60 / 1000;
        for (size_t f = 0; f < kFrames; ++f)
        {
            std::vector<int16_t> fa(kFrameSamples * 2);
            std::vector<int16_t> ne(kFrameSamples * 2);
            for (size_t i = 0; i < kFrameSamples; ++i)
            {
                const size_t k = f * kFrameSamples + i;
                const double echo = k >= delay ? far[k - delay] / 2 : 0;
                const double voice = 600 * std::sin(2 * M_PI * 150 * k / kRate) + 300 * std::sin(2 * M_PI * 450 * k / kRate);
                fa[2 * i] = fa[2 * i + 1] = static_cast<int16_t>(far[k]);
                ne[2 * i] = ne[2 * i + 1] = static_cast<int16_t>(echo + voice);
            }
            s.far.push_back(std::move(fa));
            s.near.push_back(std::move(ne));
        }
        return s;
    }();
    return signals;
}

class NullSink : public Transport::ISocket
{
public:
    void Send(const Transport::IPacket& packet, const Transport::Address*) override
    {
        benchmark::DoNotOptimize(&packet);
        ++packets;
    }
    size_t packets = 0;
};

Transport::RTPPacket Frame(const std::vector<int16_t>& samples, uint16_t seq)
{
    Transport::RTPPacket::RTPHeader h;
    h.payload_type_ = Transport::PCM;
    h.sequence_number_ = seq;
    return Transport::RTPPacket(h, reinterpret_cast<const uint8_t*>(samples.data()),
                                static_cast<uint32_t>(samples.size() * 2));
}

// Our stages: far end and near end of the echo front end, then the Opus encoder facade.
struct Ours
{
    Ours()
    {
        encoder.SetReceiver(&network);
        encoder.Start(Audio::CodecType::Opus, kRate, true);
        aec.SetReceiver(&encoder);
        aec.Start();
    }
    void Step(size_t f)
    {
        const Signals& in = Input();
        aec.GetSpeakerReceiver()->Send(Frame(in.far[f], seq), nullptr);
        aec.GetMicrophoneReceiver()->Send(Frame(in.near[f], seq), nullptr);
        ++seq;
    }
    NullSink network;
    Audio::Encoder encoder;
    AEC::AEC aec;
    uint16_t seq = 0;
};

// The bare calls on a module configured alike: the left channel as the mono 10 ms blocks
// the module works on, its output duplicated into both channels for Opus.
struct Bare
{
    Bare()
    {
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        apm.reset(webrtc::AudioProcessing::Create(config));
        const auto mono = webrtc::AudioProcessing::kMono;
        apm->Initialize(kRate, kRate, kRate, mono, mono, mono);
        apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
        apm->echo_cancellation()->enable_metrics(true);
        apm->echo_cancellation()->Enable(true);
        apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
        apm->noise_suppression()->Enable(true);
        apm->gain_control()->set_mode(webrtc::GainControl::kFixedDigital);
        apm->gain_control()->set_analog_level_limits(0, 100);
        apm->gain_control()->set_target_level_dbfs(3);
        apm->gain_control()->set_compression_gain_db(9);
        apm->gain_control()->enable_limiter(true);
        apm->gain_control()->Enable(true);

        int error = 0;
        enc = opus_encoder_create(kRate, 2, OPUS_APPLICATION_VOIP, &error);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(30000));
        opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
        opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(0));
        opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
    }
    ~Bare() { opus_encoder_destroy(enc); }
    void Step(size_t f)
    {
        const Signals& in = Input();
        constexpr size_t half_frame = kFrameSamples / 2;
        for (size_t half = 0; half < 2; ++half)
        {
            block.sample_rate_hz_ = kRate;
            block.num_channels_ = 1;
            block.samples_per_channel_ = half_frame;
            for (size_t i = 0; i < half_frame; ++i)
                block.data_[i] = in.far[f][2 * (half * half_frame + i)];
            apm->ProcessReverseStream(&block);
        }
        for (size_t half = 0; half < 2; ++half)
        {
            for (size_t i = 0; i < half_frame; ++i)
                block.data_[i] = in.near[f][2 * (half * half_frame + i)];
            apm->set_stream_delay_ms(100);
            apm->gain_control()->set_stream_analog_level(100);
            apm->ProcessStream(&block);
            for (size_t i = 0; i < half_frame; ++i)
                stereo[2 * (half * half_frame + i)] = stereo[2 * (half * half_frame + i) + 1] = block.data_[i];
        }
        const int bytes = opus_encode(enc, stereo.data(), kFrameSamples, packet.data(), 4000);
        benchmark::DoNotOptimize(bytes);
    }
    std::unique_ptr<webrtc::AudioProcessing> apm;
    OpusEncoder* enc = nullptr;
    webrtc::AudioFrame block;
    std::vector<uint8_t> packet = std::vector<uint8_t>(4000);
    std::vector<int16_t> stereo = std::vector<int16_t>(kFrameSamples * 2);
};

template <class Path>
void RunAlone(benchmark::State& state)
{
    Path path;
    tqbench::RunAlone(state, [&](size_t i) { path.Step(i % kFrames); });
    tqbench::SetRealTimeShare(state);
}

// Both paths frame by frame in turns, each timed on the thread's CPU clock.
void BM_Paired(benchmark::State& state)
{
    Ours ours;
    Bare bare;
    tqbench::RunInTurns(
        state, tqbench::ThreadSeconds, [&](size_t i) { ours.Step(i % kFrames); },
        [&](size_t i) { bare.Step(i % kFrames); });
    if (ours.network.packets != static_cast<size_t>(state.iterations()))
        state.SkipWithError("frames were lost on the way");
}

void BM_Ours_AecAndOpusEncode(benchmark::State& state)
{
    RunAlone<Ours>(state);
}
void BM_Bare_ProcessStreamAndOpusEncode(benchmark::State& state)
{
    RunAlone<Bare>(state);
}

BENCHMARK(BM_Ours_AecAndOpusEncode)->MinTime(1.0);
BENCHMARK(BM_Bare_ProcessStreamAndOpusEncode)->MinTime(1.0);
BENCHMARK(BM_Paired)->MinTime(0.5)->Repetitions(10)->ReportAggregatesOnly(false);

} // namespace

int main(int argc, char** argv)
{
    auto reporter = tqbench::TurnsReporter::RealTime(
        "Echo cancellation + Opus encode vs bare ProcessStream + opus_encode",
        "of CPU per 20 ms frame", 20000);
    return tqbench::RunBenchmarks(argc, argv, reporter);
}
