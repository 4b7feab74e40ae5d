#pragma once

#include "devices/DeviceNotifier.h"
#include "devices/Microphone.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

struct pa_simple;

namespace spdlog
{
class logger;
}

namespace MicrophoneNS
{

// Operations: the UI thread. The capture thread alone reads the stream and calls the
// receiver; mute, gain and started are atomics it reads for every frame.
class MicrophoneImpl : public IMicrophone
{
public:
    static constexpr int SampleRate = 48000;
    static constexpr uint32_t HalfBytes = SampleRate / 100 * 4;  // 10 ms, stereo s16
    static constexpr uint32_t FrameBytes = SampleRate / 100 * 8; // 20 ms

    MicrophoneImpl(Common::TimeMeter& clock, Transport::ISocket& receiver);
    ~MicrophoneImpl() override;
    MicrophoneImpl(const MicrophoneImpl&) = delete;
    MicrophoneImpl& operator=(const MicrophoneImpl&) = delete;

    // Running: restarts on the new source with the same SSRC and device id.
    void SetDevice(const Client::Device& device) override;
    // Nothing while started. A source that cannot be opened is logged and reported as code 3
    // with the sound server's error; nothing runs.
    void Start(unsigned int ssrc, unsigned int device_id) override;
    void Stop() override;
    // Stored and reported only: the echo front end applies the level, not capture.
    void SetGain(unsigned short gain) override { gain_.store(gain); }
    unsigned short GetGain() const override { return gain_.load(); }
    void SetMute(bool mute) override { mute_.store(mute); }
    bool GetMute() const override { return mute_.load(); }
    // A source that fails while started is reported as code 3 with the sound server's error
    // code and text.
    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback) override;

    bool Started() const { return started_.load(); }

private:
    void Run();

    Common::TimeMeter& clock_;
    Transport::ISocket& receiver_;
    Client::Device device_;
    unsigned device_id_ = 0;
    unsigned ssrc_ = 0;
    uint32_t packet_counter_ = 0;
    std::atomic<unsigned short> gain_;
    std::atomic<bool> mute_{false};
    std::atomic<bool> started_{false};
    // Replaced from the owner's thread while the capture thread may be calling it.
    Client::DeviceNotifier notify_;
    std::thread thread_;
    pa_simple* stream_ = nullptr;
    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
};

} // namespace MicrophoneNS
