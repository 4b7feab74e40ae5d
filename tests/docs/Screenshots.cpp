// The pictures of the documentation, taken from the real program (scripts/screenshots runs
// this): for each theme, Ann signed in with her contacts, groups, conferences and a chat
// (the main window), Ann in a three-way call with Ben and Cid, each sending the pattern
// camera (Ann's window), and the settings window open on its camera section. Three
// `tqclient` processes on the test rig's desktop, signed in to the conferencing test server;
// each picture is taken once what it shows is on screen (the grid's pictures and names, the
// settings window's preview) and written as PNG into the folder named by TQ_SCREENSHOTS.
//
// Not a test of the suite: without TQ_SCREENSHOTS it skips.

#include "app/SrvUsrCode.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/ScreenControls.h"
#include "tests/support/Wait.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;

namespace
{

constexpr const char* kTag = "weekly-team";
// The main window's places (1200 x 700): the toolbar's hang-up button and the main menu's.
const tqtest::Place kHangUp{tqtest::Place::From::TopLeft, 128, 55};
const tqtest::Place kMenu{tqtest::Place::From::TopRight, 26, 56};
// The contact list's first contact row: under the group's heading, 32 pixels a row.
const tqtest::Place kBensRow{tqtest::Place::From::TopLeft, 120, 159 + 32 + 16};
// The grid between the list panel and the chat pane, and the pattern camera's red quarter.
const tqtest::ScreenArea kGrid{310, 90, 900, 690};
constexpr std::uint32_t kPatternRed = 0xFF0000;

class Screenshots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* out = std::getenv("TQ_SCREENSHOTS");
        if (out == nullptr || *out == '\0')
            GTEST_SKIP() << "TQ_SCREENSHOTS names the folder the pictures go to";
        out_ = out;
        std::filesystem::create_directories(out_);
    }

    static tqtest::AppRig::Options Options()
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.env["TQ_CAMERA_DRIVER"] = "pattern";
        return options;
    }

    // The people, their contacts, groups and conferences, and a few messages of Ben's to Ann.
    void Populate(tqtest::AppRig& rig)
    {
        ann_.contacts = {ben_.id, cid_.id, eve_.id};
        ben_.contacts = {ann_.id, cid_.id};
        cid_.contacts = {ann_.id, ben_.id};
        for (const auto* account : {&ann_, &ben_, &cid_, &eve_})
            rig.Server().AddAccount(*account);
        rig.Server().SetGroups({Proto::Group(1, 0, "design", "Design", ann_.id, "", 0x2, 0, false)});
        std::vector<Proto::Member> members;
        for (const auto* account : {&ann_, &ben_, &cid_})
            members.emplace_back(account->id, Proto::MemberState::Offline, account->login, account->name, "",
                                 std::vector<Proto::Group>{});
        rig.Server().AddConference(Proto::Conference(9001, kTag, "Weekly team", "", ann_.name, ann_.id,
                                                     Proto::ConferenceType::Symmetric, 0, 0, members, false,
                                                     false, false, false));
        rig.Server().AddConference(Proto::Conference(9002, "release-review", "Release review", "", ben_.name,
                                                     ben_.id, Proto::ConferenceType::Asymmetric, 0, 0, members,
                                                     false, false, false, false));
        const char* texts[] = {"Morning! Are we still on for the weekly call?", "I've put the slides in the group.",
                               "Starting in five minutes."};
        std::int64_t at = 1767000000;
        int n = 1;
        for (const char* text : texts)
        {
            Proto::Message m;
            m.guid = "00000000-0000-4000-8000-00000000000" + std::to_string(n++);
            m.dt = at += 60;
            m.type = Proto::MessageType::Text;
            m.author_id = m.sender_id = ben_.id;
            m.author_name = m.sender_name = ben_.name;
            m.subscriber_id = ann_.id;
            m.subscriber_name = ann_.name;
            m.status = Proto::MessageStatus::Sended;
            m.text = std::string(R"({"type":"simple","message":")") + text + "\"}";
            rig.Server().AddStoredMessage(m);
        }
    }

    tqtest::AppRig::Client& Start(tqtest::AppRig& rig, const tqtest::TestAccount& account, const std::string& theme,
                                  const std::vector<std::string>& args = {})
    {
        tqtest::Settings settings = tqtest::Merge(rig.SignIn(account), {{"User", {{"Theme", theme}}},
                                                                        {"MainFrame", {{"HideToTray", "0"}}}});
        return rig.Start(account.login + (args.empty() ? "" : "-link"), settings, args, args.empty());
    }

    void Save(tqtest::AppRig& rig, xcb_window_t w, const std::string& name)
    {
        // The pointer out of the way: no tooltip or hovered row in the picture.
        rig.Desktop().XDoTool({"mousemove", "1910", "1070"});
        std::this_thread::sleep_for(500ms);
        const std::string taken = rig.Screenshot(w, name);
        ASSERT_FALSE(taken.empty()) << name;
        std::filesystem::copy_file(taken, std::filesystem::path(out_) / name,
                                   std::filesystem::copy_options::overwrite_existing);
        std::printf("screenshot: %s\n", (std::filesystem::path(out_) / name).c_str());
    }

    void ForgetMarkers(tqtest::AppRig& rig)
    {
        for (const auto* account : {&ann_, &ben_, &cid_})
        {
            const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                       Common::SrvUsrCode(rig.Server().Address(), account->login);
            boost::interprocess::shared_memory_object::remove(marker.c_str());
        }
    }

    std::string out_;
    tqtest::TestAccount ann_{"ann", "ann-pw-1", 801, "Ann Lee"};
    tqtest::TestAccount ben_{"ben", "ben-pw-2", 802, "Ben Okafor"};
    tqtest::TestAccount cid_{"cid", "cid-pw-3", 803, "Cid Novak"};
    tqtest::TestAccount eve_{"eve", "eve-pw-4", 804, "Eve Sato"};
};

