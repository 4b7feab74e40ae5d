// The whole client as its users run it: three real `tqclient` processes (Ann, Ben and Cid) on
// one desktop, each with its own settings, store, keyring entry and resources, signed in to
// one conferencing test server over TLS, with a private PulseAudio where Ann and Ben each have
// a loudspeaker and a microphone (a tone of their own pitch) of their own. Each program is driven
// only as a user drives it (typing, clicks and keys through XTest on its windows); what is
// checked is read from outside: the server's record, the windows' properties and pixels, the
// sound the loudspeakers play (their monitors), the sound server's streams and the files the
// programs write, the recording read by ffprobe.
//
// The scenario is one test whose stages build on each other; each stage prints a line as it
// starts and ends, and a failure names its stage.

#include "app/SrvUsrCode.h"
#include "devices/VideoRenderer.h"
#include "proto/CmdConnectToConferenceRequest.h"
#include "proto/CmdContactsUpdate.h"
#include "proto/CmdContactList.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/RootPainter.h"
#include "tests/support/ScreenControls.h"
#include "tests/support/SinkMonitor.h"
#include "tests/support/SqliteFile.h"
#include "tests/support/Wait.h"
#include "tests/support/XReadBack.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using Proto::CommandType;
using tqtest::Place;
using tqtest::ScreenArea;

namespace
{

// ---- the places of the controls the script uses (main window 1200 x 700) -------------------

// The sign-in form, docked in the middle of the main window.
constexpr int kFormWidth = 400, kFormHeight = 400;
const Place kFormLocal{Place::From::Docked, 290, 66, kFormWidth, kFormHeight};
const Place kFormAddress{Place::From::Docked, 200, 132, kFormWidth, kFormHeight};
const Place kFormLogin{Place::From::Docked, 140, 202, kFormWidth, kFormHeight};
const Place kFormPassword{Place::From::Docked, 140, 262, kFormWidth, kFormHeight};

// The contact list's search line and its add button, at the top and bottom of the side panel.
const Place kListSearch{Place::From::TopLeft, 150, 137};
const Place kListAdd{Place::From::BottomLeft, 28, 23};
// The rows of the contact list: 32 pixels each from here, icon and name between the columns.
constexpr int kFirstRowTop = 159;
constexpr int kRowLeft = 20, kRowRight = 280;
// Each list holds the user's own group (the only one the server sends each user) and the
// conferences' heading; a contact adds a row.
constexpr int kRowsWithoutContacts = 2;

// The chat pane right of the list: its message list (the other side's bubbles at its left,
// one's own at its right, the oldest at the top) and its input.
const ScreenArea kPaneMessages{310, 160, 1185, 640};
const ScreenArea kPaneTheirs{310, 160, 740, 640};
const ScreenArea kPaneMine{760, 160, 1185, 640};
const Place kPaneInput{Place::From::BottomRight, 472, 24};

// The contact picker, docked in the middle of the main window.
constexpr int kPickerWidth = 400, kPickerHeight = 550;
const Place kPickerSearch{Place::From::Docked, 145, 72, kPickerWidth, kPickerHeight};
const Place kPickerSearchButton{Place::From::Docked, 340, 72, kPickerWidth, kPickerHeight};
const Place kPickerFirstCheck{Place::From::Docked, 370, 111, kPickerWidth, kPickerHeight};
const Place kPickerAdd{Place::From::Docked, 220, 525, kPickerWidth, kPickerHeight};

// Ann's row of Ben, under her own group, the first row.
const Place kAnnsRowOfBen{Place::From::TopLeft, 120, kFirstRowTop + 32 + 16};

// The grid of tiles in a conference, between the list panel and the chat pane.
const ScreenArea kGrid{310, 160, 900, 650};
// The pattern camera's picture: red, green, blue and white quarters.
constexpr std::uint32_t kPatternColours[] = {0xFF0000, 0x00FF00, 0x0000FF};

// The toolbar's hang-up button, the third of the top bar, and its screen share switch.
const Place kHangUp{Place::From::TopLeft, 128, 55};
const Place kScreenShare{Place::From::TopLeft, 386, 55};
// The desktop's background while Ann shares her screen: a colour no window of the programs
// draws, so whatever of it Ben's windows show came through the share.
constexpr std::uint32_t kScreenColour = 0xFF00FF;

// Each user's own loudspeaker (a null sink whose monitor the test records) and microphone (a
// sine source), the pitches apart from each other's harmonics and from the shared sine. Ben
// has a second loudspeaker to change to.
struct SoundDevices
{
    const char* sink;
    const char* sink_description;
    const char* source;
    unsigned pitch;
};
constexpr SoundDevices kAnnSound{"ann_sink", "Ann_Speakers", "ann_sine", 620};
constexpr SoundDevices kBenSound{"ben_sink", "Ben_Speakers", "ben_sine", 1000};
constexpr const char* kBenHeadset = "ben_headset";
constexpr const char* kBenHeadsetDescription = "Ben_Headset";

// The main menu's button at the right end of the top bar.
const Place kMenu{Place::From::TopRight, 26, 56};

// The settings window, docked in the middle of the main window: its sections' list at the
// left, 48 pixels a row, the loudspeaker's list, its test button and the language's list on
// the right, OK at the bottom.
constexpr int kSettingsWidth = 700, kSettingsHeight = 500;
const Place kSettingsPreferences{Place::From::Docked, 105, 30 + 5 * 48 + 24, kSettingsWidth, kSettingsHeight};
const Place kSettingsLoudspeaker{Place::From::Docked, 450, 42, kSettingsWidth, kSettingsHeight};
const Place kSettingsRingTest{Place::From::Docked, 300, 135, kSettingsWidth, kSettingsHeight};
const Place kSettingsLanguage{Place::From::Docked, 520, 177, kSettingsWidth, kSettingsHeight};
const Place kSettingsOk{Place::From::Docked, 520, 477, kSettingsWidth, kSettingsHeight};
// A wheel turn down on a list moves its choice one entry down, without opening it.
constexpr int kWheelDown = 5;
// The list panel's tabs (contacts, participants), named in the window's language: the
// window's title reads the same in every language outside a conference.
const ScreenArea kListTabs{0, 78, 225, 108};

constexpr const char* kServerName = "Test server";

std::size_t Entries(const std::string& folder)
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count;
}

