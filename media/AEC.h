#pragma once

// The microphone's clean-up stage: echo cancellation against what the loudspeaker plays,
// noise suppression and automatic gain control, run by the webrtc audio-processing
// module at 48 kHz in 10 ms blocks on the mono mix of each 20 ms stereo frame.
//
//   microphone --> MicrophoneReceiver --(downmix, 2 x 10 ms ProcessStream, upmix)--> receiver
//   loudspeaker --> SpeakerReceiver --(downmix, 2 x 10 ms ProcessReverseStream)    (echo reference)

#include "media/DropCounter.h"
#include "media/Resampler.h"
#include "transport/ISocket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace spdlog
{
class logger;
}

namespace AEC
{

class IAEC
{
public:
    virtual Transport::ISocket* GetMicrophoneReceiver() = 0;
    virtual Transport::ISocket* GetSpeakerReceiver() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void EnableAEC(bool enable) = 0;
    virtual bool AECEnabled() = 0;
    virtual void EnableNS(bool enable) = 0;
    virtual bool NSEnabled() = 0;
    virtual void EnableAGC(bool enable) = 0;
    virtual bool AGCEnabled() = 0;
    virtual void SetMicLevel(int level) = 0;
    virtual void SetRenderLatency(short ms) = 0;
    virtual ~IAEC() = default;
};

// Threads: Start, Stop, SetReceiver and the setters from the UI thread; the microphone
// receiver on the capture thread; the speaker receiver on the playback thread. Each side
// has its own mutex (never held together with the other side's); the processing module
// is used only under the engine mutex, taken inside either side's, so the two threads
// never work on it at the same instant and it is never used after Stop freed it.
class AEC : public IAEC
{
public:
    // 20 ms of 48 kHz stereo 16-bit PCM: the only frame size either side processes.
    static constexpr uint32_t kFrameBytes = 3840;
    static constexpr int kRate = 48000;
    // Gain control: target peak 3 dB below full scale, up to 9 dB of gain, limiter on.
    static constexpr int kAgcTargetLevelDbfs = 3;
    static constexpr int kAgcCompressionGainDb = 9;

    AEC();
    ~AEC() override;
    AEC(const AEC&) = delete;
    AEC& operator=(const AEC&) = delete;

    Transport::ISocket* GetMicrophoneReceiver() override;
    Transport::ISocket* GetSpeakerReceiver() override;
    // The stage that receives processed microphone frames.
    void SetReceiver(Transport::ISocket* receiver);

    // Creates the processing module, then starts the far-end and the near-end side.
    // A step that fails is logged and the start goes on; without a module the near end
    // passes frames on unprocessed (as dual mono) and the far end ignores them.
    void Start() override;
    // Stops the near end, then the far end, then frees the module.
    void Stop() override;
    bool IsStarted() const { return started_.load(); }

    // Read by the sides with every frame: a change takes effect with the next frame.
    void EnableAEC(bool enable) override;
    bool AECEnabled() override;
    void EnableNS(bool enable) override;
    bool NSEnabled() override;
    void EnableAGC(bool enable) override;
    bool AGCEnabled() override;
    // Microphone level (0..100) handed to the gain control with every 10 ms block.
    void SetMicLevel(int level) override;
    // The loudspeaker's latency, handed to the echo canceller as the delay of each block.
    void SetRenderLatency(short ms) override;

    // Frames of a wrong size dropped at the near end / ignored at the far end.
    uint64_t DroppedFrames() const { return near_dropped_.Total() + far_dropped_.Total(); }

private:
    struct Engine; // webrtc::AudioProcessing and its 10 ms block

    // Threads: the capture thread; Start/Stop/SetReceiver from the UI thread.
    class MicrophoneReceiver : public Transport::ISocket
    {
    public:
        explicit MicrophoneReceiver(AEC& owner);
        void Send(const Transport::IPacket& packet, const Transport::Address* address) override;
        void Start();
        void Stop();
        void SetReceiver(Transport::ISocket* receiver);

    private:
        AEC& owner_;
        std::mutex mutex_;
        // guarded by mutex_
        bool started_ = false;
        Transport::ISocket* receiver_ = nullptr;
        Audio::Resampler downmix_;
        Audio::Resampler upmix_;
        std::vector<int16_t> mono_;
    };

    // Threads: the playback thread; Start/Stop from the UI thread.
    class SpeakerReceiver : public Transport::ISocket
    {
    public:
        explicit SpeakerReceiver(AEC& owner);
        void Send(const Transport::IPacket& packet, const Transport::Address* address) override;
        void Start();
        void Stop();

    private:
        AEC& owner_;
        std::mutex mutex_;
        // guarded by mutex_
        bool started_ = false;
        Audio::Resampler downmix_;
        std::vector<int16_t> mono_;
    };

    bool AnyEngineEnabled() const;
    // Runs the near-end (capture) or far-end (render) 10 ms blocks of `mono` (960 samples)
    // through the module under the engine mutex; skipped without a module.
    void ProcessNear(int16_t* mono);
    void ProcessFar(const int16_t* mono);
    void LogDrop(Media::DropCounter& counter, const char* side, uint32_t length);

    std::shared_ptr<spdlog::logger> system_log_;
    std::shared_ptr<spdlog::logger> error_log_;

    std::atomic<bool> started_{false};
    std::atomic<bool> aec_enabled_{true};
    std::atomic<bool> ns_enabled_{true};
    std::atomic<bool> agc_enabled_{true};
    std::atomic<int> mic_level_{100};
    std::atomic<short> render_latency_{100};
    Media::DropCounter near_dropped_;
    Media::DropCounter far_dropped_;

    std::mutex engine_mutex_;
    std::unique_ptr<Engine> engine_; // guarded by engine_mutex_

    MicrophoneReceiver microphone_receiver_;
    SpeakerReceiver speaker_receiver_;
};

} // namespace AEC
