// The record switch of the real program against the conferencing test server: a conference
// joined with the switch on leaves a WebM file in the recordings folder, named by the local
// date and time, that ffprobe reads with a VP8 and an Opus stream spanning the conference;
// a name already taken (a recording made in the same second) is never overwritten but gets a
// suffix; and a conference that keeps recording to its presenters and moderators refuses the
// switch, turns it off and tells the user. The muxer's libraries are mapped into the program
// only by a recording that starts, never by one refused.

#include "client/RecordName.h"
#include "proto/CommandType.h"
#include "tests/client/ColourStreams.h"
#include "tests/support/AppRig.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace client_recording_app
{

namespace
{

constexpr const char* kTag = "recorded";
constexpr std::int64_t kAliceId = 101;
constexpr std::int64_t kFounderId = 555;
constexpr int kHangupX = 128, kHangupY = 55;
constexpr std::uint32_t kDenyRecordChange = 0x200;
constexpr const char* kEarlier = "an earlier recording";

std::set<std::string> Files(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.insert(folder + "/" + entry->d_name);
        ::closedir(dir);
    }
    return names;
}

// True when the process has a file whose name contains `library` mapped.
bool MapsLibrary(pid_t pid, const std::string& library)
{
    return tqtest::ReadFile("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
}

constexpr const char* kMuxerLibrary = "/libavformat.so";

class RecordingApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        rig_.Server().AddAccount(alice_);
        folder_ = rig_.Dir() + "/recordings";
        ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    }

    // A conference with one member whose camera sends red.
    void AddConference(std::int64_t founder, std::uint32_t grants)
    {
        Proto::Conference conference(kTag);
        conference.name = "Recorded";
        conference.founder_id = founder;
        conference.grants = grants;
        rig_.Server().AddConference(conference);
        Proto::Member bob;
        bob.id = 202;
        bob.login = "bob";
        bob.name = "Bob";
        bob.has_camera = true;
        tqtest::TestRemoteDevice camera;
        camera.deviceId = 7001;
        camera.deviceType = Proto::DeviceType::Camera;
        camera.authorSsrc = 0x5001;
        camera.name = "Bob camera";
        camera.resolution = Video::r640x360;
        rig_.Server().AddRemoteMember(kTag, bob, {camera});
        streams_ = std::make_unique<clienttest::ColourStreams>(rig_.Server().Relay(kTag).Port(), Video::r640x360);
        streams_->Add(0x5001, 0xFF0000);
    }

    tqtest::AppRig::Client& Join()
    {
        tqtest::Settings settings = tqtest::Merge(rig_.SignIn(alice_), {
                                                                           {"MainFrame", {{"HideToTray", "0"}}},
                                                                           {"CaptureDevices",
                                                                            {{"CameraEnabled", "0"},
                                                                             {"MicrophoneEnabled", "0"}}},
                                                                           {"Record",
                                                                            {{"Enabled", "1"}, {"Path", folder_}}},
                                                                       });
        auto& app = rig_.Start("alice", settings, {std::string("tq://conference/") + kTag}, false);
        window_ = app.Window();
        EXPECT_NE(window_, 0u) << app.Log();
        EXPECT_TRUE(app.WaitForLog("Conference connected", 60s)) << app.Log();
        session_ = rig_.Server().SessionOf(kAliceId).value_or(0);
        return app;
    }

    static tqtest::AppRig::Options Options()
    {
        tqtest::AppRig::Options options;
        options.server = true;
        return options;
    }

    tqtest::AppRig rig_{Options()};
    const tqtest::TestAccount alice_{"alice", "s3cret-pw", kAliceId, "Alice"};
    std::string folder_;
    std::unique_ptr<clienttest::ColourStreams> streams_;
    xcb_window_t window_ = 0;
    std::size_t session_ = 0;
};

