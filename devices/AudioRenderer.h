#pragma once

// Loudspeaker playback: a playback thread pulls 20 ms of sound from its source every
// 20 ms, plays it in two blocking 10 ms writes (which pace it) and hands each frame to
// the echo canceller's far end as its reference.
//
//   source (mixer) -> frame -> echo reference (AEC far end)
//                          \-> PulseAudio sink, 2 x 10 ms

#include "devices/Device.h"
#include "transport/OwnedRTPPacket.h"

#include <functional>
#include <memory>
#include <vector>

namespace Transport
{
class ISocket;
}

namespace AudioRenderer
{

class AudioRendererImpl;

// Called from the UI thread; the source and the echo reference run on the playback thread.
class AudioRenderer
{
public:
    using FrameSource = std::function<void(Transport::OwnedRTPPacket&)>;

    explicit AudioRenderer(FrameSource source);
    ~AudioRenderer();
    AudioRenderer(const AudioRenderer&) = delete;
    AudioRenderer& operator=(const AudioRenderer&) = delete;

    bool SetDevice(const Client::Device& device);
    const Client::Device& GetDevice() const;
    void Start();
    void Stop();
    bool Started() const;
    bool SetMute(bool mute);
    bool GetMute() const;
    void SetVolume(unsigned short volume);
    unsigned short GetVolume() const;
    // Playback latency in milliseconds, at least [AudioRenderer] Latency; 0 when not playing.
    int GetLatency() const;
    // The echo reference sink, or null. Once this returns, the playback thread no longer
    // uses the previous sink.
    void SetAECReceiver(Transport::ISocket* receiver);
    // A sink that fails while playing is reported as code 1; set before Start.
    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback);

    // The sound server's sinks (type 6), in its order; empty when it cannot be reached.
    static std::vector<Client::Device> GetSoundRenderers();

private:
    std::unique_ptr<AudioRendererImpl> impl_;
};

} // namespace AudioRenderer
