#pragma once

// A private PulseAudio server with one null sink named "null" (48 kHz stereo), for tests
// that play or record sound. It listens on a socket in its own folder, so tests running in
// parallel never share a server; the server is killed with the object.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tqtest
{

class PulseAudioNullSink
{
public:
    PulseAudioNullSink();
    // The PULSE_SERVER value that reaches this server, or empty when it did not come up.
    const std::string& server() const { return server_address_; }
    // Environment for a client program: this server, and a private home and runtime folder.
    std::map<std::string, std::optional<std::string>> ClientEnv() const;

private:
    TempDir dir_;
    std::unique_ptr<Subprocess> daemon_;
    std::string server_address_;
};

} // namespace tqtest