// Every store file a program wrote under its home.
std::vector<std::string> StoreFiles(const tqtest::AppRig::Client& app)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(app.Home() + "/.tqclient", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename() == "local.db")
            out.push_back(it->path().string());
    return out;
}

class EndToEnd : public ::testing::Test
{
protected:
    static tqtest::AppRig::Options Options()
    {
        tqtest::AppRig::Options options;
        options.server = true;
        options.keyring = true;
        options.env["TQ_CAMERA_DRIVER"] = "pattern";
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(rig_.ok());
        // A program that restarts itself leaves its successor to this process, which reaps it
        // and reads its exit status.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        auto& server = rig_.Server();
        // Each user files contacts in a contact group of their own (grant 2), and an added
        // contact is paired both ways.
        server.SetGroups({
            // Named apart from the users, so that a search for a user finds the user's row.
            Proto::Group(11, 0, "circle1", "Circle one", ann_.id, "", 2, 0, false),
            Proto::Group(12, 0, "circle2", "Circle two", ben_.id, "", 2, 0, false),
            Proto::Group(13, 0, "circle3", "Circle three", cid_.id, "", 2, 0, false),
        });
        server.SetMutualContacts(true);
        for (const auto* account : {&ann_, &ben_, &cid_})
            server.AddAccount(*account);
        address_ = "localhost:" + std::to_string(server.Port());
        auto* pulse = rig_.Pulse();
        for (const SoundDevices& own : {kAnnSound, kBenSound})
        {
            ASSERT_TRUE(pulse->AddNullSink(own.sink, own.sink_description)) << pulse->Log();
            ASSERT_TRUE(pulse->AddSineSource(own.source, own.pitch)) << pulse->Log();
        }
        ASSERT_TRUE(pulse->AddNullSink(kBenHeadset, kBenHeadsetDescription)) << pulse->Log();
    }

