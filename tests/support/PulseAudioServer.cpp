#include "tests/support/PulseAudioServer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tqtest
{

namespace
{

// True when something accepts connections on the socket.
bool Accepts(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

} // namespace

PulseAudioServer::PulseAudioServer()
{
    socket_ = dir_.file("native");
    // The socket module comes last, so a client that can connect finds everything loaded.
    WriteFile(dir_.file("default.pa"),
              std::string("load-module module-null-sink sink_name=") + kSink +
                  " rate=48000 channels=2 sink_properties=device.description=" + kSinkDescription + "\n" +
                  "load-module module-sine-source source_name=" + kSine + " rate=48000 frequency=" +
                  std::to_string(kSineFrequency) + "\n" + "set-default-sink " + kSink + "\n" + "set-default-source " +
                  kSine + "\n" + "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket_ + "\n");
    WriteFile(dir_.file("client.conf"), "autospawn = no\n");
    std::filesystem::create_directories(dir_.file("client"));
    WriteFile(dir_.file("daemon.conf"), "default-sample-rate = 48000\nexit-idle-time = -1\n");

    Subprocess::Options options;
    options.stderr_path = dir_.file("pulse.log");
    options.env["HOME"] = dir_.path();
    options.env["XDG_RUNTIME_DIR"] = dir_.path();
    options.env["XDG_CONFIG_HOME"] = dir_.path();
    options.env["PULSE_RUNTIME_PATH"] = dir_.path();
    options.env["PULSE_STATE_PATH"] = dir_.path();
    // The daemon announces itself on the session bus. Without an address, libdbus would
    // autolaunch a bus on the test's X display, and that bus would outlive the test (its
    // launcher dies with the daemon's process group, the bus does not). An address that names
    // no transport keeps it off any bus: the daemon says it cannot reach D-Bus and goes on.
    options.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    server_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                                 "--disallow-module-loading=no", "--log-target=stderr",
                                 "--file=" + dir_.file("default.pa"), "--disable-shm=yes"},
        options);
    ok_ = WaitUntil([&] { return Accepts(socket_) || !server_->Running(); }, std::chrono::seconds(120)) &&
          server_->Running() && Accepts(socket_);
    if (!ok_)
        return;
    Subprocess::Options keeper;
    keeper.env = ClientEnv();
    keeper.stderr_path = dir_.file("keeper.log");
    keeper_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"sh", "-c",
                                 std::string("exec pacat --playback --raw --latency-msec=10 --format=s16le --rate=48000 "
                                             "--channels=2 --device=") +
                                     kSink + " < /dev/zero"},
        keeper);
    // Ready once the keeper plays and the sink has worked off the block it started with.
    Subprocess::Options query;
    query.env = keeper.env;
    query.stdout_path = dir_.file("sinks");
    ok_ = WaitUntil(
        [&] {
            // Each look starts a program: a few a second are enough, and leave the cores to
            // the server working off its block (and to the other tests).
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            Subprocess pactl({"pactl", "list", "sinks"}, query);
            if (pactl.ExitCode(std::chrono::seconds(60)) != 0)
                return false;
            const std::string text = ReadFile(dir_.file("sinks"));
            const auto at = text.find("Latency: ");
            return at != std::string::npos && std::strtoll(text.c_str() + at + 9, nullptr, 10) < 100000;
        },
        std::chrono::seconds(120));
}

PulseAudioServer::~PulseAudioServer()
{
    Kill();
    if (set_env_)
    {
        if (had_server_)
            ::setenv("PULSE_SERVER", old_server_.c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
        ::unsetenv("PULSE_CLIENTCONFIG");
        ::unsetenv("PULSE_COOKIE");
    }
}

std::map<std::string, std::optional<std::string>> PulseAudioServer::ClientEnv() const
{
    // A home, runtime folder and cookie of their own, so client programs leave the user's alone.
    return {{"PULSE_SERVER", address()},
            {"PULSE_CLIENTCONFIG", dir_.file("client.conf")},
            {"PULSE_COOKIE", dir_.file("cookie")},
            {"HOME", dir_.file("client")},
            {"XDG_RUNTIME_DIR", dir_.file("client")}};
}

void PulseAudioServer::UseAsDefault()
{
    if (!set_env_)
    {
        const char* old = std::getenv("PULSE_SERVER");
        had_server_ = old != nullptr;
        old_server_ = old ? old : "";
        set_env_ = true;
    }
    ::setenv("PULSE_SERVER", address().c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", dir_.file("client.conf").c_str(), 1);
    // A client with no cookie named makes one in its home.
    ::setenv("PULSE_COOKIE", dir_.file("cookie").c_str(), 1);
}

bool PulseAudioServer::LoadModule(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"pactl", "load-module"};
    argv.insert(argv.end(), args.begin(), args.end());
    Subprocess::Options options;
    options.env = ClientEnv();
    options.stderr_path = dir_.file("load-module.log");
    Subprocess pactl(argv, options);
    return pactl.ExitCode(std::chrono::seconds(60)) == 0;
}

bool PulseAudioServer::AddNullSink(const std::string& name, const std::string& description)
{
    return ok_ && LoadModule({"module-null-sink", "sink_name=" + name, "rate=48000", "channels=2",
                              "sink_properties=device.description=" + description});
}

bool PulseAudioServer::AddSineSource(const std::string& name, unsigned frequency)
{
    return ok_ && LoadModule({"module-sine-source", "source_name=" + name, "rate=48000",
                              "frequency=" + std::to_string(frequency)});
}

bool PulseAudioServer::AddSteadyTone(const std::string& name, unsigned frequency)
{
    const std::string out = name + "_out";
    return ok_ && LoadModule({"module-null-sink", "sink_name=" + out, "rate=48000", "channels=2"}) &&
           LoadModule({"module-sine", "sink=" + out, "frequency=" + std::to_string(frequency)}) &&
           LoadModule({"module-remap-source", "master=" + out + ".monitor", "source_name=" + name,
                       "source_properties=device.description=" + name});
}

void PulseAudioServer::Kill()
{
    if (keeper_)
        keeper_->KillGroup();
    if (server_)
        server_->KillGroup();
}

std::string PulseAudioServer::Log() const
{
    return ReadFile(dir_.file("pulse.log"));
}

} // namespace tqtest
