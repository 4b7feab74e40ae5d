/*
 * Runs captured and played 20 ms stereo frames through one shared webrtc module, so that the
 * played sound serves as reference for removing echo from the captured one. Each side checks a
 * frame, mixes it to mono and hands it to ProcessNear or ProcessFar, which feed the module two 10
 * ms blocks; only the near end sends a result on. The setters merely store atomics, which the
 * processing calls read for the next frame. Locks nest in one order, a side's mutex and then
 * engine_mutex_.
 */
#include "media/AEC.h"

#include "transport/RTPPacket.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>

namespace AEC
{

namespace
{

// 48000 / 50 = 960 samples; as 16-bit stereo that is 960 * 2 * 2 = 3840 bytes, which is
// kFrameBytes, so these constants must change together.
constexpr size_t kFrameSamples = 960; // per channel in 20 ms
constexpr size_t kBlockSamples = 480; // 10 ms, the module's block
constexpr int kMaxMicLevel = 100;

} // namespace

// The processing module with the state it is driven with. Everything here is used only
// under AEC::engine_mutex_.
struct AEC::Engine
{
    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::AudioFrame block;
    // What the module currently has switched on, to follow the flags without
    // re-enabling a component for every block.
    bool ec_on = false;
    bool ns_on = false;
    bool agc_on = false;

    void PrepareBlock(const int16_t* samples)
    {
        block.sample_rate_hz_ = kRate;
        block.num_channels_ = 1;
        block.samples_per_channel_ = kBlockSamples;
        std::memcpy(block.data_, samples, kBlockSamples * sizeof(int16_t));
    }

    // Calls Enable only where a wanted state differs from the remembered one; the flags start
    // false because a new module has these components off.
    void Follow(bool ec, bool ns, bool agc)
    {
        if (ec != ec_on)
        {
            apm->echo_cancellation()->Enable(ec);
            ec_on = ec;
        }
        if (ns != ns_on)
        {
            apm->noise_suppression()->Enable(ns);
            ns_on = ns;
        }
        if (agc != agc_on)
        {
            apm->gain_control()->Enable(agc);
            agc_on = agc;
        }
    }
};

AEC::AEC()
    : system_log_(spdlog::get("System"))
    , error_log_(spdlog::get("Error"))
    , microphone_receiver_(*this)
    , speaker_receiver_(*this)
{
}

AEC::~AEC()
{
    Stop();
}

Transport::ISocket* AEC::GetMicrophoneReceiver()
{
    return &microphone_receiver_;
}

Transport::ISocket* AEC::GetSpeakerReceiver()
{
    return &speaker_receiver_;
}

void AEC::SetReceiver(Transport::ISocket* receiver)
{
    microphone_receiver_.SetReceiver(receiver);
}

void AEC::EnableAEC(bool enable)
{
    aec_enabled_.store(enable);
}
bool AEC::AECEnabled()
{
    return aec_enabled_.load();
}
void AEC::EnableNS(bool enable)
{
    ns_enabled_.store(enable);
}
bool AEC::NSEnabled()
{
    return ns_enabled_.load();
}
void AEC::EnableAGC(bool enable)
{
    agc_enabled_.store(enable);
}
bool AEC::AGCEnabled()
{
    return agc_enabled_.load();
}
void AEC::SetMicLevel(int level)
{
    mic_level_.store(level);
}
void AEC::SetRenderLatency(short ms)
{
    render_latency_.store(ms);
}

bool AEC::AnyEngineEnabled() const
{
    return aec_enabled_.load() || ns_enabled_.load() || agc_enabled_.load();
}

void AEC::Start()
{
    if (started_.exchange(true))
        return;

    {
        // This lock is released before the sides start: Send takes a side's mutex first and
        // engine_mutex_ second, so the opposite nesting here could deadlock.
        std::lock_guard lock(engine_mutex_);
        // Built in a local and moved to engine_ only at the end, so a failed Create leaves engine_
        // null and the processing calls return early.
        auto engine = std::make_unique<Engine>();
        webrtc::Config config;
        // A filter long enough for a laptop's echo path, and delay estimation of its own,
        // since the delay reported by the sound server is only a hint.
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        engine->apm.reset(webrtc::AudioProcessing::Create(config));
        if (!engine->apm)
            error_log_->error("AEC :: AudioProcessing::Create() fail");
        else
        {
            webrtc::AudioProcessing& apm = *engine->apm;
            const auto mono = webrtc::AudioProcessing::kMono;
            if (int err = apm.Initialize(kRate, kRate, kRate, mono, mono, mono))
                error_log_->error("AEC :: AudioProcessing::Initialize() fail, errcode: {0}", err);

            webrtc::EchoCancellation& ec = *apm.echo_cancellation();
            // Each later call runs only while err is 0, so the log shows the first failure's code
            // and the remaining settings of this group are skipped.
            int err = ec.set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
            if (!err)
                err = ec.enable_drift_compensation(false);
            if (!err)
                err = ec.enable_metrics(true);
            if (!err)
                err = ec.enable_delay_logging(false);
            if (err)
                error_log_->error("AEC :: EchoCancellation setup fail, errcode: {0}", err);

            if (int ns_err = apm.noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh))
                error_log_->error("AEC :: NoiseSuppression setup fail, errcode: {0}", ns_err);

            webrtc::GainControl& agc = *apm.gain_control();
            err = agc.set_mode(webrtc::GainControl::kFixedDigital);
            if (!err)
                err = agc.set_analog_level_limits(0, kMaxMicLevel);
            if (!err)
                err = agc.set_target_level_dbfs(kAgcTargetLevelDbfs);
            if (!err)
                err = agc.set_compression_gain_db(kAgcCompressionGainDb);
            if (!err)
                err = agc.enable_limiter(true);
            if (err)
                error_log_->error("AEC :: GainControl setup fail, errcode: {0}", err);

            engine->Follow(aec_enabled_.load(), ns_enabled_.load(), agc_enabled_.load());
            engine_ = std::move(engine);
        }
    }

