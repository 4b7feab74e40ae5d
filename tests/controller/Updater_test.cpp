#include "controller/Updater.h"

#include "app/Base64.h"
#include "app/config.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackProxy.h"
#include "tests/support/ProxyProcess.h"
#include "tests/support/SettingsFile.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"
#include "toolkit/locale_impl.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <algorithm>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <dirent.h>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace std::chrono_literals;
using tqtest::ConferenceTestServer;
using tqtest::HttpTestResponse;

namespace
{

const std::string kUpdatePath = "/update/x64/TessellinkClient";

// An Ed25519 key pair made for the test run.
class SigningKey
{
public:
    SigningKey()
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
    }
    ~SigningKey() { EVP_PKEY_free(key_); }

    std::string PublicB64() const
    {
        unsigned char raw[32];
        size_t length = sizeof(raw);
        EVP_PKEY_get_raw_public_key(key_, raw, &length);
        return Common::toBase64(std::string_view(reinterpret_cast<char*>(raw), length));
    }
    std::string Sign(std::string_view data) const
    {
        unsigned char sig[64];
        size_t length = sizeof(sig);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(ctx, sig, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(sig), length);
    }

private:
    EVP_PKEY* key_ = nullptr;
};

std::string Sha256Hex(std::string_view data)
{
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i)
    {
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// The manifest the server publishes beside a build.
std::string ManifestFor(std::string_view program, uint32_t version = 595, std::string_view name = "TessellinkClient")
{
    return "name=" + std::string(name) + "\nversion=" + std::to_string(version) + "\nsha256=" + Sha256Hex(program) +
           "\n";
}

// Collects what the updater reports.
struct UpdateReports
{
    std::mutex mutex;
    std::condition_variable changed;
    int completions = 0;
    std::vector<std::string> failures;
    std::vector<std::pair<std::string, std::string>> launches;
    std::vector<std::pair<std::string, int>> progress;

    template <class P>
    bool Wait(P p, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, p);
    }
};

std::string Mode(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return "missing";
    char text[8];
    std::snprintf(text, sizeof(text), "%o", st.st_mode & 07777);
    return text;
}

// Names in a folder other than "." and "..".
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str()))
    {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class UpdaterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { tqtest::TestCA::Instance().TrustInProcess(); }

    void SetUp() override
    {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        settings_ = std::make_unique<tqtest::SettingsFile>();
        ASSERT_TRUE(settings_->ok());
        lyr::config::set_string("Update", "PublicKey", key_.PublicB64());
        ::mkdir(Bin().c_str(), 0755);
        tqtest::WriteFile(Target(), old_);
        ::chmod(Target().c_str(), 0700);
        locale_->set("common", "updating", "Updating");
    }
    void TearDown() override { settings_.reset(); }

    std::string Bin() const { return dir_.file("bin"); }
    std::string Target() const { return dir_.file("bin/TessellinkClient"); }

    // `pause`: the longest pause between retries (the first is 50 ms, or `pause` if shorter);
    // `firstPause`: the first one, when it is to be as long.
    std::unique_ptr<Controller::Updater> Make(UpdateReports& r, std::string target = {},
                                              std::chrono::milliseconds limits = 3s,
                                              std::chrono::milliseconds pause = 200ms, bool firstPause = false)
    {
        Controller::Updater::Options options;
        options.target = target.empty() ? Target() : target;
        options.firstPause = firstPause ? pause : std::min<std::chrono::milliseconds>(50ms, pause);
        options.maxPause = pause;
        options.timeouts.connect = limits;
        options.timeouts.idle = limits;
        options.launcher = [&r](const std::string& program, const std::vector<std::string>& arguments) {
            std::string joined;
            for (const auto& argument : arguments)
                joined += (joined.empty() ? "" : " ") + argument;
            std::lock_guard<std::mutex> lock(r.mutex);
            r.launches.emplace_back(program, joined);
            r.changed.notify_all();
            return true;
        };
        return std::make_unique<Controller::Updater>(
            locale_,
            [&r] {
                std::lock_guard<std::mutex> lock(r.mutex);
                ++r.completions;
                r.changed.notify_all();
            },
            [&r](std::string_view text, int percent) {
                std::lock_guard<std::mutex> lock(r.mutex);
                r.progress.emplace_back(std::string(text), percent);
            },
            [&r](std::string_view reason) {
                std::lock_guard<std::mutex> lock(r.mutex);
                r.failures.emplace_back(reason);
                r.changed.notify_all();
            },
            options);
    }

    // Publishes `program` as build `version`, its manifest signed with the test's key.
    void Publish(ConferenceTestServer& server, const std::string& program, uint32_t version = 595)
    {
        const std::string manifest = ManifestFor(program, version);
        server.SetUpdateFile("TessellinkClient", program, manifest, key_.Sign(manifest));
    }

    // Runs an update that must fail, and checks that nothing changed or started.
    void ExpectRefused(ConferenceTestServer& server, const std::string& why)
    {
        SCOPED_TRACE(why);
        UpdateReports r;
        auto updater = Make(r);
        updater->SetParams(server.Address(), false, {});
        updater->Do();
        ASSERT_TRUE(r.Wait([&] { return !r.failures.empty(); }));
        updater.reset();
        EXPECT_EQ(tqtest::ReadFile(Target()), old_);
        EXPECT_EQ(Mode(Target()), "700");
        EXPECT_EQ(Entries(Bin()), std::vector<std::string>{"TessellinkClient"});
        EXPECT_TRUE(r.launches.empty());
        EXPECT_EQ(r.completions, 0);
    }

    tqtest::TempDir dir_;
    std::unique_ptr<tqtest::SettingsFile> settings_;
    SigningKey key_;
    std::shared_ptr<lyr::i_locale> locale_ = std::make_shared<lyr::locale_impl>(lyr::locale_type::eng, "English");
    const std::string old_ = "old program\n";
    const std::string new_ = std::string(300000, 'n') + "new program";
};

} // namespace

