// The microphone's path for one 20 ms frame: echo cancellation (near end, with the
// loudspeaker's frame fed to the far end) and Opus encoding through our stages, beside
// the bare library calls on the same frames in the same run: two ProcessReverseStream
// and two ProcessStream calls of 10 ms on a module configured alike, and one
// opus_encode. The figure is the share of real time (time per frame / 20 ms); the
// summary prints ours as a multiple of the bare calls.

#include "media/AEC.h"
#include "media/AudioEncoder.h"

#include "app/Logger.h"
#include "transport/RTPPacket.h"

#include <benchmark/benchmark.h>
#include <opus.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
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

void SetRealTimeShare(benchmark::State& state)
{
    // Seconds of sound handled per second of work, inverted: the share of real time.
    state.counters["rt_share"] = benchmark::Counter(0.020 * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Ours_AecAndOpusEncode(benchmark::State& state)
{
    const Signals& in = Input();
    NullSink network;
    Audio::Encoder encoder;
    encoder.SetReceiver(&network);
    encoder.Start(Audio::CodecType::Opus, kRate, true);
    AEC::AEC aec;
    aec.SetReceiver(&encoder);
    aec.Start();
    uint16_t seq = 0;
    size_t f = 0;
    for (auto _ : state)
    {
        aec.GetSpeakerReceiver()->Send(Frame(in.far[f], seq), nullptr);
        aec.GetMicrophoneReceiver()->Send(Frame(in.near[f], seq), nullptr);
        ++seq;
        f = (f + 1) % kFrames;
    }
    if (network.packets != static_cast<size_t>(state.iterations()))
        state.SkipWithError("frames were lost on the way");
    SetRealTimeShare(state);
}

void BM_Bare_ProcessStreamAndOpusEncode(benchmark::State& state)
{
    const Signals& in = Input();
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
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
    OpusEncoder* enc = opus_encoder_create(kRate, 2, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(30000));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(OPUS_BANDWIDTH_FULLBAND));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(0));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
    std::vector<uint8_t> packet(4000);
    std::vector<int16_t> stereo(kFrameSamples * 2);

    webrtc::AudioFrame block;
    size_t f = 0;
    for (auto _ : state)
    {
        // The module works on mono 10 ms blocks; hand it the left channel as is.
        for (size_t half = 0; half < 2; ++half)
        {
            block.sample_rate_hz_ = kRate;
            block.num_channels_ = 1;
            block.samples_per_channel_ = kFrameSamples / 2;
            for (size_t i = 0; i < kFrameSamples / 2; ++i)
                block.data_[i] = in.far[f][2 * (half * kFrameSamples / 2 + i)];
            apm->ProcessReverseStream(&block);
        }
        for (size_t half = 0; half < 2; ++half)
        {
            for (size_t i = 0; i < kFrameSamples / 2; ++i)
                block.data_[i] = in.near[f][2 * (half * kFrameSamples / 2 + i)];
            apm->set_stream_delay_ms(100);
            apm->gain_control()->set_stream_analog_level(100);
            apm->ProcessStream(&block);
            for (size_t i = 0; i < kFrameSamples / 2; ++i)
                stereo[2 * (half * kFrameSamples / 2 + i)] = stereo[2 * (half * kFrameSamples / 2 + i) + 1] =
                    block.data_[i];
        }
        const int bytes = opus_encode(enc, stereo.data(), kFrameSamples, packet.data(), 4000);
        benchmark::DoNotOptimize(bytes);
        f = (f + 1) % kFrames;
    }
    opus_encoder_destroy(enc);
    SetRealTimeShare(state);
}

BENCHMARK(BM_Ours_AecAndOpusEncode)->MinTime(0.5)->Repetitions(8)->ReportAggregatesOnly(false);
BENCHMARK(BM_Bare_ProcessStreamAndOpusEncode)->MinTime(0.5)->Repetitions(8)->ReportAggregatesOnly(false);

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
                    "Per 20 ms frame", ours_min / 1000, ours_min / 20e6 * 100, bare_min / 1000, bare_min / 20e6 * 100,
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
