// One instance per account: the marker, the hand-over to the running instance's watcher,
// "/restart", "/reset" and markers left by killed instances, in this process and between
// real tqclient processes.

#include "app/ActivateHandler.h"
#include "app/Client.h"
#include "app/SrvUsrCode.h"
#include "app/config.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbDisplay.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace ipc = boost::interprocess;

namespace
{

using steady = std::chrono::steady_clock;

// A private account: its own settings file where a child started in `dir` with no HOME
// finds "~/.tqclient/tqclient.conf", and a server address no other test uses.
class Account : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device rd;
        address_ = "test" + std::to_string(getpid()) + "-" + std::to_string(rd()) + ":8778";
        std::filesystem::create_directories(dir_.path() + "/~/.tqclient");
        config_ = dir_.path() + "/~/.tqclient/tqclient.conf";
        tqtest::WriteFile(config_, "[Application]\nResources = " + tqtest::SourceDir() +
                                       "/res\n\n[Connection]\nAddress = " + address_ +
                                       "\n\n[Credentials]\nLogin = tester\n\n[User]\nLogLevel = 2\nLogOnlyConsole = 1\n");
        // This process reaches the same file through a link: a path holding "~/" would be
        // expanded to the real home folder here, where HOME is set.
        const auto link = dir_.file("account.conf");
        std::filesystem::create_symlink(config_, link);
        lyr::config::use_ini_file(link);
        name_ = Client::MarkerName();
        ASSERT_NE(name_.find(Common::SrvUsrCode(address_, "tester")), std::string::npos);
    }

    void TearDown() override
    {
        Client::ReleaseMarker();
        ipc::shared_memory_object::remove(name_.c_str());
        lyr::config::release();
    }

    // tqclient started as a user would, with the settings of this account.
    std::unique_ptr<tqtest::Subprocess> Start(std::vector<std::string> args, const std::string& tag)
    {
        const std::string binary = tqtest::BinaryDir() + "/tqclient";
        EXPECT_EQ(access(binary.c_str(), X_OK), 0) << "build the tqclient target first: " << binary;
        args.insert(args.begin(), binary);
        // A running instance needs a display: without one the program ends at once.
        if (!display_)
            display_ = std::make_unique<tqtest::XvfbDisplay>();
        EXPECT_FALSE(display_->name().empty()) << "Xvfb did not start";
        tqtest::Subprocess::Options options;
        options.cwd = dir_.path();
        options.env = {{"HOME", std::nullopt}, {"DISPLAY", display_->name()}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
        options.stdout_path = dir_.file(tag + ".out");
        options.stderr_path = dir_.file(tag + ".err");
        return std::make_unique<tqtest::Subprocess>(args, options);
    }

    std::unique_ptr<tqtest::XvfbDisplay> display_;

    std::string Out(const std::string& tag) { return tqtest::ReadFile(dir_.file(tag + ".out")); }
    std::string Err(const std::string& tag) { return tqtest::ReadFile(dir_.file(tag + ".err")); }

    bool MarkerExists() const { return std::filesystem::exists("/dev/shm/" + name_); }

    // True when some process holds the marker's lock (a running instance).
    bool MarkerLocked() const
    {
        try
        {
            ipc::shared_memory_object object(ipc::open_only, name_.c_str(), ipc::read_only);
            const int fd = object.get_mapping_handle().handle;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            {
                flock(fd, LOCK_UN);
                return false;
            }
            return true;
        }
        catch (const ipc::interprocess_exception&)
        {
            return false;
        }
    }

    tqtest::TempDir dir_;
    std::string address_;
    std::string config_;
    std::string name_;
};

struct Received
{
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<steady::time_point> times;
    void Add(std::string_view message)
    {
        std::lock_guard lock(mutex);
        messages.emplace_back(message);
        times.push_back(steady::now());
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

const std::string kWarning = "Warning: App is already started. If the application did not quit correctly before "
                             "that, run tqclient /reset\n";

} // namespace

TEST_F(Account, FirstStartMakesAPrivateMarker)
{
    EXPECT_EQ(name_.rfind("TessellinkClientRunned" + std::to_string(getuid()) + "_", 0), 0u) << name_;
    EXPECT_FALSE(Client::IsAlreadyRunning(false, ""));
    EXPECT_EQ(Client::HeldMarkerName(), name_);
    struct stat st{};
    ASSERT_EQ(stat(("/dev/shm/" + name_).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 100);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(MarkerLocked());

    Client::ReleaseMarker();
    EXPECT_FALSE(MarkerExists());
    EXPECT_EQ(Client::HeldMarkerName(), "");
}

TEST_F(Account, SecondStartHandsOverToTheWatcher)
{
    ASSERT_FALSE(Client::IsAlreadyRunning(false, ""));
    Received received;
    Client::ActivateHandler watcher([&](std::string_view m) { received.Add(m); });

    // A second start in this very process looks like any other: its own descriptor, no lock.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Client::IsAlreadyRunning(false, "connect_to_conference:abc"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kWarning);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return received.Count() == 1; }, 10s));

    // A message longer than 99 bytes is cut to 99; an empty one delivers nothing.
    const std::string long_message = "connect_to_conference:" + std::string(150, 'x');
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Client::IsAlreadyRunning(false, long_message));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return received.Count() >= 2; }, 10s));
    EXPECT_TRUE(Client::IsAlreadyRunning(false, ""));
    // The next message handed over is the next one the watcher gives: the empty one gave none.
    EXPECT_TRUE(Client::IsAlreadyRunning(false, "connect_to_conference:next"));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return received.Count() >= 3; }, 10s));

    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.messages.size(), 3u);
    EXPECT_EQ(received.messages[0], "connect_to_conference:abc");
    EXPECT_EQ(received.messages[2], "connect_to_conference:next");
    EXPECT_EQ(received.messages[1], long_message.substr(0, 99));

    // The block is empty again.
    ipc::shared_memory_object object(ipc::open_only, name_.c_str(), ipc::read_only);
    ipc::mapped_region region(object, ipc::read_only);
    const auto* block = static_cast<const char*>(region.get_address());
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(block[i], 0) << i;
}

