/*
 * Starts a PulseAudio daemon with its home, runtime folder and socket in a temporary folder, and
 * waits until a client program gets an answer from it. The address is stored only after that, so
 * an empty server_address_ is the one sign of a daemon that did not come up in time.
 */
#include "tests/support/PulseAudioNullSink.h"

#include <filesystem>

namespace tqtest
{

using namespace std::chrono_literals;

PulseAudioNullSink::PulseAudioNullSink()
{
    std::filesystem::create_directories(dir_.file("home"));
    std::filesystem::create_directories(dir_.file("run"));
    const std::string socket = dir_.file("run/native");
    Subprocess::Options options;
    options.env = {{"HOME", dir_.file("home")}, {"XDG_RUNTIME_DIR", dir_.file("run")}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                   {"DISPLAY", std::nullopt}, {"PULSE_SERVER", std::nullopt}};
    options.stderr_path = dir_.file("pulseaudio.log");
    // With -n no default script is loaded, so the two -L modules are all the server has.
    daemon_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes",
                                 "--use-pid-file=no", "--system=no", "-L",
                                 "module-null-sink sink_name=null rate=48000 channels=2", "-L",
                                 "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
        options);
    // The server is ready once a client gets an answer on its socket.
    const std::string address = "unix:" + socket;
    auto answers = [&] {
        // Looking for the socket file first avoids starting pactl while nothing can answer.
        if (!std::filesystem::exists(socket))
            return false;
        Subprocess::Options probe;
        probe.env = {{"PULSE_SERVER", address}, {"HOME", dir_.file("home")}, {"XDG_RUNTIME_DIR", dir_.file("run")}};
        Subprocess info({"pactl", "info"}, probe);
        return info.ExitCode(10s) == 0;
    };
    // The wait also stops when the daemon exits, to spare the full 30 seconds, so Running is asked
    // again to tell the two outcomes apart.
    if (WaitUntil([&] { return !daemon_->Running() || answers(); }, 30s) && daemon_->Running())
        server_address_ = address;
}

std::map<std::string, std::optional<std::string>> PulseAudioNullSink::ClientEnv() const
{
    return {{"PULSE_SERVER", server_address_}, {"HOME", dir_.file("home")}, {"XDG_RUNTIME_DIR", dir_.file("run")}};
}

} // namespace tqtest