TEST_F(UpdaterTest, SignedFileIsInstalledWithMode0755AndRestarted)
{
    ConferenceTestServer::Options options;
    options.tls = true;
    ConferenceTestServer server(options);
    Publish(server, new_);
    UpdateReports r;
    auto updater = Make(r);
    updater->SetParams(server.Address(), true, {});
    updater->Do();
    ASSERT_TRUE(r.Wait([&] { return r.completions == 1; }));
    updater.reset();

    EXPECT_EQ(tqtest::ReadFile(Target()), new_);
    EXPECT_EQ(Mode(Target()), "755");
    EXPECT_EQ(Entries(Bin()), std::vector<std::string>{"TessellinkClient"}); // no temporary file left
    ASSERT_EQ(r.launches.size(), 1u);
    EXPECT_EQ(r.launches[0], std::make_pair(Target(), std::string("/restart")));
    EXPECT_TRUE(r.failures.empty());

    const auto http = server.HttpRequests();
    ASSERT_EQ(http.size(), 3u);
    EXPECT_EQ(http[0].method, "GET");
    EXPECT_EQ(http[0].target, kUpdatePath + ".manifest");
    EXPECT_EQ(http[1].target, kUpdatePath + ".manifest.sig");
    EXPECT_EQ(http[2].method, "GET");
    EXPECT_EQ(http[2].target, kUpdatePath);

    ASSERT_FALSE(r.progress.empty());
    for (const auto& [text, percent] : r.progress)
        EXPECT_EQ(text, "Updating");
    EXPECT_EQ(r.progress.back().second, 100);
}

// Without an injected launcher the new program is started directly with "/restart", after
// the settings file the running program was given, so the new one reads the same settings:
// here a small script that writes the arguments it was given.
TEST_F(UpdaterTest, InstalledProgramIsStartedWithTheSettingsFileAndTheRestartArgument)
{
    ConferenceTestServer server;
    const std::string marker = dir_.file("restarted");
    const std::string settings = dir_.file("my settings.ini");
    const std::string program = "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker + "'\n";
    Publish(server, program);
    UpdateReports r;
    Controller::Updater::Options options;
    options.target = Target();
    options.timeouts.connect = 3s;
    Controller::Updater updater(
        locale_,
        [&r] {
            std::lock_guard<std::mutex> lock(r.mutex);
            ++r.completions;
            r.changed.notify_all();
        },
        {}, {}, options);
    updater.SetParams(server.Address(), false, {});
    updater.SetConfigFile(settings);
    updater.Do();
    ASSERT_TRUE(r.Wait([&] { return r.completions == 1; }));
    const std::string expected = "/config|" + settings + "|/restart|";
    EXPECT_TRUE(tqtest::WaitUntil([&] { return tqtest::ReadFile(marker) == expected; }, 20s))
        << tqtest::ReadFile(marker);
    EXPECT_EQ(Mode(Target()), "755");
}