// Starts that come while the running instance is still handling the last message: the next
// link is neither wiped by the watcher clearing what it took, nor by a start with no link.
TEST_F(Account, AStartWhileTheLastMessageIsHandledLosesNothing)
{
    ASSERT_FALSE(Client::IsAlreadyRunning(false, ""));
    Received received;
    std::atomic<bool> release{false};
    Client::ActivateHandler watcher([&](std::string_view m) {
        received.Add(m);
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    });

    testing::internal::CaptureStderr();
    EXPECT_TRUE(Client::IsAlreadyRunning(false, "connect_to_conference:first"));
    ASSERT_TRUE(tqtest::WaitUntil([&] { return received.Count() == 1; }, 10s));
    // The watcher is still inside its callback for the first.
    EXPECT_TRUE(Client::IsAlreadyRunning(false, "connect_to_conference:second"));
    EXPECT_TRUE(Client::IsAlreadyRunning(false, ""));
    release = true;
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return received.Count() >= 2; }, 10s));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * Client::ActivateHandler::kPollMs));
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.messages, (std::vector<std::string>{"connect_to_conference:first", "connect_to_conference:second"}));
}

TEST_F(Account, MarkerOfADeadOwnerIsTakenOver)
{
    {
        // What a killed instance leaves: the object with a message in it, and no lock.
        ipc::shared_memory_object object(ipc::create_only, name_.c_str(), ipc::read_write, ipc::permissions(0600));
        object.truncate(100);
        ipc::mapped_region region(object, ipc::read_write);
        std::memcpy(region.get_address(), "connect_to_conference:old", 25);
    }
    EXPECT_FALSE(Client::IsAlreadyRunning(false, "connect_to_conference:new"));
    EXPECT_EQ(Client::HeldMarkerName(), name_);
    EXPECT_TRUE(MarkerLocked());

    // The stale message is not handed to the new owner's watcher.
    Received received;
    {
        Client::ActivateHandler watcher([&](std::string_view m) { received.Add(m); });
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(received.Count(), 0u);
}

// The marker's name is known to every local user. An object under it that is not this
// user's alone is never used: not taken over, not handed a link, not waited for and not
// watched; the start runs without a marker and says why on "Error".
TEST_F(Account, MarkerNotOwnedByThisUserAloneIsRefused)
{
    const std::string path = "/dev/shm/" + name_;
    const std::string planted = "connect_to_conference:planted";
    const std::string other_user[] = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto as_other_user = [&](std::vector<std::string> command) {
        command.insert(command.begin(), std::begin(other_user), std::end(other_user));
        return command;
    };
    // Another user's object, open to all, holding a message of its own.
    auto plant_foreign = [&] {
        tqtest::Subprocess make(as_other_user({"sh", "-c", "umask 0; printf '%-100s' \"$1\" > \"$2\"", "sh",
                                               planted, path}),
                                {});
        ASSERT_EQ(make.ExitCode(30s), 0);
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(st.st_uid, 65534u);
    };

    struct Case
    {
        const char* name;
        std::function<void()> plant;
        bool locked_by_other = false;
    };
    const std::vector<Case> cases = {
        {"another user's", plant_foreign},
        {"another user's, locked by that user", plant_foreign, true},
        {"own but writable by others",
         [&] {
             tqtest::WriteFile(path, planted + std::string(100 - planted.size(), ' '));
             ASSERT_EQ(chmod(path.c_str(), 0622), 0);
         }},
        {"a link to an own file",
         [&] {
             const std::string target = dir_.file("target");
             tqtest::WriteFile(target, planted + std::string(100 - planted.size(), ' '));
             ASSERT_EQ(chmod(target.c_str(), 0600), 0);
             std::filesystem::create_symlink(target, path);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        c.plant();
        std::unique_ptr<tqtest::Subprocess> holder;
        if (c.locked_by_other)
        {
            holder = std::make_unique<tqtest::Subprocess>(as_other_user({"flock", "-x", path, "sleep", "120"}),
                                                          tqtest::Subprocess::Options{});
            ASSERT_TRUE(tqtest::WaitUntil([&] { return MarkerLocked(); }, 30s));
        }
        const std::string before = tqtest::ReadFile(path);

        tqtest::LogCapture errors("Error");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Client::IsAlreadyRunning(false, "connect_to_conference:abc"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(Client::HeldMarkerName(), "");
        EXPECT_TRUE(errors.Contains("running without a marker")) << (errors.Count() ? errors.Lines()[0] : "");
        EXPECT_EQ(tqtest::ReadFile(path), before); // nothing handed over, nothing cleared

        // Nor is it watched: a link left in it later reaches nobody.
        Received received;
        {
            Client::ActivateHandler watcher([&](std::string_view m) { received.Add(m); });
            std::string block = tqtest::ReadFile(path);
            block[0] = 'c';
            tqtest::WriteFile(path, block);
            std::this_thread::sleep_for(600ms);
        }
        EXPECT_EQ(received.Count(), 0u);
        std::filesystem::remove(path);
    }
}

TEST_F(Account, ConferenceLinkFromARealSecondStart)
{
    ASSERT_FALSE(Client::IsAlreadyRunning(false, ""));
    Received received;
    Client::ActivateHandler watcher([&](std::string_view m) { received.Add(m); });

    auto second = Start({"tq://conference/abc"}, "second");
    EXPECT_EQ(second->ExitCode(60s), 0) << Err("second");
    EXPECT_EQ(Err("second"), kWarning);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return received.Count() == 1; }, 10s));
    {
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.messages[0], "connect_to_conference:abc");
    }

    // A link with a fifth piece has no tag: the start ends, nothing is delivered; a link
    // that merely contains "/reset" is a link, not the switch.
    auto no_tag = Start({"tq://conference/abc/"}, "no_tag");
    EXPECT_EQ(no_tag->ExitCode(60s), 0);
    auto word = Start({"tq://conference/reset"}, "word");
    EXPECT_EQ(word->ExitCode(60s), 0);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return received.Count() == 2; }, 10s));
    // One more hand-over from this process: the next message the watcher gives is that one,
    // so nothing else arrived in between.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Client::IsAlreadyRunning(false, "connect_to_conference:last"));
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tqtest::WaitUntil([&] { return received.Count() >= 3; }, 10s));
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.messages.size(), 3u);
    EXPECT_EQ(received.messages[1], "connect_to_conference:reset");
    EXPECT_EQ(received.messages[2], "connect_to_conference:last");
    EXPECT_TRUE(MarkerLocked()); // still ours
}

