#pragma once

// A private PulseAudio server for sound tests: its own runtime folder and socket, a null
// sink as the loudspeaker (whose monitor source records what was played) and a sine
// source as the microphone, all at 48 kHz. UseAsDefault points this process's sound
// clients at it; the server dies with the object, or earlier through Kill.
// The sine source hands out its sound in blocks of seconds, so a reader stopping on it
// waits that long; the sink's monitor delivers in small steps, even while nothing plays.
// An idle null sink renders in two-second blocks, so a stream starting on it would wait
// that long for its first write; a silent low-latency stream keeps it in short steps.

#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tqtest
{

class PulseAudioServer
{
public:
    static constexpr const char* kSink = "tq_sink";
    static constexpr const char* kSinkDescription = "Test_Sink";
    static constexpr const char* kMonitor = "tq_sink.monitor";
    static constexpr const char* kSine = "tq_sine";
    static constexpr unsigned kSineFrequency = 440;

    PulseAudioServer();
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // True once the server accepts clients with its sink and source loaded.
    bool ok() const { return ok_; }
    // "unix:<socket>", what PULSE_SERVER takes.
    std::string address() const { return "unix:" + socket_; }
    // Environment for a client program (pactl, parec, paplay): this server, no autospawn,
    // and a home of its own.
    std::map<std::string, std::optional<std::string>> ClientEnv() const;
    // Sets PULSE_SERVER (and a client configuration without autospawn, and a cookie file of
    // the server's) for this process; the previous value comes back with the object. Call
    // before starting threads.
    void UseAsDefault();
    // Loads one more null sink (a loudspeaker whose monitor is "<name>.monitor") or one more
    // sine source (a microphone playing `frequency` Hz), for tests that give each program a
    // device of its own; true once the server has loaded it.
    bool AddNullSink(const std::string& name, const std::string& description);
    bool AddSineSource(const std::string& name, unsigned frequency);
    // A microphone `name` that hands out a tone of `frequency` Hz in real time, 10 ms at a
    // time as a sound card does: the sine source delivers two seconds at once, and a
    // conference's jitter buffers drop most of such a burst. A null sink plays the tone and
    // a source remapped from its monitor is the microphone (monitors are not microphones).
    // Its first frames come once the sink has left its idle two-second block. False on failure.
    bool AddSteadyTone(const std::string& name, unsigned frequency);
    // Ends the server at once, as a crash would.
    void Kill();
    // The server's log, for failure messages.
    std::string Log() const;

private:
    bool LoadModule(const std::vector<std::string>& args);

    TempDir dir_;
    std::string socket_;
    std::unique_ptr<Subprocess> server_;
    std::unique_ptr<Subprocess> keeper_;
    bool ok_ = false;
    bool set_env_ = false;
    std::string old_server_;
    bool had_server_ = false;
};

} // namespace tqtest