// A build is installed only as its signed manifest describes it: the manifest verifies
// against the configured key, names this program and a version newer than the running
// one (an older build, validly signed when it was current, is refused), and the file has
// the manifest's hash. Without a key nothing is even fetched.
TEST_F(UpdaterTest, OnlyANewerBuildItsSignedManifestDescribesIsInstalled)
{
    std::string tampered = new_;
    tampered[10] = 'X';
    const std::string manifest = ManifestFor(new_);
    std::string raised = manifest;
    raised.replace(raised.find("595"), 3, "999");
    SigningKey other;
    struct Case
    {
        const char* name;
        std::string program;
        std::string manifest;
        std::string signature;
    };
    const Case cases[] = {
        {"tampered file", tampered, manifest, key_.Sign(manifest)},
        {"manifest changed after signing", new_, raised, key_.Sign(manifest)},
        {"signature of another key", new_, manifest, other.Sign(manifest)},
        {"malformed signature", new_, manifest, "not a signature"},
        {"older build", new_, ManifestFor(new_, 593), key_.Sign(ManifestFor(new_, 593))},
        {"the running build", new_, ManifestFor(new_, 594), key_.Sign(ManifestFor(new_, 594))},
        {"another program", new_, ManifestFor(new_, 595, "OtherProgram"),
         key_.Sign(ManifestFor(new_, 595, "OtherProgram"))},
        {"manifest without a version", new_, "name=TessellinkClient\nsha256=" + Sha256Hex(new_) + "\n",
         key_.Sign("name=TessellinkClient\nsha256=" + Sha256Hex(new_) + "\n")},
        {"unreadable version", new_, "name=TessellinkClient\nversion=59x\nsha256=" + Sha256Hex(new_) + "\n",
         key_.Sign("name=TessellinkClient\nversion=59x\nsha256=" + Sha256Hex(new_) + "\n")},
    };
    ConferenceTestServer server;
    for (const auto& c : cases)
    {
        server.SetUpdateFile("TessellinkClient", c.program, c.manifest, c.signature);
        ExpectRefused(server, c.name);
    }

    Publish(server, new_);
    lyr::config::set_string("Update", "PublicKey", "");
    tqtest::LogCapture errors("Error");
    const size_t asked = server.HttpRequests().size();
    ExpectRefused(server, "no key");
    EXPECT_TRUE(errors.Contains("PublicKey"));
    EXPECT_EQ(server.HttpRequests().size(), asked) << "the refused run fetched nothing";
}

TEST_F(UpdaterTest, TheSignatureMayComeAsBase64Text)
{
    ConferenceTestServer server;
    const std::string manifest = ManifestFor(new_);
    server.SetUpdateFile("TessellinkClient", new_, manifest, Common::toBase64(key_.Sign(manifest)) + "\n");
    UpdateReports r;
    auto updater = Make(r);
    updater->SetParams(server.Address(), false, {});
    updater->Do();
    ASSERT_TRUE(r.Wait([&] { return r.completions == 1; }));
    EXPECT_EQ(tqtest::ReadFile(Target()), new_);
}