    speaker_receiver_.Start();
    microphone_receiver_.Start();
    system_log_->info("AEC started");
}

void AEC::Stop()
{
    if (!started_.exchange(false))
        return;
    // Each Stop waits on the side's mutex for a Send in progress, and later Sends return at once,
    // so no frame is inside the module when it is freed.
    microphone_receiver_.Stop();
    speaker_receiver_.Stop();
    {
        std::lock_guard lock(engine_mutex_);
        engine_.reset();
    }
    system_log_->info("AEC stopped");
}

// Processes in place: offsets 0 and 480 cover the 960 samples, and the buffer stays unchanged when
// there is no module.
void AEC::ProcessNear(int16_t* mono)
{
    std::lock_guard lock(engine_mutex_);
    if (!engine_)
        return;
    Engine& engine = *engine_;
    engine.Follow(aec_enabled_.load(), ns_enabled_.load(), agc_enabled_.load());
    // Keeps the level inside the 0..100 limits given to the gain control in Start: 130 becomes
    // 100, -5 becomes 0.
    const int level = std::clamp(mic_level_.load(), 0, kMaxMicLevel);
    for (size_t offset = 0; offset < kFrameSamples; offset += kBlockSamples)
    {
        engine.PrepareBlock(mono + offset);
        // Return codes are warnings about these hints at most; the block is processed anyway.
        engine.apm->set_stream_delay_ms(render_latency_.load());
        // Delay and level apply to a single ProcessStream call, so both are set again for the
        // second block.
        engine.apm->gain_control()->set_stream_analog_level(level);
        engine.apm->ProcessStream(&engine.block);
        std::memcpy(mono + offset, engine.block.data_, kBlockSamples * sizeof(int16_t));
    }
}

void AEC::ProcessFar(const int16_t* mono)
{
    std::lock_guard lock(engine_mutex_);
    if (!engine_)
        return;
    Engine& engine = *engine_;
    engine.Follow(aec_enabled_.load(), ns_enabled_.load(), agc_enabled_.load());
    for (size_t offset = 0; offset < kFrameSamples; offset += kBlockSamples)
    {
        engine.PrepareBlock(mono + offset);
        engine.apm->ProcessReverseStream(&engine.block);
    }
}

