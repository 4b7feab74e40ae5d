/*
 * Replaces the program file with a newer signed build and starts it, on one worker thread per run.
 * Run drives the sequence: Fetch repeats Attempt with growing pauses, Verify and ParseManifest
 * judge the manifest, Install swaps the file in, and the launcher starts it. A failed check ends
 * the run through Fail, whereas a failed download is tried again until it works or the run is
 * stopped. stop_, http_ and pauseWake_ work together under stopMutex_ so that StopRun can
 * interrupt a transfer or a pause; the connection settings have their own lock, paramsMutex_.
 */
#include "controller/Updater.h"

#include "app/Base64.h"
#include "app/UserInfo.h"
#include "app/config.h"
#include "toolkit/locale_selector.h"

#include <openssl/evp.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace Controller
{

namespace
{

constexpr size_t kSignatureSize = 64;
constexpr size_t kPublicKeySize = 32;
constexpr mode_t kProgramMode = 0755;

// Falls back to a logger that has no sinks, so the result is never null and callers log without
// checking; messages to the fallback go nowhere.
std::shared_ptr<spdlog::logger> FetchLogger(const char* name)
{
    auto logger = spdlog::get(name);
    return logger ? logger : std::make_shared<spdlog::logger>(name);
}

std::string Trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // Both positions are inclusive, hence the + 1: for " ab\n" first is 1 and the last is 2, which
    // gives 2 characters.
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// What the signed manifest says of the offered build.
struct Manifest
{
    std::string name;
    uint32_t version = 0;
    std::string sha256; // lower case
};

// Lines "key=value" (a line feed, or a carriage return and a line feed, after each);
// name, version and sha256 must each be there once, other keys are left for later use.
bool ParseManifest(std::string_view text, Manifest& manifest, std::string& error)
{
    // Ignored keys are recorded too, so an unknown key given twice also fails the whole manifest.
    std::set<std::string, std::less<>> seen;
    while (!text.empty())
    {
        const auto end = text.find('\n');
        // On a last line without a line feed, end is npos: substr then takes all that remains and
        // the next statement empties text, which ends the loop.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        // Only the first '=' separates, so "a=b=c" has the key "a" and the value "b=c".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
        {
            error = "a line without '='";
            return false;
        }
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (!seen.emplace(key).second)
        {
            error = "\"" + std::string(key) + "\" given twice";
            return false;
        }
        if (key == "name")
        {
            manifest.name = value;
        }
        else if (key == "version")
        {
            // The whole value must be consumed: "12x" stops at the x and is refused, and
            // 4294967296 is refused because it does not fit in 32 bits. Signs and leading blanks
            // are not accepted either.
            const auto [at, ec] = std::from_chars(value.data(), value.data() + value.size(), manifest.version);
            if (ec != std::errc() || at != value.data() + value.size() || value.empty())
            {
                error = "the version is not a number";
                return false;
            }
        }
        else if (key == "sha256")
        {
            if (value.size() != 64 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
            {
                error = "the sha256 is not 64 hexadecimal digits";
                return false;
            }
            // Folded to lower case because Run compares this text directly with the output of
            // Sha256Hex, which uses lower-case digits.
            manifest.sha256.clear();
            for (const char c : value)
                manifest.sha256 += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        }
    }
    // The manifest may be partly filled when false is returned, so its fields count only after
    // true.
    if (!seen.count("name") || !seen.count("version") || !seen.count("sha256"))
    {
        error = "the name, the version or the sha256 is missing";
        return false;
    }
    return true;
}

// Returns an empty string if hashing fails. That can't equal the 64 digits ParseManifest insists
// on, so Run then refuses the file. Each byte gives two digits, high half first: 0xa7 becomes
// "a7".
std::string Sha256Hex(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
    {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

// argv wants writable, null-terminated strings, so the arguments are copied first, with the
// program itself as argv[0]. The pointers refer into copies, which must not change once they are
// taken. The pid is not kept, so the new process's later exit goes unnoticed here.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> copies;
    copies.reserve(arguments.size() + 1);
    copies.push_back(program);
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

// write may take only part of the data: if it takes 4 of 10 bytes, the loop goes on with the other
// 6. A call interrupted by a signal is repeated. On false, errno still holds the cause, which
// Install reports.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty())
    {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

namespace
{

std::string ReadOwnPath()
{
    char buffer[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(::getpid()) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer));
    // A full buffer may hold a cut path: renaming over it would hit another file.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer))
        return {};
    // readlink adds no terminating null, so the length has to come from its return value.
    std::string path(buffer, static_cast<size_t>(n));
    // Once the file was replaced the link names the old one "<path> (deleted)"; the
    // program's path is what comes before.
    constexpr std::string_view kDeleted = " (deleted)";
    // With "/opt/x (deleted)" the 10-character suffix is cut from 16 characters, leaving "/opt/x".
    // The strict comparison keeps the result from becoming empty.
    if (path.size() > kDeleted.size() && std::string_view(path).ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path;
}

// Taken as the program starts, before an update can have replaced the file.
const std::string startPath = ReadOwnPath();

} // namespace

// If the read at startup failed, each call tries the link again; the result can still be empty, so
// callers must check it.
std::string get_path()
{
    return startPath.empty() ? ReadOwnPath() : startPath;
}

Updater::Updater(std::shared_ptr<lyr::i_locale> locale, std::function<void()> completion, ProgressCallback progress,
                 std::function<void(std::string_view)> failed)
    : Updater(std::move(locale), std::move(completion), std::move(progress), std::move(failed), Options())
{
}

Updater::Updater(std::shared_ptr<lyr::i_locale> locale, std::function<void()> completion, ProgressCallback progress,
                 std::function<void(std::string_view)> failed, Options options)
    : locale_(std::move(locale)),
      completion_(std::move(completion)),
      progress_(std::move(progress)),
      failed_(std::move(failed)),
      options_(std::move(options)),
      system_(FetchLogger("System")),
      error_(FetchLogger("Error"))
{
}

// The worker uses the members through this, so it has to be joined before they are destroyed.
Updater::~Updater()
{
    StopRun();
}

// Joins the worker, so it must not be called from the worker itself: a callback that wants Do or
// the destructor has to hand that over to another thread.
void Updater::StopRun()
{
    {
        // The flag is set under the mutex that Attempt and Pause hold when they test it. Either
        // Attempt sees the stop before registering its client, or the client is already in http_
        // and gets cancelled here; likewise a pause can't miss the wake-up.
        std::lock_guard<std::mutex> lock(stopMutex_);
        stop_ = true;
        if (http_)
            http_->Cancel();
    }
    pauseWake_.notify_all();
    // Joined after the lock is released, because the worker needs stopMutex_ to finish its
    // attempt. Once the program has been downloaded, this waits for the installation and the
    // launch.
    if (worker_.joinable())
        worker_.join();
}

void Updater::SetRestartFailedCallback(std::function<void(std::string_view reason)> callback)
{
    restartFailed_ = std::move(callback);
}

void Updater::SetConfigFile(std::string path)
{
    std::lock_guard<std::mutex> lock(paramsMutex_);
    configFile_ = std::move(path);
}

// URL and proxy change under one lock, so an attempt doesn't pair a new URL with an old proxy.
void Updater::SetParams(std::string_view address, bool secure, const Transport::ProxyConfig& proxy)
{
    std::lock_guard<std::mutex> lock(paramsMutex_);
    baseUrl_ = (secure ? "https://" : "http://") + std::string(address);
    proxy_ = proxy;
}

void Updater::Do()
{
    StopRun();
    // Cleared only after the old worker is joined; earlier, that worker could miss the stop and
    // carry on.
    stop_ = false;
    // Read on the UI thread: the settings store is not the worker's business.
    std::string key = lyr::config::get_string("Update", "PublicKey", "");
    worker_ = std::thread([this, key = std::move(key)]() mutable { Run(std::move(key)); });
}

void Updater::HTTPProgress(uint64_t /*received*/, uint64_t /*total*/, int percent)
{
    if (!progress_)
        return;
    static const std::string none;
    progress_(locale_ ? locale_->get("common", "updating") : none, percent);
}

bool Updater::Verify(std::string_view data, std::string_view signature, std::string_view publicKeyB64,
                     std::string& error)
{
    const std::string key = Common::fromBase64(Trim(publicKeyB64));
    if (key.size() != kPublicKeySize)
    {
        error = "the public key is not a Base64 Ed25519 key";
        return false;
    }
    // Exactly 64 bytes are taken as a raw signature, and anything else is tried as Base64. The two
    // forms can't be confused, since 64 bytes encode to 88 characters with padding. Only the
    // Base64 form is trimmed, because a raw signature may begin or end with a byte that looks like
    // a blank.
    std::string sig(signature);
    if (sig.size() != kSignatureSize)
        sig = Common::fromBase64(Trim(signature));
    if (sig.size() != kSignatureSize)
    {
        error = "the signature is not an Ed25519 signature";
        return false;
    }
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.data()), key.size());
    if (!pkey)
    {
        error = "the public key cannot be loaded";
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so the digest argument must be null and the data goes in with a
    // single call. Only a result of 1 means a match; 0 and negative values both count as refusal.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    if (!ok)
        error = "the signature does not match the file";
    return ok;
}

void Updater::Run(std::string publicKey)
{
    if (Trim(publicKey).empty())
        return Fail("no [Update] PublicKey is configured, so no downloaded program can be verified");

    std::string manifestText;
    std::string signature;
    // Both files are fetched in one step, so a missing signature makes the retry fetch the
    // manifest again instead of pairing an old one with a newer signature.
    const bool described = Fetch([&](Transport::HTTPClient& http, const std::string& path) {
        manifestText = http.Request(path + ".manifest", "GET", "");
        // A non-2xx answer comes back empty, so an error page is never taken for either.
        if (manifestText.empty() || stop_)
            return false;
        signature = http.Request(path + ".manifest.sig", "GET", "");
        return !signature.empty();
    });
    // Fetch gives up only when the run is stopped, so this return reports nothing to the user.
    if (!described)
        return;

    std::string error;
    // The signature is checked on the exact bytes received, before parsing, so the parser sees
    // only signed text.
    if (!Verify(manifestText, signature, publicKey, error))
        return Fail("manifest: " + error);
    Manifest manifest;
    if (!ParseManifest(manifestText, manifest, error))
        return Fail("manifest: " + error);
    if (manifest.name != kProgramName)
        return Fail(fmt::format("the manifest describes {0}, not {1}", manifest.name, kProgramName));
    // An equal version is refused as well: with 7 running, 7 is turned down and 8 goes on.
    if (manifest.version <= options_.runningVersion)
        return Fail(fmt::format("the offered version {0} is not newer than the running version {1}", manifest.version,
                                options_.runningVersion));

    std::string program;
    const bool fetched = Fetch([&](Transport::HTTPClient& http, const std::string& path) {
        program = http.RequestWithProgress(path, "GET", "", [this](uint64_t received, uint64_t total, int percent) {
            HTTPProgress(received, total, percent);
        });
        return !program.empty();
    });
    if (!fetched)
        return;
    // A mismatch ends the run; the download is not repeated.
    if (Sha256Hex(program) != manifest.sha256)
        return Fail("the downloaded file is not the one its manifest describes");

    const std::string target = options_.target.empty() ? get_path() : options_.target;
    if (target.empty())
        return Fail("the program's own path cannot be read");
    if (!Install(target, program))
        return;

    std::vector<std::string> arguments;
    {
        // Read only now, so a SetConfigFile call made during the download still counts.
        std::lock_guard<std::mutex> lock(paramsMutex_);
        if (!configFile_.empty())
            arguments = {"/config", configFile_};
    }
    arguments.emplace_back(kRestartArgument);
    // The conditional yields a temporary, whose life the reference extends to the end of Run.
    const Launcher& launch = options_.launcher ? options_.launcher : Launcher(SpawnDetached);
    if (!launch(target, arguments))
    {
        // The update is in place: the user has to start the program again, not update it.
        const std::string reason = "the new program is installed but cannot be started";
        error_->critical("Updater :: {0} ({1}); please start it by hand", reason, target);
        if (restartFailed_)
            restartFailed_(reason);
        else if (failed_)
            failed_(reason);
        return;
    }
    system_->info("Updater :: installed and restarted {0}", target);
    // Reached only once the new program was launched. Nothing in Run ends the current process.
    if (completion_)
        completion_();
}

// With the default options the pauses are 1, 2, 4, 8, 16 and 32 seconds, then 60 each time, as 64
// is cut to the maximum. Failed attempts are not passed to the failure callback.
bool Updater::Fetch(const Step& step)
{
    auto pause = options_.firstPause;
    while (!Attempt(step))
    {
        if (!Pause(pause))
            return false;
        pause = std::min(pause * 2, options_.maxPause);
    }
    return true;
}

bool Updater::Attempt(const Step& step)
{
    if (stop_)
        return false;
    const std::string path =
        std::string(Common::Is64BitSystem() ? "/update/x64/" : "/update/") + std::string(kProgramName);
    std::string baseUrl;
    Transport::ProxyConfig proxy;
    {
        // Copied so that the lock is not held during the transfer, which would block SetParams on
        // the UI thread.
        std::lock_guard<std::mutex> lock(paramsMutex_);
        baseUrl = baseUrl_;
        proxy = proxy_;
    }
    Transport::HTTPClient http(proxy, {}, options_.timeouts);
    {
        // Registered for StopRun's cancel; a stop that came first ends the attempt here.
        std::lock_guard<std::mutex> lock(stopMutex_);
        if (stop_)
            return false;
        http_ = &http;
    }
    http.Connect(baseUrl);
    const bool done = step(http, path);
    // Closed while still registered: a stop during the close does not wait for the server.
    http.Disconnect();
    {
        // Must happen before http goes out of scope, or StopRun could call Cancel on a destroyed
        // client.
        std::lock_guard<std::mutex> lock(stopMutex_);
        http_ = nullptr;
    }
    // A stop overrides success, so an answer that was cut short by the cancel is not used.
    return done && !stop_;
}

bool Updater::Install(const std::string& target, const std::string& program)
{
    // Beside the program, so the final rename stays on one file system and is atomic.
    const auto slash = target.rfind('/');
    // For "/opt/app/x" the folder is "/opt/app" and the temporary name "/opt/app/.x.XXXXXX". For
    // "/x" the folder stays "/", and for a bare "x" it is ".".
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + (folder == "/" ? "" : "/") + "." + base + ".XXXXXX";

    // mkstemp replaces the X characters in temp itself, so temp names the real file from here on.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
    {
        Fail(fmt::format("cannot create a file beside {0}: {1}", target, std::strerror(errno)));
        return false;
    }
    std::string step;
    // The first step that fails is remembered and the later ones are skipped. fsync comes before
    // the rename so that the target name does not lead to unwritten data after a crash, and the
    // mode is set because mkstemp creates a file only its owner can read and write.
    if (!WriteAll(fd, program))
        step = "write";
    else if (::fsync(fd) != 0)
        step = "fsync";
    else if (::fchmod(fd, kProgramMode) != 0)
        step = "chmod";
    // Kept because close may overwrite the errno of the step that failed.
    const int savedErrno = errno;
    if (::close(fd) != 0 && step.empty())
        step = "close";
    if (step.empty() && ::rename(temp.c_str(), target.c_str()) != 0)
        step = "rename";
    if (!step.empty())
    {
        // A failed close or rename has just set errno, while the earlier steps need the saved
        // value. It is read before unlink, which can change errno too.
        const int err = step == "rename" || step == "close" ? errno : savedErrno;
        ::unlink(temp.c_str());
        Fail(fmt::format("cannot install {0} ({1}: {2})", target, step, std::strerror(err)));
        return false;
    }
    // The rename itself is durable only once the folder is.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open the folder is not an error: the rename has already taken effect.
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Only reports; the caller has to end the run itself. The failure callback runs on the worker and
// gets a view, so it must copy a reason it wants to keep.
void Updater::Fail(std::string_view reason)
{
    error_->critical("Updater :: update failed: {0}; please update by hand", reason);
    if (failed_)
        failed_(reason);
}

bool Updater::Pause(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(stopMutex_);
    // wait_for returns the predicate's value, true once stopped, hence the negation. The predicate
    // is also tested before waiting, so an earlier stop returns at once, and a spurious wake-up
    // does not shorten the pause.
    return !pauseWake_.wait_for(lock, pause, [this] { return stop_.load(); });
}

} // namespace Controller