TEST_F(UpdaterTest, UnwritableTargetIsLeftAsItWas)
{
    ConferenceTestServer server;
    Publish(server, new_);
    // A folder in the program's place: no rename can replace it, whoever runs the test.
    const std::string folder = dir_.file("bin/folder");
    ::mkdir(folder.c_str(), 0755);
    tqtest::WriteFile(folder + "/inside", "kept");
    UpdateReports r;
    auto updater = Make(r, folder);
    updater->SetParams(server.Address(), false, {});
    updater->Do();
    ASSERT_TRUE(r.Wait([&] { return !r.failures.empty(); }));
    updater.reset();
    EXPECT_EQ(tqtest::ReadFile(folder + "/inside"), "kept");
    EXPECT_EQ(Entries(Bin()), (std::vector<std::string>{"TessellinkClient", "folder"}));
    EXPECT_TRUE(r.launches.empty());
    EXPECT_EQ(r.completions, 0);

    // A folder the process may not write to (only meaningful without root's override).
    if (::geteuid() != 0)
    {
        ::chmod(Bin().c_str(), 0555);
        UpdateReports r2;
        auto second = Make(r2);
        second->SetParams(server.Address(), false, {});
        second->Do();
        ASSERT_TRUE(r2.Wait([&] { return !r2.failures.empty(); }));
        second.reset();
        ::chmod(Bin().c_str(), 0755);
        EXPECT_EQ(tqtest::ReadFile(Target()), old_);
        EXPECT_TRUE(r2.launches.empty());
    }
}