TEST_F(Account, RestartWaitsForThePreviousInstance)
{
    ASSERT_FALSE(Client::IsAlreadyRunning(false, ""));
    auto restarted = Start({"/restart"}, "restart");
    // It keeps waiting while we hold the marker and hands nothing over.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(restarted->Running());
    EXPECT_EQ(Out("restart").find("Application started"), std::string::npos);
    EXPECT_EQ(Err("restart").find("Warning: App is already started"), std::string::npos);

    Client::ReleaseMarker();
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Out("restart").find("Application started") != std::string::npos; },
                                  30s))
        << Out("restart") << Err("restart");
    EXPECT_TRUE(tqtest::WaitUntil([&] { return MarkerLocked(); }, 10s));
    EXPECT_TRUE(restarted->Running());
}

TEST_F(Account, KilledInstanceDoesNotBlockTheNextStart)
{
    auto first = Start({}, "first");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Out("first").find("The application started") != std::string::npos; },
                                  30s))
        << Out("first") << Err("first");
    EXPECT_TRUE(MarkerLocked());
    first->Signal(SIGKILL);
    first->Wait(30s);
    EXPECT_TRUE(MarkerExists()); // left behind, but its lock died with the process

    auto next = Start({}, "next");
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Out("next").find("The application started") != std::string::npos; },
                                  30s))
        << Out("next") << Err("next");
    EXPECT_TRUE(next->Running());
    EXPECT_EQ(Err("next").find("Warning: App is already started"), std::string::npos);
}

TEST_F(Account, TwoRealInstancesHandOver)
{
    auto first = Start({}, "first");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return Out("first").find("The application started") != std::string::npos; },
                                  30s))
        << Out("first") << Err("first");

    auto second = Start({"tq://conference/abc"}, "second");
    EXPECT_EQ(second->ExitCode(60s), 0);
    EXPECT_EQ(Err("second"), kWarning);
    EXPECT_TRUE(tqtest::WaitUntil(
        [&] {
            return Out("first").find("MainFrame :: ActivateCallback, message: connect_to_conference:abc") !=
                   std::string::npos;
        },
        10s))
        << Out("first");

    // "/reset" removes the marker, so that start runs beside the first.
    auto reset = Start({"/reset"}, "reset");
    EXPECT_TRUE(tqtest::WaitUntil([&] { return Out("reset").find("The application started") != std::string::npos; },
                                  30s))
        << Out("reset") << Err("reset");
    EXPECT_TRUE(first->Running());
}
