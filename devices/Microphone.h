#pragma once

// Microphone capture: one PulseAudio source read 20 ms at a time and pushed into the
// outgoing audio chain on the microphone's own thread.
//
//   source (48 kHz, stereo, s16le) -> 2 x 10 ms reads -> receiver.Send (payload type 8)

#include "devices/Device.h"

#include <memory>

namespace Common
{
class TimeMeter;
}

namespace Transport
{
class ISocket;
}

namespace MicrophoneNS
{

// Called from the UI thread; frames leave on the capture thread.
class IMicrophone
{
public:
    virtual void SetDevice(const Client::Device& device) = 0;
    virtual void Start(unsigned int ssrc, unsigned int device_id) = 0;
    virtual void Stop() = 0;
    virtual void SetGain(unsigned short gain) = 0;
    virtual unsigned short GetGain() const = 0;
    virtual void SetMute(bool mute) = 0;
    virtual bool GetMute() const = 0;
    virtual void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback) = 0;
    virtual ~IMicrophone() = default;
};

class MicrophoneImpl;

class Microphone : public IMicrophone
{
public:
    Microphone(Common::TimeMeter& clock, Transport::ISocket& receiver);
    ~Microphone() override;
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    void SetDevice(const Client::Device& device) override;
    void Start(unsigned int ssrc, unsigned int device_id) override;
    void Stop() override;
    void SetGain(unsigned short gain) override;
    unsigned short GetGain() const override;
    void SetMute(bool mute) override;
    bool GetMute() const override;
    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback) override;

private:
    std::unique_ptr<MicrophoneImpl> impl_;
};

} // namespace MicrophoneNS
