#pragma once

#include "devices/AudioRenderer.h"
#include "devices/DeviceNotifier.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct pa_simple;

namespace spdlog
{
class logger;
}

namespace AudioRenderer
{

// Operations: the UI thread. The playback thread alone writes the stream and calls the
// source; mute and started are atomics, the echo reference is guarded by aec_mutex_.
class AudioRendererImpl
{
public:
    static constexpr int SampleRate = 48000;
    static constexpr uint32_t HalfBytes = SampleRate / 100 * 4;  // 10 ms, stereo s16
    static constexpr uint32_t FrameBytes = SampleRate / 100 * 8; // 20 ms
    static constexpr uint32_t TargetBytes = HalfBytes * 8;        // 80 ms held by the server

    explicit AudioRendererImpl(AudioRenderer::FrameSource source);
    ~AudioRendererImpl();
    AudioRendererImpl(const AudioRendererImpl&) = delete;
    AudioRendererImpl& operator=(const AudioRendererImpl&) = delete;

    bool SetDevice(const Client::Device& device);
    const Client::Device& GetDevice() const { return device_; }
    void Start();
    void Stop();
    bool Started() const { return started_.load(); }
    bool SetMute(bool mute);
    bool GetMute() const { return mute_.load(); }
    // Stored and reported only: the samples are not scaled.
    void SetVolume(unsigned short volume) { volume_.store(volume); }
    unsigned short GetVolume() const { return volume_.load(); }
    int GetLatency() const;
    void SetAECReceiver(Transport::ISocket* receiver);
    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback);

private:
    void Run();

    std::atomic<bool> started_{false};
    Client::Device device_;
    pa_simple* stream_ = nullptr;
    std::atomic<bool> mute_;
    std::atomic<unsigned short> volume_;
    std::mutex aec_mutex_;
    Transport::ISocket* aec_ = nullptr; // guarded by aec_mutex_
    AudioRenderer::FrameSource source_;
    // Replaced from the owner's thread while the playback thread may be calling it.
    Client::DeviceNotifier notify_;
    std::thread thread_;
    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
};

} // namespace AudioRenderer