    void TearDown() override
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        for (const auto* account : {&ann_, &ben_, &cid_})
            for (const std::string& address : {std::string(), address_})
            {
                const std::string marker = "TessellinkClientRunned" + std::to_string(getuid()) + "_" +
                                           Common::SrvUsrCode(address, account->login);
                boost::interprocess::shared_memory_object::remove(marker.c_str());
            }
    }

    // Runs one stage: a line when it starts and when it ends, its name on every failure
    // inside it. False when the stage failed, so the scenario stops there.
    bool Stage(const std::string& name, const std::function<void()>& body)
    {
        std::printf("[ STAGE    ] %s\n", name.c_str());
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        {
            SCOPED_TRACE("stage: " + name);
            body();
        }
        const bool ok = !HasFailure();
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        std::printf("[ %s ] %s (%lld s)\n", ok ? "STAGE OK" : "STAGE NO", name.c_str(), static_cast<long long>(seconds));
        std::fflush(stdout);
        return ok;
    }

    // The settings every program starts with: in front, not in the tray; a question stays
    // until it is answered.
    tqtest::Settings Common() const
    {
        return {{"MainFrame", {{"HideToTray", "0"}}}, {"User", {{"AutoAnswerRinging", "100"}}}};
    }

    // A user's own microphone and loudspeaker. Noise suppression is off: it is made to take a
    // steady tone away, and a steady tone is what the test listens for.
    static tqtest::Settings Sound(const SoundDevices& own)
    {
        return {{"CaptureDevices", {{"MicrophoneName", own.source}, {"MicrophoneNS", "0"}}},
                {"AudioRenderer", {{"Speaker", own.sink}}}};
    }

    // Ann sends no camera (her screen is what she shares) and records into her home.
    tqtest::Settings AnnOwn() const
    {
        return tqtest::Merge(Sound(kAnnSound), {{"CaptureDevices", {{"CameraEnabled", "0"}}},
                                                {"Record", {{"Path", RecordFolder()}}}});
    }

    std::string RecordFolder() const { return rig_.Dir() + "/ann-records"; }

    std::size_t SessionOf(const tqtest::TestAccount& account, const tqtest::AppRig::Client& app)
    {
        std::optional<std::size_t> found;
        EXPECT_TRUE(rig_.Server().WaitFor([&] { return (found = rig_.Server().SessionOf(account.id)).has_value(); }))
            << app.Log();
        return found.value_or(0);
    }

    bool TitleNames(xcb_window_t w, const tqtest::TestAccount& account)
    {
        const std::string wanted = "[" + account.name + " - " + kServerName + "]";
        return tqtest::WaitUntil([&] { return rig_.Caption(w).find(wanted) != std::string::npos; }, 30s);
    }

    void TypeInto(xcb_window_t w, const Place& place, const std::string& text)
    {
        ASSERT_TRUE(screen_.Click(w, place));
        ASSERT_TRUE(rig_.Key(w, "ctrl+a"));
        ASSERT_TRUE(rig_.Key(w, "BackSpace"));
        ASSERT_TRUE(rig_.Type(w, text));
    }

    ScreenArea Row(int row) const
    {
        const int top = kFirstRowTop + 32 * row;
        return {kRowLeft, top + 6, kRowRight, top + 26};
    }

    // The contact_list texts the server sent on the session that list `id`.
    bool SentContactListWith(std::size_t session, std::int64_t id)
    {
        for (const auto& text : rig_.Server().Sent(session, CommandType::ContactList))
        {
            Proto::CONTACT_LIST::Command list;
            if (!list.Parse(text))
                continue;
            for (const auto& member : list.members)
                if (member.id == id)
                    return true;
        }
        return false;
    }

    // ---- the stages ----

    void SignInAll()
    {
        // Ann has nothing remembered: the form asks, she types where and who, remember me on.
        std::filesystem::create_directories(RecordFolder());
        ann_app_ = &rig_.Start("ann", tqtest::Merge(tqtest::Merge(Common(), AnnOwn()),
                                                    {{"Credentials", {{"Login", ann_.login}}}}));
        const xcb_window_t a = ann_app_->Window();
        ASSERT_NE(a, 0u) << ann_app_->Log();
        ASSERT_TRUE(ann_app_->WaitForLog("MainFrame :: Sign-in form")) << ann_app_->Log();
        std::this_thread::sleep_for(500ms); // the form is drawn by the event thread after the log line
        rig_.Screenshot(0, "e2e-1-form.png");
        ASSERT_TRUE(screen_.Click(a, kFormLocal));
        TypeInto(a, kFormAddress, "https://" + address_);
        TypeInto(a, kFormLogin, ann_.login);
        TypeInto(a, kFormPassword, ann_.password);
        ASSERT_TRUE(rig_.Key(a, "Return"));
        ann_session_ = SessionOf(ann_, *ann_app_);
        EXPECT_TRUE(rig_.Server().Secure(ann_session_));
        EXPECT_TRUE(TitleNames(a, ann_)) << rig_.Caption(a);
        // Remember me: the password went to the keyring, not into the settings file.
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                return rig_.Keyring()->Lookup({{"file", ann_app_->SettingsPath()},
                                               {"section", "Credentials"},
                                               {"key", "Password"}}) == ann_.password;
            },
            20s));

        // Ben and Cid start from what they remembered: where, who, and the password.
        for (auto [account, app, session, own] :
             {std::tuple{&ben_, &ben_app_, &ben_session_, Sound(kBenSound)},
              std::tuple{&cid_, &cid_app_, &cid_session_, tqtest::Settings{}}})
        {
            *app = &rig_.Start(account->login,
                               tqtest::Merge(tqtest::Merge(Common(), own), rig_.SignIn(*account)));
            const xcb_window_t w = (*app)->Window();
            ASSERT_NE(w, 0u) << (*app)->Log();
            *session = SessionOf(*account, **app);
            EXPECT_TRUE(rig_.Server().Secure(*session));
            EXPECT_TRUE(TitleNames(w, *account)) << rig_.Caption(w);
            // A password found in the settings file moves into the keyring.
            const std::string path = (*app)->SettingsPath();
            EXPECT_TRUE(tqtest::WaitUntil(
                [&] {
                    return rig_.Keyring()->Lookup({{"file", path}, {"section", "Credentials"}, {"key", "Password"}}) ==
                           account->password;
                },
                20s));
        }
        rig_.Screenshot(0, "e2e-1-signed-in.png");
    }

    void AddContact()
    {
        const xcb_window_t a = ann_app_->Window();
        const xcb_window_t b = ben_app_->Window();
        ASSERT_TRUE(rig_.Server().WaitForSent(ann_session_, CommandType::ContactList)) << ann_app_->Log();
        ASSERT_TRUE(screen_.Front(a));
        ASSERT_TRUE(screen_.Click(a, kListAdd));
        std::this_thread::sleep_for(500ms); // the picker is drawn by the event thread after the click
        TypeInto(a, kPickerSearch, "Ben");
        ASSERT_TRUE(screen_.Click(a, kPickerSearchButton));
        ASSERT_TRUE(rig_.Server().WaitForReceived(ann_session_, CommandType::SearchContact)) << ann_app_->Log();
        std::this_thread::sleep_for(500ms); // the answer's rows are drawn after it arrived
        rig_.Screenshot(0, "e2e-2-picker.png");
        ASSERT_TRUE(screen_.Click(a, kPickerFirstCheck));
        rig_.Screenshot(0, "e2e-2-picker-ticked.png");
        ASSERT_TRUE(screen_.Click(a, kPickerAdd));

        ASSERT_TRUE(rig_.Server().WaitForReceived(ann_session_, CommandType::ContactsUpdate)) << ann_app_->Log();
        Proto::CONTACTS_UPDATE::Command update;
        ASSERT_TRUE(update.Parse(rig_.Server().Received(ann_session_, CommandType::ContactsUpdate).at(0)));
        EXPECT_EQ(update.action, Proto::CONTACTS_UPDATE::Action::Add);
        EXPECT_EQ(update.client_id, ben_.id);

        // Both lists show the other under their own group after the server's update: one
        // row more than the groups and the conferences' heading.
        EXPECT_TRUE(rig_.Server().WaitFor([&] { return SentContactListWith(ben_session_, ann_.id); }));
        for (const xcb_window_t w : {a, b})
        {
            screen_.Front(w);
            EXPECT_TRUE(tqtest::WaitUntil(
                [&] { return screen_.Ink(w, Row(kRowsWithoutContacts)) > 20 && screen_.Ink(w, Row(kRowsWithoutContacts + 1)) == 0; },
                20s))
                << rig_.Screenshot(0, "e2e-2-lists.png");
        }
        rig_.Screenshot(0, "e2e-2-lists.png");
    }

    // The text messages in a program's store: (guid, author, text) in the order written.
    std::vector<std::vector<std::string>> StoredTexts(const tqtest::AppRig::Client& app)
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& path : StoreFiles(app))
        {
            tqtest::SqliteFile db(path);
            for (auto& row : db.Rows("select guid, author_id, text_value from messages where type = 1 order by dt, guid"))
                out.push_back(std::move(row));
        }
        return out;
    }

    // Opens the conversation with `name` as a user does: typing the name in the list's search
    // line selects its row, and the pane shows that conversation.
    void OpenChat(xcb_window_t w, const std::string& name)
    {
        ASSERT_TRUE(screen_.Front(w));
        TypeInto(w, kListSearch, name);
    }

    // Types one message into the pane of `w` and sends it with Return; waits until the server
    // has it. The input keeps the focus after a send, so it is clicked only when asked.
    void Say(xcb_window_t w, std::size_t session, const std::string& text, bool click_input)
    {
        const std::size_t before = rig_.Server().Received(session, CommandType::DeliveryMessages).size();
        if (click_input)
        {
            ASSERT_TRUE(screen_.Front(w));
            ASSERT_TRUE(screen_.Click(w, kPaneInput));
        }
        ASSERT_TRUE(rig_.Type(w, text));
        ASSERT_TRUE(rig_.Key(w, "Return"));
        ASSERT_TRUE(rig_.Server().WaitForReceived(session, CommandType::DeliveryMessages, before + 1)) << text;
    }

    bool BadgeShown(xcb_window_t w)
    {
        // The badge sits at the rows' right end, beyond the names, up to the panel's edge.
        const auto red = screen_.ThemeColour("contact_list", "unreaded_background");
        return red && screen_.CountColour(w, *red, {kRowLeft, kFirstRowTop, kRowRight + 25, kFirstRowTop + 32 * 6}) > 20;
    }

    void Chat()
    {
        const xcb_window_t a = ann_app_->Window();
        const xcb_window_t b = ben_app_->Window();
        // Ann opens her conversation with Ben and writes first, while Ben looks elsewhere.
        OpenChat(a, ben_.name);
        int said = 0;
        for (; said < 3; ++said)
            Say(a, ann_session_, "Ann to Ben, message " + std::to_string(said + 1), said == 0);
        ASSERT_FALSE(HasFatalFailure());
        rig_.Screenshot(0, "e2e-3-ann-wrote.png");
        // Ann's messages raise Ben's unread badge on her row.
        ASSERT_TRUE(screen_.Front(b));
        EXPECT_TRUE(tqtest::WaitUntil([&] { return BadgeShown(b); }, 20s)) << rig_.Screenshot(0, "e2e-3-badge.png");
        // Ben opens the conversation: his unread badge goes.
        OpenChat(b, ann_.name);
        EXPECT_TRUE(tqtest::WaitUntil([&] { return !BadgeShown(b); }, 20s)) << rig_.Screenshot(0, "e2e-3-badge-gone.png");

        // Back and forth to twenty, Ben's second one a reply.
        for (; said < 20; ++said)
        {
            const bool ben = said % 2 == 1;
            if (said == 5)
                ReplyToFirst(b);
            Say(ben ? b : a, ben ? ben_session_ : ann_session_,
                std::string(ben ? "Ben to Ann" : "Ann to Ben") + ", message " + std::to_string(said + 1),
                said == 3 || said == 5);
            ASSERT_FALSE(HasFatalFailure());
        }
        rig_.Screenshot(0, "e2e-3-chat-ann.png");

        // Both stores hold the same twenty messages, one of them the reply.
        std::vector<std::vector<std::string>> ann_texts, ben_texts;
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] {
                ann_texts = StoredTexts(*ann_app_);
                ben_texts = StoredTexts(*ben_app_);
                return ann_texts.size() == 20 && ben_texts.size() == 20;
            },
            20s))
            << ann_texts.size() << " " << ben_texts.size();
        EXPECT_EQ(ann_texts, ben_texts);
        const auto replies = std::count_if(ann_texts.begin(), ann_texts.end(), [](const auto& row) {
            return row[2].find("\"type\":\"reply\"") != std::string::npos;
        });
        EXPECT_EQ(replies, 1);
        // Both panes show the conversation: one's own bubbles, and the other side's.
        for (const xcb_window_t w : {a, b})
        {
            ASSERT_TRUE(screen_.Front(w));
            EXPECT_GT(screen_.Ink(w, kPaneMine), 2000) << rig_.Screenshot(0, "e2e-3-pane.png");
            EXPECT_GT(screen_.Ink(w, kPaneTheirs), 2000) << rig_.Screenshot(0, "e2e-3-pane.png");
        }
        rig_.Screenshot(0, "e2e-3-chat-ben.png");
    }

    // Answers the oldest message in view, the other side's: a right click on its bubble,
    // "reply" (the menu's first item), the quote strip opens.
    void ReplyToFirst(xcb_window_t w)
    {
        ASSERT_TRUE(screen_.Front(w));
        const ScreenArea side = kPaneTheirs;
        const int x = side.left + 40;
        ASSERT_TRUE(screen_.Click(w, {x, side.top + 15}, 3));
        std::this_thread::sleep_for(300ms); // the popup is drawn by the event thread after the click
        rig_.Screenshot(0, "e2e-3-reply-menu.png");
        // The menu opens at the pointer (moved left to stay inside the window), its first row
        // right under it.
        ASSERT_TRUE(rig_.Click(w, x, side.top + 15 + 15));
        std::this_thread::sleep_for(300ms);
        rig_.Screenshot(0, "e2e-3-reply-strip.png");
    }

    // Ann double-clicks Ben in her list; Ben's question box asks with the ring and his click on
    // its green yes takes both into the temporary conference Ann made.
    void Call()
    {
        const xcb_window_t a = ann_app_->Window();
        const xcb_window_t b = ben_app_->Window();
        ASSERT_TRUE(screen_.Front(a));
        ASSERT_TRUE(screen_.DoubleClick(a, kAnnsRowOfBen));
        ASSERT_TRUE(rig_.Server().WaitForSent(ben_session_, CommandType::CallRequest)) << ann_app_->Log();
        ASSERT_TRUE(screen_.Front(b));
        std::optional<tqtest::ScreenPoint> yes;
        ASSERT_TRUE(tqtest::WaitUntil([&] { return (yes = screen_.FindThemed(b, "green_button", "calm")).has_value(); },
                                      20s))
            << rig_.Screenshot(0, "e2e-4-question.png") << ben_app_->Log();
        rig_.Screenshot(0, "e2e-4-question.png");
        ASSERT_TRUE(screen_.Click(b, *yes));

        ASSERT_TRUE(rig_.Server().WaitForReceived(ann_session_, CommandType::ConnectToConferenceRequest, 1, 60s))
            << ann_app_->Log();
        ASSERT_TRUE(rig_.Server().WaitForReceived(ben_session_, CommandType::ConnectToConferenceRequest, 1, 60s))
            << ben_app_->Log();
        Proto::CONNECT_TO_CONFERENCE_REQUEST::Command join;
        ASSERT_TRUE(join.Parse(rig_.Server().Received(ben_session_, CommandType::ConnectToConferenceRequest).at(0)));
        call_tag_ = join.tag;
        EXPECT_TRUE(rig_.Server().WaitFor([&] { return rig_.Server().Participants(call_tag_).size() == 2; }, 30s));
        // Ann's grid shows Ben's camera picture, the pattern's coloured quarters: Ann sends no
        // camera, so the pattern there came from Ben.
        ASSERT_TRUE(screen_.Front(a));
        EXPECT_TRUE(tqtest::WaitUntil([&] { return PatternShown(a, 3000); }, 30s))
            << rig_.Screenshot(0, "e2e-4-call-ann.png");
        rig_.Screenshot(0, "e2e-4-call-ann.png");
    }

    bool PatternShown(xcb_window_t w, int pixels)
    {
        return std::all_of(std::begin(kPatternColours), std::end(kPatternColours),
                           [&](std::uint32_t c) { return screen_.CountColour(w, c, kGrid, 24) > pixels; });
    }

    // Pixels of Ann's screen in Ben's windows: his grid, or the viewer he gets for a shared
    // screen. The viewer, above the others, is read first; a window read while another covers
    // it shows what is on top.
    int ScreenShown()
    {
        int most = 0;
        const xcb_window_t main = ben_app_->Window();
        for (const xcb_window_t w : tqtest::ViewableWindowsByPid(rig_.Peer(), ben_app_->Pid()))
            most = std::max(most, screen_.CountColour(w, kScreenColour, w == main ? kGrid : ScreenArea{}, 40));
        return most;
    }

    // Ann shares her screen with the toolbar's switch: Ben's grid shows it.
    void ShareScreen()
    {
        const xcb_window_t a = ann_app_->Window();
        const xcb_window_t b = ben_app_->Window();
        ASSERT_TRUE(screen_.Front(b));
        EXPECT_LT(ScreenShown(), 50);
        // Painted now that no box of the call is left to close: nothing uncovers the desktop
        // until the share ends.
        tqtest::RootPainter painter(rig_.Desktop().name());
        ASSERT_TRUE(painter.ok());
        painter.Quadrants(kScreenColour, kScreenColour, kScreenColour, kScreenColour);
        ASSERT_TRUE(screen_.Front(a));
        ASSERT_TRUE(screen_.Click(a, kScreenShare));
        ASSERT_TRUE(ann_app_->WaitForLog("Start demonstration: ", 20s)) << ann_app_->Log();
        ASSERT_TRUE(screen_.Front(b));
        EXPECT_TRUE(tqtest::WaitUntil([&] { return ScreenShown() > 500; }, 60s))
            << rig_.Screenshot(0, "e2e-4-share-ben.png") << ben_app_->Log();
        rig_.Screenshot(0, "e2e-4-share-ben.png");
    }

    // Each loudspeaker plays the other's microphone, the other's pitch, and never one's own.
    void HearEachOther()
    {
        struct Ear
        {
            const char* who;
            std::unique_ptr<tqtest::SinkMonitor> monitor;
            unsigned other, own;
            std::size_t heard_other = 0, heard_own = 0;
        };
        Ear ears[] = {
            {"Ann", std::make_unique<tqtest::SinkMonitor>(*rig_.Pulse(), std::string(kAnnSound.sink) + ".monitor",
                                                          rig_.Dir() + "/ann-hears.raw"),
             kBenSound.pitch, kAnnSound.pitch},
            {"Ben", std::make_unique<tqtest::SinkMonitor>(*rig_.Pulse(), std::string(kBenSound.sink) + ".monitor",
                                                          rig_.Dir() + "/ben-hears.raw"),
             kAnnSound.pitch, kBenSound.pitch},
        };
        for (auto& ear : ears)
            ASSERT_TRUE(ear.monitor->Started()) << ear.who;
        // Two seconds at a time until each heard the other for a second in all: on a loaded
        // machine the sound may break up, but it comes.
        const auto until = std::chrono::steady_clock::now() + 90s;
        while (std::chrono::steady_clock::now() < until &&
               std::any_of(std::begin(ears), std::end(ears), [](const Ear& e) { return e.heard_other < 10; }))
            for (auto& ear : ears)
            {
                const std::string pcm = ear.monitor->Next(2.0);
                ear.heard_other += tqtest::ToneBlocks(pcm, ear.other);
                ear.heard_own += tqtest::ToneBlocks(pcm, ear.own);
            }
        for (const auto& ear : ears)
        {
            EXPECT_GE(ear.heard_other, 10u) << ear.who << " hears " << ear.other << " Hz";
            EXPECT_EQ(ear.heard_own, 0u) << ear.who << " hears its own " << ear.own << " Hz";
        }
    }

    // The switch again ends the share: withdrawn at the server, gone from Ben's grid.
    void StopSharing()
    {
        const xcb_window_t a = ann_app_->Window();
        const xcb_window_t b = ben_app_->Window();
        ASSERT_TRUE(screen_.Front(a));
        ASSERT_TRUE(screen_.Click(a, kScreenShare));
        ASSERT_TRUE(rig_.Server().WaitForReceived(ann_session_, CommandType::DeviceDisconnect, 1, 30s))
            << ann_app_->Log();
        ASSERT_TRUE(screen_.Front(b));
        EXPECT_TRUE(tqtest::WaitUntil([&] { return ScreenShown() < 50; }, 30s))
            << rig_.Screenshot(0, "e2e-4-share-ended.png");
    }

    // Cid's second start, with the call's link as its one argument, hands the link to the
    // running Cid and ends at once; the running program joins the call.
    void JoinByLink()
    {
        auto& server = rig_.Server();
        // Where and who are what make it the same user's program: the running one is found
        // by them, and the second needs nothing else.
        auto& second = rig_.Start(
            "cid-link",
            tqtest::Merge(Common(), {{"Connection", {{"Address", address_}, {"Secure", "1"}}},
                                     {"Credentials", {{"Login", cid_.login}}}}),
            {"tq://conference/" + call_tag_}, false);
        EXPECT_EQ(second.ExitCode(60s), 0) << second.Log();
        ASSERT_TRUE(server.WaitForReceived(cid_session_, CommandType::ConnectToConferenceRequest, 1, 60s))
            << cid_app_->Log();
        Proto::CONNECT_TO_CONFERENCE_REQUEST::Command join;
        ASSERT_TRUE(join.Parse(server.Received(cid_session_, CommandType::ConnectToConferenceRequest).at(0)));
        EXPECT_EQ(join.tag, call_tag_);
        EXPECT_TRUE(server.WaitFor([&] { return server.Participants(call_tag_).size() == 3; }, 30s));
        // Each grid shows Ann's avatar (her sound's mark may cut it in two) and both cameras'
        // pattern, its red quarter one patch a picture: Ann sends no camera, so both pictures
        // in her grid are Ben's and Cid's; Ben's and Cid's grids show the other's camera and
        // their own.
        for (const auto& [app, name, pictures] :
             {std::tuple{ann_app_, "ann", 2}, std::tuple{ben_app_, "ben", 2}, std::tuple{cid_app_, "cid", 2}})
        {
            const xcb_window_t w = app->Window();
            ASSERT_TRUE(screen_.Front(w));
            int cameras = 0, avatars = 0;
            EXPECT_TRUE(tqtest::WaitUntil(
                [&] {
                    cameras = screen_.CountPatches(w, kPatternColours[0], kGrid, 24, 400);
                    avatars = screen_.CountPatches(w, VideoRenderer::VideoRenderer::AvatarColor, kGrid, 4, 500);
                    return cameras >= pictures && avatars >= 1;
                },
                30s))
                << name << ": " << cameras << " cameras, " << avatars << " avatars"
                << rig_.Screenshot(0, std::string("e2e-5-three-") + name + ".png");
            rig_.Screenshot(0, std::string("e2e-5-three-") + name + ".png");
        }
    }

    // Ann turns recording on through the main menu's record item, the fourth from its end.
    void Record()
    {
        const xcb_window_t a = ann_app_->Window();
        ASSERT_TRUE(screen_.Front(a));
        ASSERT_TRUE(screen_.Click(a, kMenu));
        std::this_thread::sleep_for(300ms); // the popup is drawn by the event thread after the click
        for (const char* key : {"End", "Up", "Up", "Up"})
            ASSERT_TRUE(rig_.Key(a, key));
        rig_.Screenshot(0, "e2e-5-record-item.png");
        ASSERT_TRUE(rig_.Key(a, "Return"));
        const std::string said = "recording the conference into ";
        ASSERT_TRUE(ann_app_->WaitForLog(said, 30s)) << ann_app_->Log();
        record_started_ = std::chrono::steady_clock::now();
        const std::string log = ann_app_->Log();
        const auto at = log.find(said) + said.size();
        recording_ = log.substr(at, log.find('\n', at) - at);
        EXPECT_EQ(recording_.rfind(RecordFolder() + "/", 0), 0u) << recording_;
        std::this_thread::sleep_for(4s); // what the recording holds: four seconds of the three
    }

    // Cid's hang-up button takes him out; the other two stay.
    void CidLeaves()
    {
        const xcb_window_t c = cid_app_->Window();
        ASSERT_TRUE(screen_.Front(c));
        ASSERT_TRUE(screen_.Click(c, kHangUp));
        ASSERT_TRUE(rig_.Server().WaitForReceived(cid_session_, CommandType::DisconnectFromConference, 1, 30s))
            << cid_app_->Log();
        EXPECT_TRUE(rig_.Server().WaitFor([&] { return rig_.Server().Participants(call_tag_).size() == 2; }, 30s));
    }

    // The recording, as a player reads it: the video and the sound of the conference, as long
    // as Ann recorded it at most.
    void CheckRecording(double seconds)
    {
        ASSERT_FALSE(recording_.empty());
        ASSERT_TRUE(ann_app_->WaitForLog("Disconnected from conference")) << ann_app_->Log();
        tqtest::MediaProbe probed;
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] { return (probed = tqtest::ProbeMedia(recording_, rig_.Dir() + "/probe.txt")).duration > 0; }, 30s))
            << recording_;
        EXPECT_EQ(probed.codecs, (std::vector<std::string>{"vp8", "opus"}));
        // How much of the time the file holds depends on the machine (the recorder skips the
        // ticks its writer could not keep up with), never more than the time it ran.
        RecordProperty("recorded_seconds", std::to_string(probed.duration));
        RecordProperty("recording_seconds", std::to_string(seconds));
        std::printf("recorded %.1f s of %.1f s\n", probed.duration, seconds);
        EXPECT_GT(probed.duration, 0.1) << "recorded " << probed.duration << " s of " << seconds << " s";
        EXPECT_LT(probed.duration, seconds + 1.5) << "recorded " << probed.duration << " s of " << seconds << " s";
    }

    // Ann's hang-up button takes her out of the call.
    void HangUp()
    {
        const xcb_window_t a = ann_app_->Window();
        ASSERT_TRUE(screen_.Front(a));
        ASSERT_TRUE(screen_.Click(a, kHangUp));
        ASSERT_TRUE(rig_.Server().WaitForReceived(ann_session_, CommandType::DisconnectFromConference, 1, 30s))
            << ann_app_->Log();
        EXPECT_TRUE(rig_.Server().WaitFor(
            [&] {
                const auto in = rig_.Server().Participants(call_tag_);
                return std::find(in.begin(), in.end(), ann_.id) == in.end();
            },
            30s));
        rig_.Screenshot(0, "e2e-5-hung-up.png");
    }

    // Pixels of the theme's button colour in the middle of the main window, where a message
    // box docks: a box's buttons make hundreds of them.
    int BoxButtons(xcb_window_t w)
    {
        const auto button = screen_.ThemeColour("button", "calm");
        const auto middle = screen_.At(w, {Place::From::Docked, 0, 0, 0, 0});
        if (!button || !middle)
            return -1;
        const ScreenArea box{middle->x - 120, middle->y - 80, middle->x + 120, middle->y + 80};
        return screen_.CountColour(w, *button, box, 2);
    }

    // Opens the main menu and picks exit, its last item, and answers the question yes.
    void ExitThroughMenu(xcb_window_t w)
    {
        ASSERT_TRUE(screen_.Front(w));
        ASSERT_TRUE(screen_.Click(w, kMenu));
        std::this_thread::sleep_for(300ms); // the popup is drawn by the event thread after the click
        ASSERT_TRUE(rig_.Key(w, "End"));
        ASSERT_TRUE(rig_.Key(w, "Return"));
        // The question box docks in the middle, its two buttons in the theme's button colour,
        // yes focused: Return answers it.
        ASSERT_TRUE(tqtest::WaitUntil([&] { return BoxButtons(w) > 1000; }, 10s))
            << rig_.Screenshot(0, "e2e-7-question.png");
        ASSERT_TRUE(rig_.Key(w, "Return"));
    }

    // Ben opens the settings at the loudspeaker through the main menu (the settings item opens
    // its sections in place, the loudspeaker's then the eighth from the end), chooses his
    // headset and tests it, chooses the next language and confirms: the program asks to
    // restart, and after the answer it comes back in that language with his choices.
    void ChangeSettings()
    {
        const xcb_window_t b = ben_app_->Window();
        ASSERT_TRUE(screen_.Front(b));
        const int buttons_before = BoxButtons(b);
        ASSERT_TRUE(screen_.Click(b, kMenu));
        std::this_thread::sleep_for(300ms); // the popup is drawn by the event thread after the click
        ASSERT_TRUE(rig_.Key(b, "Home"));
        ASSERT_TRUE(rig_.Key(b, "Return"));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(rig_.Key(b, "End"));
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(rig_.Key(b, "Up"));
        rig_.Screenshot(0, "e2e-6-menu.png");
        ASSERT_TRUE(rig_.Key(b, "Return"));
        // Open once its OK button is drawn.
        const auto ok = screen_.At(b, kSettingsOk);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(tqtest::WaitUntil(
            [&] {
                return screen_.FindThemed(b, "green_button", "calm", {ok->x - 30, ok->y - 8, ok->x + 30, ok->y + 8})
                    .has_value();
            },
            20s))
            << rig_.Screenshot(0, "e2e-6-no-settings.png") << ben_app_->Log();

        // The headset is the last loudspeaker the sound server lists.
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(screen_.Click(b, kSettingsLoudspeaker, kWheelDown));
        rig_.Screenshot(0, "e2e-6-loudspeaker.png");
        tqtest::SinkMonitor headset(*rig_.Pulse(), std::string(kBenHeadset) + ".monitor", rig_.Dir() + "/headset.raw");
        ASSERT_TRUE(headset.Started());
        ASSERT_TRUE(screen_.Click(b, kSettingsRingTest));
        std::size_t rang = 0;
        EXPECT_TRUE(tqtest::WaitUntil([&] { return (rang += tqtest::LoudBlocks(headset.Next(1.0))) >= 5; }, 30s))
            << "the headset played " << rang << " blocks";

        ASSERT_TRUE(screen_.Click(b, kSettingsPreferences));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(screen_.Click(b, kSettingsLanguage, kWheelDown));
        rig_.Screenshot(0, "e2e-6-language.png");
        tqtest::XReadBack reader(rig_.Desktop().name());
        const auto tabs = [&](xcb_window_t w) {
            return reader.Pixels(w, kListTabs.left, kListTabs.top, kListTabs.right - kListTabs.left,
                                 kListTabs.bottom - kListTabs.top);
        };
        const auto english = tabs(b);
        ASSERT_GT(screen_.Ink(b, kListTabs), 100) << rig_.Screenshot(0, "e2e-6-language.png");
        ASSERT_TRUE(screen_.Click(b, kSettingsOk));

        // The restart question docks in the main window with its one button.
        ASSERT_TRUE(screen_.Front(b));
        EXPECT_TRUE(tqtest::WaitUntil([&] { return BoxButtons(b) > buttons_before + 300; }, 20s))
            << BoxButtons(b) << " " << buttons_before << rig_.Screenshot(0, "e2e-6-restart.png");
        rig_.Screenshot(0, "e2e-6-restart.png");
        ASSERT_TRUE(rig_.Key(b, "Return"));

        // The program ends and starts again with the same settings file.
        EXPECT_EQ(ben_app_->ExitCode(60s), 0) << ben_app_->Log();
        EXPECT_EQ(ben_app_->Setting("AudioRenderer", "Speaker"), kBenHeadsetDescription);
        EXPECT_EQ(ben_app_->Setting("User", "Locale"), "135");
        ASSERT_TRUE(tqtest::WaitUntil([&] { return (ben_again_ = ProcessInGroup(ben_app_->Pid())) > 0; }, 30s));
        xcb_window_t again = 0;
        ASSERT_TRUE(tqtest::WaitUntil([&] { return (again = tqtest::FindWindowByPid(rig_.Peer(), ben_again_)) != 0; },
                                      60s))
            << ben_app_->Log();
        // Signed in again from what he remembered, the list panel's tabs in the other language.
        EXPECT_TRUE(TitleNames(again, ben_)) << rig_.Caption(again);
        ASSERT_TRUE(screen_.Front(again));
        EXPECT_TRUE(tqtest::WaitUntil(
            [&] { return screen_.Ink(again, kListTabs) > 100 && tabs(again) != english; }, 20s));
        rig_.Screenshot(0, "e2e-6-restarted.png");
    }

    // A process of the group `group` (a program's restart stays in the group of the program
    // that started it) other than its leader; 0 when there is none.
    static pid_t ProcessInGroup(pid_t group)
    {
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc", ec); it != std::filesystem::directory_iterator();
             it.increment(ec))
        {
            const std::string name = it->path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = std::stoi(name);
            const std::string stat = tqtest::ReadFile(it->path().string() + "/stat");
            // pid (comm) state ppid pgrp ...: the fields after the command's closing bracket.
            const auto close = stat.rfind(')');
            if (close == std::string::npos || pid == group)
                continue;
            char state = 0;
            int parent = 0, pgrp = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
                state != 'Z' && stat.find("(tqclient)") != std::string::npos)
                return pid;
        }
        return 0;
    }

    // The exit status of a program this process took over as its reaper; -1 when it did not end.
    static int ReapedExit(pid_t pid, std::chrono::seconds timeout)
    {
        int status = 0;
        const bool ended = tqtest::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Whether PulseAudio still lists a playback or recording stream of the process.
    bool HasSoundStream(pid_t pid)
    {
        for (const std::string what : {"sink-inputs", "source-outputs"})
        {
            tqtest::Subprocess::Options options;
            options.env = rig_.Pulse()->ClientEnv();
            const std::string out = rig_.Dir() + "/pactl-" + what + ".txt";
            options.stdout_path = out;
            tqtest::Subprocess pactl({"pactl", "list", what}, options);
            if (pactl.ExitCode(10s) != 0)
                return true; // unknown counts as present
            if (tqtest::ReadFile(out).find("application.process.id = \"" + std::to_string(pid) + "\"") !=
                std::string::npos)
                return true;
        }
        return false;
    }

    void ExitAll()
    {
        for (auto* app : {ann_app_, ben_app_, cid_app_})
        {
            ASSERT_NE(app, nullptr);
            // Ben runs as the program his restart started.
            const bool restarted = app == ben_app_ && ben_again_ > 0;
            const pid_t pid = restarted ? ben_again_ : app->Pid();
            ExitThroughMenu(restarted ? tqtest::FindWindowByPid(rig_.Peer(), pid) : app->Window());
            if (restarted)
                EXPECT_EQ(ReapedExit(pid, 60s), 0) << app->Log();
            else
                EXPECT_EQ(app->ExitCode(60s), 0) << app->Log();
            // Gone with all its threads and sockets, and its sound streams with it.
            EXPECT_EQ(Entries("/proc/" + std::to_string(pid)), 0u);
            EXPECT_TRUE(tqtest::WaitUntil([&] { return !HasSoundStream(pid); }, 10s));
            // The store is whole.
            const auto stores = StoreFiles(*app);
            EXPECT_FALSE(stores.empty());
            for (const auto& path : stores)
            {
                tqtest::SqliteFile db(path);
                EXPECT_EQ(db.Scalar("pragma integrity_check"), "ok") << path;
            }
        }
        // Remembered for the next start: where and who, the password only in the keyring.
        EXPECT_EQ(ann_app_->Setting("Connection", "Address"), address_);
        EXPECT_EQ(ann_app_->Setting("Credentials", "Login"), ann_.login);
        for (auto* app : {ann_app_, ben_app_, cid_app_})
            EXPECT_EQ(app->Setting("Credentials", "Password"), "") << app->SettingsPath();
    }

    tqtest::AppRig rig_{Options()};
    tqtest::ScreenControls screen_{rig_};
    // Ann starts with no server named, so her program's single-instance marker is named by her
    // login alone: a login of this run's own keeps another run on the machine from finding it.
    const tqtest::TestAccount ann_{"e2e-ann-" + std::to_string(::getpid()), "ann-pw-1", 701, "Ann"};
    const tqtest::TestAccount ben_{"e2e-ben", "ben-pw-2", 702, "Ben"};
    const tqtest::TestAccount cid_{"e2e-cid", "cid-pw-3", 703, "Cid"};
    std::string address_;
    tqtest::AppRig::Client* ann_app_ = nullptr;
    tqtest::AppRig::Client* ben_app_ = nullptr;
    tqtest::AppRig::Client* cid_app_ = nullptr;
    std::size_t ann_session_ = 0, ben_session_ = 0, cid_session_ = 0;
    std::string call_tag_;
    std::string recording_;
    pid_t ben_again_ = 0;
    std::chrono::steady_clock::time_point record_started_;
};