void AEC::LogDrop(Media::DropCounter& counter, const char* side, uint32_t length)
{
    uint64_t since_last = 0;
    // Count decides whether this drop earns a line and supplies the number to print, so a bad
    // frame need not be logged at once.
    if (counter.Count(&since_last))
        error_log_->error("AEC :: {}::Send, frame of {} bytes instead of {}, dropped: {}", side, length,
                          kFrameBytes, since_last);
}

// Near end

AEC::MicrophoneReceiver::MicrophoneReceiver(AEC& owner)
    : owner_(owner)
    , mono_(kFrameSamples)
{
    // The rates are equal on both sides, so these two only change the channel count: stereo to
    // mono, then mono back to stereo.
    downmix_.SetParams(kRate, kRate, true, false);
    upmix_.SetParams(kRate, kRate, false, true);
}

void AEC::MicrophoneReceiver::SetReceiver(Transport::ISocket* receiver)
{
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
}

void AEC::MicrophoneReceiver::Start()
{
    std::lock_guard lock(mutex_);
    started_ = true;
}

void AEC::MicrophoneReceiver::Stop()
{
    std::lock_guard lock(mutex_);
    started_ = false;
}

void AEC::MicrophoneReceiver::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    // Held through the receiver's Send as well: Stop and SetReceiver return only after a frame in
    // progress has left, and the receiver must not call either from its Send, since the mutex is
    // not recursive.
    std::lock_guard lock(mutex_);
    if (!started_)
        return;
    // Comes before the type and size checks, so with all three engines off any packet passes as it
    // came, a wrong size included, and without counting as a drop.
    if (!owner_.AnyEngineEnabled())
    {
        if (receiver_)
            receiver_->Send(packet, nullptr);
        return;
    }

    // Anything but RTP is dropped uncounted; the check also makes the cast below valid.
    if (packet.GetType() != Transport::RTP)
        return;
    const auto& in = static_cast<const Transport::RTPPacket&>(packet);
    if (!in.payload_ || in.payload_length_ != kFrameBytes)
    {
        owner_.LogDrop(owner_.near_dropped_, "MicrophoneReceiver", in.payload_length_);
        return;
    }

    Transport::RTPPacket mono;
    downmix_.Resample(in, mono);
    // ProcessNear rewrites its samples, so it gets a copy in mono_: 3840 stereo bytes become 960
    // samples, 1920 bytes.
    std::memcpy(mono_.data(), mono.payload_, kFrameSamples * sizeof(int16_t));

    owner_.ProcessNear(mono_.data());

    const Transport::RTPPacket processed(in.header_, reinterpret_cast<const uint8_t*>(mono_.data()),
                                         static_cast<uint32_t>(kFrameSamples * sizeof(int16_t)));
    Transport::RTPPacket stereo;
    upmix_.Resample(processed, stereo);
    if (receiver_)
        receiver_->Send(stereo, nullptr);
}

// Far end

AEC::SpeakerReceiver::SpeakerReceiver(AEC& owner)
    : owner_(owner)
    , mono_(kFrameSamples)
{
    // No upmix is set up here, since the far end sends nothing on.
    downmix_.SetParams(kRate, kRate, true, false);
}

void AEC::SpeakerReceiver::Start()
{
    std::lock_guard lock(mutex_);
    started_ = true;
}

void AEC::SpeakerReceiver::Stop()
{
    std::lock_guard lock(mutex_);
    started_ = false;
}

void AEC::SpeakerReceiver::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    std::lock_guard lock(mutex_);
    // The far signal matters only for echo cancellation, so with that off frames are skipped
    // uncounted even while noise suppression or gain control runs.
    if (!started_ || !owner_.aec_enabled_.load() || packet.GetType() != Transport::RTP)
        return;
    const auto& in = static_cast<const Transport::RTPPacket&>(packet);
    if (!in.payload_ || in.payload_length_ != kFrameBytes)
    {
        owner_.LogDrop(owner_.far_dropped_, "SpeakerReceiver", in.payload_length_);
        return;
    }

    Transport::RTPPacket mono;
    downmix_.Resample(in, mono);
    std::memcpy(mono_.data(), mono.payload_, kFrameSamples * sizeof(int16_t));
    owner_.ProcessFar(mono_.data());
}

} // namespace AEC