TEST_F(UpdaterTest, FailedDownloadsAreRetriedUntilTheFileArrivesAndDestroyingJoinsPromptly)
{
    ConferenceTestServer server; // nothing published yet: 404
    UpdateReports r;
    auto updater = Make(r);
    updater->SetParams(server.Address(), false, {});
    updater->Do();
    ASSERT_TRUE(server.WaitFor([&] { return server.HttpRequests().size() >= 3; }));
    EXPECT_TRUE(r.launches.empty());
    EXPECT_EQ(tqtest::ReadFile(Target()), old_);

    // The manifest is there, the file answers 200 with an empty body: retried too.
    Publish(server, new_);
    HttpTestResponse empty;
    empty.body = "";
    server.SetHttpResponse("GET", kUpdatePath, empty);
    auto programAsked = [&] {
        size_t n = 0;
        for (const auto& request : server.HttpRequests())
            n += request.target == kUpdatePath ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(server.WaitFor([&] { return programAsked() >= 2; }));
    EXPECT_TRUE(r.launches.empty());

    Publish(server, new_);
    ASSERT_TRUE(r.Wait([&] { return r.completions == 1; }));
    EXPECT_EQ(tqtest::ReadFile(Target()), new_);

    // A run that keeps failing ends as soon as the updater goes away: its pause is an hour,
    // so a destructor that waited it out would run into the test's time limit instead.
    ConferenceTestServer dead;
    UpdateReports r2;
    auto second = Make(r2, {}, 3s, std::chrono::hours(1), true);
    second->SetParams(dead.Address(), false, {});
    second->Do();
    ASSERT_TRUE(dead.WaitFor([&] { return dead.HttpRequests().size() >= 1; }));
    second.reset();
    EXPECT_TRUE(r2.launches.empty());
    EXPECT_EQ(r2.completions, 0);
}

// With proxy settings every download goes through the proxy: one of either kind that takes
// the credentials carries the three requests to the server (the proxy logged the
// connection to its port) and the build is installed; one that refuses them makes every
// attempt fail and be retried through it again, and the server never hears of the client.
TEST_F(UpdaterTest, DownloadsThroughAProxyAndNeverAroundOne)
{
    using tqtest::ProxyProcess;
    ConferenceTestServer server;
    Publish(server, new_);
    for (const auto kind : {ProxyProcess::Kind::Microsocks, ProxyProcess::Kind::Tinyproxy})
    {
        ASSERT_TRUE(ProxyProcess::Available(kind)) << "proxy program missing";
        ProxyProcess proxy(kind, "alice", "right");
        SCOPED_TRACE(proxy.type());
        const size_t asked = server.HttpRequests().size();
        {
            tqtest::LogCapture errors("Error");
            UpdateReports r;
            auto updater = Make(r);
            updater->SetParams(server.Address(), false,
                               tqtest::LoopbackProxy(proxy.type(), proxy.port(), "alice", "wrong"));
            updater->Do();
            // Refused, and tried through the proxy again after the pause.
            const auto refusals = [&] {
                size_t n = 0;
                for (const auto& line : errors.Lines())
                    n += line.find("Proxy connect to target failed") != std::string::npos;
                return n;
            };
            ASSERT_TRUE(tqtest::WaitUntil([&] { return refusals() >= 2; }, 20s))
                << ::testing::PrintToString(errors.Lines());
            updater.reset();
            EXPECT_EQ(server.HttpRequests().size(), asked);
            EXPECT_FALSE(proxy.Forwarded(server.Port()));
            EXPECT_EQ(r.completions, 0);
            EXPECT_TRUE(r.launches.empty());
            EXPECT_EQ(tqtest::ReadFile(Target()), old_);
        }
        UpdateReports r;
        auto updater = Make(r);
        updater->SetParams(server.Address(), false, tqtest::LoopbackProxy(proxy.type(), proxy.port(), "alice", "right"));
        updater->Do();
        ASSERT_TRUE(r.Wait([&] { return r.completions == 1; }));
        updater.reset();
        EXPECT_EQ(tqtest::ReadFile(Target()), new_);
        EXPECT_TRUE(proxy.Forwarded(server.Port()));
        EXPECT_EQ(server.HttpRequests().size(), asked + 3);
        // The next kind starts from the old program.
        tqtest::WriteFile(Target(), old_);
    }
}

// The main window may set the server again while a run waits for its file: attempts under
// way read the settings whole, and the next attempt asks the server set last.
TEST_F(UpdaterTest, ParamsSetDuringARetryingRunApplyToTheNextAttempt)
{
    ConferenceTestServer empty; // publishes nothing: every attempt is retried
    ConferenceTestServer publishing;
    Publish(publishing, new_);
    UpdateReports r;
    auto updater = Make(r);
    updater->SetParams(empty.Address(), false, {});
    updater->Do();
    ASSERT_TRUE(empty.WaitFor([&] { return empty.HttpRequests().size() >= 2; }));
    // Set over and over while attempts run.
    const size_t seen = empty.HttpRequests().size();
    while (empty.HttpRequests().size() < seen + 3)
        updater->SetParams(empty.Address(), false, {});
    updater->SetParams(publishing.Address(), false, {});
    ASSERT_TRUE(r.Wait([&] { return r.completions == 1; }));
    updater.reset();
    EXPECT_EQ(tqtest::ReadFile(Target()), new_);
    EXPECT_TRUE(r.failures.empty());
}

// A transfer that would take for ever (a server trickling its answer within every time
// limit, or one that never finishes the TLS handshake) keeps no one waiting: destroying
// the updater or starting a new run ends it at once, well before any limit.
TEST_F(UpdaterTest, StoppingCancelsATransferUnderWay)
{
    HttpTestResponse trickle; // 200 s for the whole body
    trickle.body = std::string(2000, 'n');
    trickle.pieces.assign(trickle.body.size(), 1);
    trickle.pause = 100ms;
    for (const bool byDo : {false, true})
    {
        for (const bool stalledTls : {false, true})
        {
            SCOPED_TRACE(std::string(byDo ? "Do" : "destroy") + (stalledTls ? ", TLS stalled" : ", trickle"));
            std::unique_ptr<tqtest::HttpTestServer> trickling;
            std::unique_ptr<tqtest::WsTestServer> stalled;
            std::string address;
            if (stalledTls)
            {
                tqtest::WsTestServer::Options options;
                options.tls = true;
                options.handshake = tqtest::WsTestServer::Handshake::StallTls;
                stalled = std::make_unique<tqtest::WsTestServer>(options);
                address = "127.0.0.1:" + std::to_string(stalled->Port());
            }
            else
            {
                trickling = std::make_unique<tqtest::HttpTestServer>([&](const tqtest::HttpTestRequest&) { return trickle; });
                address = "localhost:" + std::to_string(trickling->port());
            }
            UpdateReports r;
            auto updater = Make(r, {}, 600s);
            updater->SetParams(address, stalledTls, {});
            updater->Do();
            if (stalledTls)
                ASSERT_TRUE(stalled->WaitFor([&] { return stalled->ConnectionCount() == 1; }));
            else
                ASSERT_TRUE(tqtest::WaitUntil([&] { return trickling->Requests().size() == 1; }, 20s));

            auto stopped = std::async(std::launch::async, [&] {
                if (byDo)
                    updater->Do();
                else
                    updater.reset();
            });
            if (stopped.wait_for(5s) != std::future_status::ready)
            {
                ADD_FAILURE() << "the transfer held the stopping thread";
                stalled.reset(); // the servers going away end it
                trickling.reset();
            }
            stopped.get();
            updater.reset();
            EXPECT_EQ(tqtest::ReadFile(Target()), old_);
            EXPECT_TRUE(r.launches.empty());
        }
    }
}

// A second update in one process replaces the same file: once the program was replaced,
// its link names "<path> (deleted)", which must become neither the file written nor the
// program started. A probe program updates a copy of itself twice.
TEST_F(UpdaterTest, ASecondUpdateInOneProcessReplacesTheSameFile)
{
    std::filesystem::copy_file(tqtest::BinaryDir() + "/tests/support/tq_update_probe", Target(),
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(Target().c_str(), 0755);
    ConferenceTestServer server;
    Publish(server, new_);
    const std::string settings = dir_.file("probe.conf");
    tqtest::WriteFile(settings, "[Update]\nPublicKey=" + key_.PublicB64() + "\n");

    tqtest::Subprocess::Options options;
    options.stdout_path = dir_.file("probe.out");
    options.stderr_path = dir_.file("probe.err");
    tqtest::Subprocess probe({Target(), server.Address(), settings}, options);
    ASSERT_EQ(probe.ExitCode(120s), 0) << tqtest::ReadFile(dir_.file("probe.err"));

    EXPECT_EQ(tqtest::ReadFile(dir_.file("probe.out")), "completed " + Target() + "\ncompleted " + Target() + "\n");
    EXPECT_EQ(Entries(Bin()), std::vector<std::string>{"TessellinkClient"});
    EXPECT_EQ(tqtest::ReadFile(Target()), new_);
}

// A program that is replaced but cannot be started is its own outcome: the update is in
// place (the user restarts, rather than updates by hand), and no completion is reported.
TEST_F(UpdaterTest, InstalledButNotStartedIsItsOwnOutcome)
{
    ConferenceTestServer server;
    Publish(server, new_);
    for (const bool listening : {true, false})
    {
        SCOPED_TRACE(listening ? "with its own callback" : "told as a failure");
        tqtest::WriteFile(Target(), old_);
        UpdateReports r;
        Controller::Updater::Options options;
        options.target = Target();
        options.firstPause = 50ms;
        options.timeouts.connect = 3s;
        options.timeouts.idle = 3s;
        options.launcher = [](const std::string&, const std::vector<std::string>&) { return false; };
        Controller::Updater updater(
            locale_,
            [&r] {
                std::lock_guard<std::mutex> lock(r.mutex);
                ++r.completions;
            },
            {},
            [&r](std::string_view reason) {
                std::lock_guard<std::mutex> lock(r.mutex);
                r.failures.emplace_back(reason);
                r.changed.notify_all();
            },
            options);
        std::vector<std::string> restartFailures;
        if (listening)
            updater.SetRestartFailedCallback([&](std::string_view reason) {
                std::lock_guard<std::mutex> lock(r.mutex);
                restartFailures.emplace_back(reason);
                r.changed.notify_all();
            });
        updater.SetParams(server.Address(), false, {});
        updater.Do();
        ASSERT_TRUE(r.Wait([&] { return !restartFailures.empty() || !r.failures.empty(); }));
        std::lock_guard<std::mutex> lock(r.mutex);
        const std::vector<std::string> told{"the new program is installed but cannot be started"};
        EXPECT_EQ(listening ? restartFailures : r.failures, told);
        EXPECT_TRUE(listening ? r.failures.empty() : restartFailures.empty());
        EXPECT_EQ(r.completions, 0);
        EXPECT_EQ(tqtest::ReadFile(Target()), new_);
    }
}

TEST(UpdaterPath, OwnPathIsTheRunningProgram)
{
    const std::string path = Controller::get_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path, std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(UpdaterVerify, RejectsMalformedKeysAndSignatures)
{
    SigningKey key;
    const std::string data = "payload";
    std::string error;
    EXPECT_TRUE(Controller::Updater::Verify(data, key.Sign(data), key.PublicB64(), error));
    EXPECT_FALSE(Controller::Updater::Verify(data, key.Sign(data), "AAAA", error));
    EXPECT_FALSE(Controller::Updater::Verify(data, "", key.PublicB64(), error));
    EXPECT_FALSE(Controller::Updater::Verify(data + "!", key.Sign(data), key.PublicB64(), error));
    EXPECT_FALSE(error.empty());
}