TEST_F(RecordingApp, AConferenceLeavesAWebMBesideAnEarlierRecordingOfTheSameSecond)
{
    AddConference(kAliceId, 0);
    // Recordings made earlier under every name of the next two minutes: this one must take
    // a name of its own and leave theirs alone.
    const std::time_t now = std::time(nullptr);
    std::set<std::string> earlier;
    for (std::time_t t = now - 2; t <= now + 120; ++t)
    {
        std::tm local{};
        localtime_r(&t, &local);
        const std::string name = Client::RecordName(folder_, local, false);
        std::ofstream(name) << kEarlier;
        earlier.insert(name);
    }

    auto& app = Join();
    ASSERT_TRUE(app.WaitForLog("recording the conference into ", 30s)) << app.Log();
    EXPECT_TRUE(MapsLibrary(app.Pid(), kMuxerLibrary));
    const auto started = std::chrono::steady_clock::now();
    // The member's stream reaches the program (and so the recording) before the time is taken.
    auto& relay = rig_.Server().Relay(kTag);
    ASSERT_TRUE(relay.WaitFor([&] { return relay.LearnedReceivers(0x5001) > 0; }, 60s)) << app.Log();
    std::this_thread::sleep_for(4s); // the conference's length, which the file must have

    ASSERT_TRUE(rig_.Click(window_, kHangupX, kHangupY));
    // The press is on the screen: the conference lasted at least this long, whenever the
    // window takes the press and stops the recording.
    const double hungUp = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(rig_.Server().WaitForReceived(session_, CommandType::DisconnectFromConference, 1, 30s)) << app.Log();
    const double length = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(app.WaitForLog("Disconnected from conference")) << app.Log();

    std::set<std::string> made;
    for (const std::string& f : Files(folder_))
        if (!earlier.count(f))
            made.insert(f);
    ASSERT_EQ(made.size(), 1u) << app.Log();
    const std::string file = *made.begin();
    // "<folder>/<year>.<month>.<day>-<hour>.<minute>.<second>_1.mkv": a taken name with the
    // recorder's suffix.
    const std::string taken = file.substr(0, file.size() - std::string("_1.mkv").size()) + ".mkv";
    EXPECT_EQ(file.substr(file.size() - 6), "_1.mkv") << file;
    EXPECT_TRUE(earlier.count(taken)) << file;
    EXPECT_NE(app.Log().find("recording the conference into " + file), std::string::npos);
    for (const std::string& f : earlier)
        ASSERT_EQ(tqtest::ReadFile(f), kEarlier) << f;

    // The finished file, as a player reads it.
    ASSERT_TRUE(tqtest::WaitUntil(
        [&] { return tqtest::ProbeMedia(file, rig_.Dir() + "/probe.txt").duration > 0; }, 20s))
        << app.Log();
    const tqtest::MediaProbe probed = tqtest::ProbeMedia(file, rig_.Dir() + "/probe.txt");
    EXPECT_EQ(probed.codecs, (std::vector<std::string>{"vp8", "opus"}));
    // The recording lasts as long as the conference did, on a busy machine too: a writer that
    // falls behind catches up rather than dropping time. It began before the log line was
    // seen and ends when the window takes the hang-up, after the press and before the server
    // hears of the leave: the leave first stops every session of the conference, which a
    // loaded machine takes seconds over. A writer behind when it is stopped still writes the
    // time up to the Stop.
    RecordProperty("recorded_seconds", std::to_string(probed.duration));
    RecordProperty("conference_seconds", std::to_string(length));
    EXPECT_GT(probed.duration, hungUp - 1.0)
        << "recorded " << probed.duration << " s of at least " << hungUp << " s\n" << app.Log();
    EXPECT_LT(probed.duration, length + 1.5) << "recorded " << probed.duration << " s of at most " << length << " s";
}

TEST_F(RecordingApp, AConferenceThatKeepsRecordingToItsModeratorsRefusesTheSwitch)
{
    // Someone else's conference: Alice is neither its presenter nor its moderator.
    AddConference(kFounderId, kDenyRecordChange);
    auto& app = Join();
    EXPECT_TRUE(app.WaitForLog("recording denied: You are not allowed to record this conference.", 30s)) << app.Log();
    EXPECT_FALSE(rig_.Screenshot(window_, "record-denied.png").empty());
    EXPECT_EQ(app.Log().find("recording the conference into"), std::string::npos);
    EXPECT_TRUE(Files(folder_).empty());
    EXPECT_FALSE(MapsLibrary(app.Pid(), kMuxerLibrary));

    // The switch is off when the program has ended (the settings file is written at the end).
    rig_.Peer().SendDeleteRequest(window_);
    ASSERT_EQ(app.ExitCode(60s), 0) << app.Log();
    EXPECT_EQ(app.Setting("Record", "Enabled"), "0");
    EXPECT_TRUE(Files(folder_).empty());
}

} // namespace

} // namespace client_recording_app