TEST_F(EndToEnd, ThreeUsersSignInMeetAndLeave)
{
    if (!Stage("1 sign in: Ann through the form, Ben and Cid remembered", [&] { SignInAll(); }))
        return;
    if (!Stage("2 Ann adds Ben; both lists show the other", [&] { AddContact(); }))
        return;
    if (!Stage("3 Ann and Ben chat twenty messages with a reply", [&] { Chat(); }))
        return;
    if (!Stage("4 Ann calls Ben, Ben answers: both in the call", [&] { Call(); }))
        return;
    if (!Stage("4 Ann shares her screen: Ben sees it", [&] { ShareScreen(); }))
        return;
    if (!Stage("4 each hears the other's microphone", [&] { HearEachOther(); }))
        return;
    if (!Stage("4 Ann stops sharing", [&] { StopSharing(); }))
        return;
    if (!Stage("5 Cid joins by the link: three in the call", [&] { JoinByLink(); }))
        return;
    if (!Stage("5 Ann records, Cid leaves, Ann hangs up", [&] {
            Record();
            if (HasFatalFailure())
                return;
            CidLeaves();
            HangUp();
            CheckRecording(std::chrono::duration<double>(std::chrono::steady_clock::now() - record_started_).count());
        }))
        return;
    if (!Stage("6 Ben changes the loudspeaker and the language", [&] { ChangeSettings(); }))
        return;
    Stage("7 all three exit through the menu", [&] { ExitAll(); });
}

} // namespace
