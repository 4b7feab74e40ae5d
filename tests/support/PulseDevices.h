#pragma once

// The private PulseAudio server's devices as the client's device lists name them, for the
// sound tests that hand a device to a session, a loudspeaker or the ringer.

#include "devices/Device.h"
#include "tests/support/PulseAudioServer.h"

#include <string>

namespace tqtest
{

// The server's loudspeaker (its null sink), under the description a user sees.
inline Client::Device PulseLoudspeaker()
{
    return Client::Device{Proto::DeviceType::AudioRenderer, PulseAudioServer::kSinkDescription, PulseAudioServer::kSink,
                          {}};
}

// A microphone by its source name (a sine source, a monitor, a remapped tone).
inline Client::Device PulseMicrophone(const std::string& source)
{
    return Client::Device{Proto::DeviceType::Microphone, "Mic " + source, source, {}};
}

} // namespace tqtest