TEST_F(Screenshots, MainWindowThreeWayCallAndSettingsInBothThemes)
{
    for (const std::string theme : {"dark", "light"})
    {
        SCOPED_TRACE(theme);
        tqtest::AppRig rig(Options());
        ASSERT_TRUE(rig.ok());
        tqtest::ScreenControls screen(rig, theme);
        Populate(rig);

        // Signed in: her lists and Ben's messages, his conversation opened.
        auto& ann = Start(rig, ann_, theme);
        const xcb_window_t a = ann.Window();
        ASSERT_NE(a, 0u) << ann.Log();
        std::optional<std::size_t> session;
        ASSERT_TRUE(rig.Server().WaitFor([&] { return (session = rig.Server().SessionOf(ann_.id)).has_value(); }, 60s));
        ASSERT_TRUE(rig.Server().WaitForSent(*session, CommandType::DeliveryMessages, 1, 60s)) << ann.Log();
        ASSERT_TRUE(screen.Front(a));
        std::this_thread::sleep_for(2s); // the lists and the badge are drawn after the store took them
        // Ben's conversation, his row the first under Ann's group.
        ASSERT_TRUE(screen.Click(a, kBensRow));
        std::this_thread::sleep_for(1s);
        Save(rig, a, "main-window-" + theme + ".png");

        // The three-way call: Ben and Cid join from the conference's link with their cameras,
        // then Ann, whose link goes to her running program.
        auto& ben = Start(rig, ben_, theme, {std::string("tq://conference/") + kTag});
        auto& cid = Start(rig, cid_, theme, {std::string("tq://conference/") + kTag});
        ASSERT_TRUE(rig.Server().WaitFor([&] { return rig.Server().Participants(kTag).size() == 2; }, 90s))
            << ben.Log() << cid.Log();
        auto& handover = Start(rig, ann_, theme, {std::string("tq://conference/") + kTag});
        EXPECT_EQ(handover.ExitCode(60s), 0) << handover.Log();
        ASSERT_TRUE(rig.Server().WaitFor([&] { return rig.Server().Participants(kTag).size() == 3; }, 60s))
            << ann.Log();
        ASSERT_TRUE(screen.Front(a));
        int cameras = 0;
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                screen.Front(a);
                return (cameras = screen.CountPatches(a, kPatternRed, kGrid, 24, 300)) >= 3;
            },
            60s))
            << cameras << " pictures in Ann's grid";
        std::this_thread::sleep_for(1s); // the speaker marks settle
        Save(rig, a, "three-way-call-" + theme + ".png");

        // Ann hangs up; the settings window, opened on its camera section from the menu.
        ASSERT_TRUE(screen.Click(a, kHangUp));
        ASSERT_TRUE(ann.WaitForLog("Disconnected from conference", 30s)) << ann.Log();
        ASSERT_TRUE(screen.Click(a, kMenu));
        std::this_thread::sleep_for(300ms); // the popup is drawn by the event thread after the click
        ASSERT_TRUE(rig.Key(a, "Home"));
        ASSERT_TRUE(rig.Key(a, "Return"));
        ASSERT_TRUE(rig.Key(a, "Down"));
        ASSERT_TRUE(rig.Key(a, "Return"));
        std::this_thread::sleep_for(3s); // the camera's preview shows its first pictures
        Save(rig, a, "settings-" + theme + ".png");

        for (auto* app : {&ann, &ben, &cid})
        {
            rig.Peer().SendDeleteRequest(app->Window());
            app->ExitCode(30s);
        }
        ForgetMarkers(rig);
    }
}

} // namespace
