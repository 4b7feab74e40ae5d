#pragma once

// Replaces the program with the build the server offers and starts it, when the server
// answers the logon with "update required".
//
//   Do --> worker: GET "/update/x64/TessellinkClient.manifest" and ".manifest.sig"
//      --> Ed25519 check of the manifest against [Update] PublicKey
//      --> its name and a version newer than the running one
//      --> GET "/update/x64/TessellinkClient" --> SHA-256 equal to the manifest's
//      --> mkstemp beside the program --> write, fsync, 0755 --> rename over the program
//      --> start it with "/restart" --> completion callback
//   (each GET retried with a growing pause while the server has nothing to give)
//
// The manifest the server publishes beside the program is three lines of text,
//   name=TessellinkClient
//   version=<the build's version, decimal>
//   sha256=<the SHA-256 of the program file, 64 hexadecimal digits>
// and ".manifest.sig" holds the Ed25519 signature of its exact bytes (64 bytes, raw or in
// Base64). Signing the version with the file means an older build, validly signed when it
// was current, is never installed again.
//
// Nothing downloaded is installed unless its manifest verifies: with no key configured
// the update is refused before anything is fetched, and the user is told to update by
// hand. Every failure after the download leaves the program file as it was.
//
// Do and the destructor end a run in progress at once: a transfer under way is cancelled
// (a server trickling its answer would otherwise hold the UI thread or the program's exit).
//
// Threads: the constructor, SetParams, Do and the destructor on the UI thread; the
// download, the progress, failure and completion callbacks, the file work and the restart
// on the worker thread. The stop flag is atomic; the base URL and proxy may change during a
// run (the main window sets them before every Do), so each download attempt copies them.

#include "controller/ClientVersion.h"
#include "transport/HTTPClient.h"
#include "transport/ProxyConfig.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lyr
{
class i_locale;
}
namespace spdlog
{
class logger;
}

namespace Controller
{

// The running program's own path ("/proc/<pid>/exe"), as it was when the program started:
// after an update replaced the file the link names the old one "<path> (deleted)", and a
// second update must still write and start <path>. Empty when it cannot be read whole.
std::string get_path();

class Updater
{
public:
    using ProgressCallback = std::function<void(std::string_view text, int percent)>;
    // Starts `program` with `arguments`, without waiting for it.
    using Launcher = std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

    static constexpr std::string_view kProgramName = "TessellinkClient";
    static constexpr std::string_view kRestartArgument = "/restart";

    // What differs between production and a test run.
    struct Options
    {
        std::string target;            // the file to replace; empty: the running program
        Launcher launcher;             // empty: spawn the program directly, without a shell
        std::chrono::milliseconds firstPause{1000}; // pause after the first failed download
        std::chrono::milliseconds maxPause{60000};  // the pause doubles up to this
        Transport::HTTPTimeouts timeouts;
        uint32_t runningVersion = kClientVersion;   // an offered build must be newer
    };

    // `failed` (optional) hears why a run ended without installing, so the user can be told
    // to update by hand.
    Updater(std::shared_ptr<lyr::i_locale> locale, std::function<void()> completion, ProgressCallback progress,
            std::function<void(std::string_view reason)> failed = {});
    Updater(std::shared_ptr<lyr::i_locale> locale, std::function<void()> completion, ProgressCallback progress,
            std::function<void(std::string_view reason)> failed, Options options);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Hears of a run that replaced the program but could not start the new one: the update
    // is in place and the user must start the program again (not update it by hand).
    // Without it, `failed` hears of that too. Set before Do, while no run is in progress.
    void SetRestartFailedCallback(std::function<void(std::string_view reason)> callback);

    void SetParams(std::string_view address, bool secure, const Transport::ProxyConfig& proxy);
    // The settings file the running program was started with: the new program is started as
    // "/config <file> /restart" so it reads the same settings (empty: "/restart" alone).
    void SetConfigFile(std::string path);
    // Ends a run in progress, then starts a new one.
    void Do();

    void HTTPProgress(uint64_t received, uint64_t total, int percent);

    // Checks an Ed25519 signature (64 raw bytes, or their Base64) of `data` against a
    // public key given as the Base64 of its 32 raw bytes.
    static bool Verify(std::string_view data, std::string_view signature, std::string_view publicKeyB64,
                       std::string& error);

private:
    // One request step on a fresh connection to the server: true when it got what it
    // wanted. Given the path of the program file.
    using Step = std::function<bool(Transport::HTTPClient& http, const std::string& path)>;

    void Run(std::string publicKey);
    // Repeats `step` with a growing pause until it succeeds (true) or the run is stopped.
    bool Fetch(const Step& step);
    bool Attempt(const Step& step);
    bool Install(const std::string& target, const std::string& program);
    void Fail(std::string_view reason);
    // Waits out the pause; false when stopped meanwhile.
    bool Pause(std::chrono::milliseconds pause);
    // Ends a run in progress and joins it: a transfer under way is cancelled, so even a
    // server that trickles its answer cannot hold the caller.
    void StopRun();

    std::shared_ptr<lyr::i_locale> locale_;
    std::function<void()> completion_;
    ProgressCallback progress_;
    std::function<void(std::string_view)> failed_;
    std::function<void(std::string_view)> restartFailed_; // set only while no run is in progress
    const Options options_;
    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;

    // SetParams may come while a run retries: each attempt takes a copy under the lock.
    std::mutex paramsMutex_;
    std::string baseUrl_;          // guarded by paramsMutex_
    Transport::ProxyConfig proxy_; // guarded by paramsMutex_
    std::string configFile_;       // guarded by paramsMutex_

    std::atomic<bool> stop_{false};
    std::mutex stopMutex_;
    std::condition_variable pauseWake_;   // stop ends a pause at once
    Transport::HTTPClient* http_ = nullptr; // the transfer under way; guarded by stopMutex_
    std::thread worker_;
};

} // namespace Controller
