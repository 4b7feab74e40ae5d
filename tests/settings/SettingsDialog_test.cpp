// The settings window docked in a main-window-sized owner, driven with real keys and clicks:
// what it writes to the settings file (compared byte for byte), what a refused entry or a
// Cancel leaves behind, the live device tests seen from PulseAudio (pactl) and the camera
// preview on the test pattern camera.

#include "client/settings/SettingsDialog.h"

#include "app/config.h"
#include "client/settings/ConnectionEntries.h"
#include "controller/Controller.h"
#include "media/Resolution.h"
#include "tests/support/AppDialogTest.h"
#include "tests/support/PatternCamera.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/ResourceFiles.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "toolkit/locale_selector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace
{

using namespace std::chrono_literals;
using tqtest::PulseAudioServer;

constexpr unsigned k320x240 = (240u << 16) | 320u;

// [User] and [MainFrame] keys every accepted OK writes (preferences, speed mode), at their
// defaults, so an OK that changes nothing leaves the file byte for byte as it was.
const std::string kAlwaysWritten = "[MainFrame]\nHideToTray=1\n"
                                   "[User]\nShowTimer=1\nCallAutoAnswer=0\nAutoConnectToConf=1\nOutputAvatar=1\n"
                                   "RequestTurnCamMic=1\nLocale=40\nAutoRunApp=1\nAccentuateSpeakerRenderer=1\n"
                                   "UseDemonstrationWindow=1\nAutoDetermineNetSpeed=1\n";

class Settings : public tqtest::AppDialogTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pulse_.ok()) << pulse_.Log();
        pulse_.UseAsDefault();
        AppDialogTest::SetUp();
    }
    void TearDown() override
    {
        if (owner_)
            On([&] { dialog_.reset(); });
        AppDialogTest::TearDown();
    }
    void Make()
    {
        On([&] {
            dialog_ = std::make_unique<Client::SettingsDialog>(
                owner_, controller_, cameras_, microphones_, loudspeakers_,
                [this](bool force) { speedRequests_.push_back(force); },
                [this](bool report) { connectivityRequests_.push_back(report); }, [this] { ++ready_; });
        });
    }
    std::shared_ptr<lyr::window> Open(Client::SettingsSection section)
    {
        if (!dialog_)
            Make();
        On([&] { dialog_->Run(section); });
        return WaitForDocked();
    }
    // The settings file as the store writes it (the way an OK leaves it), from `text`.
    std::string Baseline(const std::string& text)
    {
        UseSettings(text);
        lyr::config::set_int("User", "ShowTimer", 1); // every baseline holds it: marks the store changed
        return SettingsText();
    }
    // The control of type T placed at `place` (window coordinates) of the docked window `w`:
    // controls report where they lie on the surface they are drawn on.
    template <class T>
    std::shared_ptr<T> At(const std::shared_ptr<lyr::window>& w, lyr::rect place)
    {
        std::shared_ptr<T> found;
        On([&] {
            const lyr::rect at = w->position();
            const lyr::rect shifted{place.left + at.left, place.top + at.top, place.right + at.left,
                                    place.bottom + at.top};
            for (const auto& c : w->controls())
                if (const auto t = std::dynamic_pointer_cast<T>(c); t && (c->position() == shifted || c->position() == place))
                    found = t;
        });
        return found;
    }
    std::string TextAt(const std::shared_ptr<lyr::window>& w, lyr::rect place)
    {
        std::string text;
        const auto t = At<lyr::text>(w, place);
        if (t)
            On([&] { text = t->get_text(); });
        return text;
    }
    std::string InputAt(const std::shared_ptr<lyr::window>& w, lyr::rect place)
    {
        std::string text;
        const auto i = At<lyr::input>(w, place);
        if (i)
            On([&] { text = i->text(); });
        return text;
    }
    bool IsOpen()
    {
        bool open = false;
        On([&] { open = dialog_->IsOpen(); });
        return open;
    }
    // `pactl <args>` against the private server: its output.
    std::string Pactl(const std::vector<std::string>& args)
    {
        tqtest::Subprocess::Options options;
        options.env = pulse_.ClientEnv();
        options.stdout_path = dir_.file("pactl.out");
        std::vector<std::string> argv{"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        tqtest::Subprocess pactl(argv, options);
        pactl.ExitCode(10s);
        std::ifstream in(options.stdout_path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The index of the sink or source our client's stream of `what` ("sink-inputs" or
    // "source-outputs") plays to or records from; nullopt while we have none. The server's own
    // keeper stream is not ours.
    std::optional<std::string> OurStream(const std::string& what)
    {
        const std::string listing = Pactl({"list", what});
        const std::string device = what == "sink-inputs" ? "Sink: " : "Source: ";
        std::size_t block = 0;
        for (;;)
        {
            const std::size_t next = listing.find("\n\n", block);
            const std::string entry = listing.substr(block, next == std::string::npos ? std::string::npos : next - block);
            if (entry.find("\"TessellinkClient\"") != std::string::npos)
            {
                const std::size_t at = entry.find(device);
                if (at == std::string::npos)
                    return std::string();
                return entry.substr(at + device.size(), entry.find('\n', at) - at - device.size());
            }
            if (next == std::string::npos)
                return std::nullopt;
            block = next + 2;
        }
    }
    // The index of the sink or source called `name`.
    std::string IndexOf(const std::string& what, const std::string& name)
    {
        std::istringstream lines(Pactl({"list", "short", what}));
        for (std::string line; std::getline(lines, line);)
            if (line.find("\t" + name + "\t") != std::string::npos)
                return line.substr(0, line.find('\t'));
        return "?";
    }

    PulseAudioServer pulse_;
    tqtest::TempDir dir_;
    Controller::Controller controller_;
    std::vector<Client::Device> cameras_;
    std::vector<Client::Device> microphones_;
    std::vector<Client::Device> loudspeakers_;
    std::vector<bool> speedRequests_;        // event thread
    std::vector<bool> connectivityRequests_; // event thread
    std::atomic<int> ready_{0};
    std::unique_ptr<Client::SettingsDialog> dialog_;
};

// ---- the frame

TEST_F(Settings, OpensCentredOnTheRowAndEnterSavesOnlyWhatWasShown)
{
    tqtest::PatternCamera camera;
    const std::string before =
        Baseline(kAlwaysWritten + "[CaptureDevices]\nCameraName=Test Pattern Camera\nCameraResolution=" +
                 std::to_string(k320x240) + "\n[Connection]\nAddress=tq.example:443\nSecure=1\n" +
                 "[Record]\nPath=/tmp/rec\n");

    const auto w = Open(Client::CameraSection);
    lyr::rect at{};
    On([&] { at = w->position(); });
    EXPECT_NEAR(at.width(), 700, 1);
    EXPECT_NEAR(at.height(), 500, 1);
    // Centred on the owner.
    EXPECT_NEAR(at.left + at.right, kOwnerWidth, 2);
    EXPECT_NEAR(at.top + at.bottom, kOwnerHeight, 2);
    EXPECT_EQ(w->caption(), lyr::locale("settings", "title"));
    Snapshot("settings_camera");

    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ready_ == 1; }));
    EXPECT_FALSE(IsOpen());
    EXPECT_EQ(SettingsText(), before);
    EXPECT_EQ(ready_, 1);
}

TEST_F(Settings, RunOnTheLoudspeakerRowSelectsItAndShowsTheSinks)
{
    UseSettings("[AudioRenderer]\nSpeaker=" + std::string(PulseAudioServer::kSinkDescription) + "\n");
    const auto w = Open(Client::LoudspeakerSection);
    const auto list = At<lyr::list>(w, {10, 30, 200, 455});
    ASSERT_TRUE(list);
    int row = -1;
    On([&] { row = list->selected_item(); });
    EXPECT_EQ(row, 2);
    const auto select = At<lyr::select>(w, {210, 30, 690, 55});
    ASSERT_TRUE(select);
    std::string chosen;
    On([&] { chosen = select->selected_item().text; });
    EXPECT_EQ(chosen, PulseAudioServer::kSinkDescription);
    Snapshot("settings_loudspeaker");
}

// A device remembered by its system name (as the main window may store it) is the one shown,
// not the first of the list: OK without a change would otherwise switch devices.
TEST_F(Settings, ALoudspeakerStoredByItsSystemNameIsTheOneShown)
{
    ASSERT_TRUE(pulse_.AddNullSink("tq_other", "Other_Sink"));
    UseSettings("[AudioRenderer]\nSpeaker=tq_other\n");
    const auto w = Open(Client::LoudspeakerSection);
    const auto select = At<lyr::select>(w, {210, 30, 690, 55});
    ASSERT_TRUE(select);
    std::string chosen;
    On([&] { chosen = select->selected_item().text; });
    EXPECT_EQ(chosen, "Other_Sink");
}

// ---- checks before anything is written

struct Refusal
{
    const char* name;
    Client::SettingsSection section;
    lyr::rect field;
    std::string typed;
    const char* message;
};

class SettingsRefusal : public Settings, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(SettingsRefusal, ARefusedEntryWritesNothingAndTheWindowStays)
{
    const std::string before = Baseline(kAlwaysWritten + "[Connection]\nAddress=tq.example\nSecure=0\nProxyType=0\n");
    const auto w = Open(GetParam().section);
    if (GetParam().section == Client::ConnectionSection && GetParam().field.top == 365)
        ClickIn(w, 220, 342); // manual speed, so the inputs take keys
    TypeIn(w, GetParam().field, GetParam().typed);
    Key("Return");
    const auto box = WaitForMessageIn(w);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, lyr::locale("message", GetParam().message));
    CloseMessageIn(w);
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(ready_, 0);
    EXPECT_EQ(SettingsText(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SettingsRefusal,
    ::testing::Values(Refusal{"BareHost", Client::ConnectionSection, {335, 30, 690, 55}, "tq.example",
                              "incorrect_server_url"},
                      Refusal{"SchemeWithoutHost", Client::ConnectionSection, {335, 30, 690, 55}, "https://",
                              "incorrect_server_url"},
                      Refusal{"SpeedBeyondInt32", Client::ConnectionSection, {375, 365, 480, 390}, "9999999999",
                              "network_speed_incorrect"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settings, CancelDiscardsTypedTextsAndTheNextRunShowsTheStoredOnes)
{
    const std::string before = Baseline(kAlwaysWritten + "[Connection]\nAddress=tq.example:8443\nSecure=1\n");
    auto w = Open(Client::ConnectionSection);
    TypeIn(w, {335, 30, 690, 55}, "http://other.example");
    // Cancel, then OK from another section: the typed URL must not come back.
    ClickIn(w, 640, 477);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !IsOpen(); }));
    w = Open(Client::PreferencesSection);
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ready_ == 1; }));
    EXPECT_EQ(SettingsText(), before);

    w = Open(Client::ConnectionSection);
    EXPECT_EQ(InputAt(w, {335, 30, 690, 55}), "https://tq.example:8443");
    Snapshot("settings_connection");
}

// The scheme is read without regard to case, as the sign-in form reads it.
TEST_F(Settings, AnAcceptedUrlWritesSchemeAndAddress)
{
    struct Case
    {
        const char* url;
        int secure;
        const char* address;
    };
    const Case accepted[] = {
        {"https://tq.example:8443/path/more", 1, "tq.example:8443"},
        {"HTTPS://tq.example", 1, "tq.example"},
        {"Http://plain.example:80", 0, "plain.example:80"},
    };
    int done = 0;
    for (const auto& c : accepted)
    {
        SCOPED_TRACE(c.url);
        UseSettings(kAlwaysWritten);
        const auto w = Open(Client::ConnectionSection);
        TypeIn(w, {335, 30, 690, 55}, c.url);
        Key("Return");
        ASSERT_TRUE(tqtest::WaitUntil([&] { return ready_ == done + 1 || MessageIn(w); }));
        ASSERT_FALSE(MessageIn(w)) << MessageIn(w)->text;
        ++done;
        SettingsText();
        EXPECT_EQ(lyr::config::get_int("Connection", "Secure", -1), c.secure);
        EXPECT_EQ(lyr::config::get_string("Connection", "Address", ""), c.address);
    }
}

// A file with an address and no Secure signs in over TLS: the section shows it so, and OK
// keeps it so.
TEST_F(Settings, AMissingSecureIsShownAndKeptAsTls)
{
    UseSettings(kAlwaysWritten + "[Connection]\nAddress=tq.example:8443\n");
    const auto w = Open(Client::ConnectionSection);
    EXPECT_EQ(InputAt(w, {335, 30, 690, 55}), "https://tq.example:8443");
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ready_ == 1; }));
    const std::string file = SettingsText();
    EXPECT_EQ(file.find("Secure = 0"), std::string::npos) << file;
    EXPECT_EQ(lyr::config::get_int("Connection", "Secure", 1), 1);
}

// The proxy port passes the proxy dialog's own check: no port, or port 0, for a proxy in use is
// refused before anything is written; without a proxy the port is not used. Passwords are
// kept as typed.
TEST_F(Settings, TheProxyPortIsCheckedAsTheProxyDialogChecksIt)
{
    struct Case
    {
        const char* what;
        int radioX; // none 270, HTTP 420, SOCKS5 580
        const char* port;
        bool refused;
    };
    const Case cases[] = {
        {"HTTP without a port", 420, "", true},
        {"HTTP on port 0", 420, "0", true},
        {"SOCKS5 without a port", 580, "", true},
        {"no proxy without a port", 270, "", false},
        {"HTTP on a port", 420, "3128", false},
    };
    int accepted = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string before = Baseline(kAlwaysWritten + "[Connection]\nAddress=tq.example\nSecure=1\nProxyType=0\n");
        const auto w = Open(Client::ConnectionSection);
        ClickIn(w, 300, 175); // the proxy inputs unfold
        ClickIn(w, c.radioX, 202);
        TypeIn(w, {305, 225, 480, 250}, "proxy.local");
        TypeIn(w, {545, 225, 690, 250}, c.port);
        TypeIn(w, {585, 260, 690, 285}, " proxy pw ");
        Key("Return");
        if (c.refused)
        {
            const auto box = WaitForMessageIn(w);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->text, lyr::locale("message", "proxy_port_incorrect"));
            CloseMessageIn(w);
            EXPECT_TRUE(IsOpen());
            EXPECT_EQ(SettingsText(), before);
            ClickIn(w, 640, 477); // Cancel
            ASSERT_TRUE(tqtest::WaitUntil([&] { return !IsOpen(); }));
            continue;
        }
        ASSERT_TRUE(tqtest::WaitUntil([&] { return ready_ == accepted + 1 || MessageIn(w); }));
        ASSERT_FALSE(MessageIn(w)) << MessageIn(w)->text;
        ++accepted;
        SettingsText();
        EXPECT_EQ(lyr::config::get_string("Connection", "ProxyPort", ""), c.port[0] ? c.port : "0");
        EXPECT_EQ(KeyringSecret("Connection", "ProxyPass"), " proxy pw ");
    }
}

// A password typed in the connection section is kept as typed, blanks and all.
TEST_F(Settings, TheSignInPasswordIsKeptAsTyped)
{
    UseSettings(kAlwaysWritten + "[Connection]\nAddress=tq.example\nSecure=1\n");
    const auto w = Open(Client::ConnectionSection);
    TypeIn(w, {335, 130, 690, 155}, " pw with blanks ");
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ready_ == 1; }));
    EXPECT_EQ(KeyringSecret("Credentials", "Password"), " pw with blanks ");
}

TEST_F(Settings, TheSpeedButtonsCallTheMainWindow)
{
    UseSettings(kAlwaysWritten + "[User]\nMaxInputBitrate=700\nMaxOutputBitrate=300\n");
    const auto w = Open(Client::ConnectionSection);
    ClickIn(w, 610, 377);
    ClickIn(w, 610, 412);
    std::vector<bool> speed, connectivity;
    ASSERT_TRUE(tqtest::WaitUntil([&] {
        On([&] { speed = speedRequests_, connectivity = connectivityRequests_; });
        return !speed.empty() && !connectivity.empty();
    }));
    EXPECT_EQ(speed, std::vector<bool>{true});
    EXPECT_EQ(connectivity, std::vector<bool>{true});
    EXPECT_EQ(InputAt(w, {375, 365, 480, 390}), "700");
    EXPECT_EQ(InputAt(w, {375, 400, 480, 425}), "300");
}

// ---- account

// A new password whose confirmation does not repeat it: OK is refused with the box's text,
// nothing is written, and closing the box puts the focus on the confirmation, unfolded.
TEST_F(Settings, ANewPasswordItsConfirmationDoesNotRepeatIsRefusedAtTheConfirmation)
{
    const std::string before = Baseline(kAlwaysWritten);
    const auto w = Open(Client::AccountSection);
    ClickIn(w, 260, 107); // unfold the login and password inputs
    TypeIn(w, {410, 165, 690, 190}, "n3w-pass");
    Snapshot("settings_account");
    ClickIn(w, 520, 477); // OK
    const auto box = WaitForMessageIn(w);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, lyr::locale("message", "user_password_not_eq_confirm"));
    EXPECT_EQ(box->caption, lyr::locale("message", "title_error"));
    Snapshot("settings_account_refused");

    const auto confirm = At<lyr::input>(w, {410, 200, 690, 225});
    ASSERT_TRUE(confirm);
    CloseMessageIn(w);
    ASSERT_TRUE(tqtest::WaitUntil([&] {
        bool focused = false;
        On([&] { focused = w->get_focused() == confirm; });
        return focused;
    }));
    EXPECT_TRUE(IsOpen());
    EXPECT_EQ(ready_, 0);
    EXPECT_EQ(SettingsText(), before);
}

TEST_F(Settings, SingleSignOnLeavesOnlyTheNameToChange)
{
    UseSettings("[Credentials]\nSSO=1\n");
    const auto w = Open(Client::AccountSection);
    std::shared_ptr<lyr::button> anchor;
    On([&] {
        for (const auto& c : w->controls())
            if (const auto b = std::dynamic_pointer_cast<lyr::button>(c);
                b && b->caption() == lyr::locale("settings", "show_change_chandentials"))
                anchor = b;
    });
    ASSERT_TRUE(anchor);
    bool enabled = true;
    On([&] { enabled = anchor->enabled(); });
    EXPECT_FALSE(enabled);
}

// ---- preferences and record

TEST_F(Settings, KazakhIsStoredAsItsLanguageNumberWithEveryPreference)
{
    UseSettings("[User]\nLocale=40\n");
    const auto w = Open(Client::PreferencesSection);
    Snapshot("settings_preferences");
    const auto language = At<lyr::select>(w, {350, 165, 690, 190});
    ASSERT_TRUE(language);
    On([&] { language->select_item_id(81); });
    ClickIn(w, 215, 60); // auto answer on
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ready_ == 1; }));
    SettingsText();
    EXPECT_EQ(lyr::config::get_int("User", "Locale", 0), 81);
    EXPECT_EQ(lyr::config::get_int("User", "CallAutoAnswer", 0), 1);
    for (const auto& [section, key] : std::vector<std::pair<const char*, const char*>>{
             {"User", "ShowTimer"}, {"User", "AutoConnectToConf"}, {"User", "OutputAvatar"},
             {"User", "RequestTurnCamMic"}, {"User", "AutoRunApp"}, {"MainFrame", "HideToTray"},
             {"User", "AccentuateSpeakerRenderer"}, {"User", "UseDemonstrationWindow"}})
        EXPECT_EQ(lyr::config::get_int(section, key, -1), 1) << section << " " << key;
}

// Without a saved language the window shows the one the program started in (the system's),
// and OK with nothing changed saves no language at all.
TEST_F(Settings, WithoutASavedLanguageTheStartsOneIsShownAndNothingIsSaved)
{
    UseSettings("[User]\nShowTimer=1\n");
    const auto w = Open(Client::PreferencesSection);
    const auto language = At<lyr::select>(w, {350, 165, 690, 190});
    ASSERT_TRUE(language);
    std::int64_t shown = 0;
    On([&] { shown = language->selected_item().id; });
    EXPECT_EQ(shown, static_cast<std::int64_t>(lyr::get_default_system_locale()));
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ready_ == 1; }));
    const std::string file = SettingsText();
    EXPECT_EQ(file.find("Locale"), std::string::npos) << file;
}

TEST_F(Settings, AnEmptyRecordPathShowsTheHomeFolderAndOkStoresIt)
{
    UseSettings(kAlwaysWritten);
    const auto w = Open(Client::RecordSection);
    Snapshot("settings_record");
    const std::string shown = InputAt(w, {210, 55, 650, 80});
    EXPECT_FALSE(shown.empty());
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ready_ == 1; }));
    SettingsText();
    EXPECT_EQ(lyr::config::get_string("Record", "Path", ""), shown);
    EXPECT_EQ(lyr::config::get_int("Record", "MP3Mode", -1), 0);
}

// ---- live device tests

TEST_F(Settings, TheMeterFollowsTheSineAndLeavingTheSectionClosesTheStream)
{
    UseSettings("[CaptureDevices]\nMicrophoneName=\n");
    const auto w = Open(Client::MicrophoneSection);
    std::shared_ptr<Client::SoundIndicator> meter;
    On([&] {
        for (const auto& c : w->controls())
            if (auto m = std::dynamic_pointer_cast<Client::SoundIndicator>(c))
                meter = m;
    });
    ASSERT_TRUE(meter);
    // No stored name: the first source, the private server's sine, is chosen and recorded.
    ASSERT_TRUE(tqtest::WaitUntil([&] { return OurStream("source-outputs").has_value(); }, 10s));
    const bool sounded = tqtest::WaitUntil(
        [&] {
            for (const auto& [left, right] : meter->History())
                if (left != 0 || right != 0)
                    return true;
            return false;
        },
        10s);
    Snapshot("settings_microphone");
    ClickIn(w, 100, 30 + 48 * 5 + 24); // the preferences row
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !OurStream("source-outputs").has_value(); }, 5s));
    EXPECT_TRUE(sounded);
}

TEST_F(Settings, TheTestRingPlaysOnTheChosenSinkAndClosingStopsIt)
{
    UseSettings("[Application]\nResources=" + tqtest::ResourcesDir() + "\n[AudioRenderer]\nSpeaker=" +
                std::string(PulseAudioServer::kSinkDescription) + "\n");
    const auto w = Open(Client::LoudspeakerSection);
    ClickIn(w, 300, 135); // the check button
    std::optional<std::string> sink;
    ASSERT_TRUE(tqtest::WaitUntil([&] { return (sink = OurStream("sink-inputs")).has_value(); }, 5s));
    EXPECT_EQ(*sink, IndexOf("sinks", PulseAudioServer::kSink));
    // Closing the window stops the ring: our stream goes.
    ClickCaptionClose(w);
    ASSERT_TRUE(tqtest::WaitUntil([&] { return !IsOpen(); }));
    EXPECT_TRUE(tqtest::WaitUntil([&] { return !OurStream("sink-inputs").has_value(); }, 1s));
}

TEST_F(Settings, NoCameraOnlyTheScreenEntry)
{
    const std::string before = Baseline(kAlwaysWritten);
    Make();
    On([&] {
        dialog_->SetCameraLister([](std::vector<Client::Device>& list) {
            list.push_back({Proto::DeviceType::Demonstration, "Screen", "", {}});
        });
    });
    const auto w = Open(Client::CameraSection);
    EXPECT_EQ(TextAt(w, {210, 360, 690, 395}), lyr::locale("message", "no_camera_in_system"));
    const auto select = At<lyr::select>(w, {210, 290, 690, 315});
    ASSERT_TRUE(select);
    bool enabled = true;
    On([&] { enabled = select->enabled(); });
    EXPECT_FALSE(enabled);
    Snapshot("settings_no_camera");
    Key("Return");
    ASSERT_TRUE(tqtest::WaitUntil([&] { return ready_ == 1; }));
    EXPECT_EQ(SettingsText(), before);
}

TEST_F(Settings, ACameraThatCannotOpenHidesThePreviewAndSaysBusy)
{
    UseSettings(kAlwaysWritten);
    Make();
    On([&] {
        dialog_->SetCameraLister([](std::vector<Client::Device>& list) {
            list.push_back({Proto::DeviceType::Camera, "Ghost", "/dev/video99", {{k320x240, {Video::ColorSpace::YUYV}}}});
            // A camera that names no frame format is left out rather than started.
            list.push_back({Proto::DeviceType::Camera, "Formatless", "/dev/video98", {{k320x240, {}}}});
        });
    });
    const auto w = Open(Client::CameraSection);
    const bool busy = tqtest::WaitUntil(
        [&] { return TextAt(w, {210, 360, 690, 395}) == lyr::locale("message", "camera_busy_error"); }, 10s);
    ASSERT_TRUE(busy);
    const auto select = At<lyr::select>(w, {210, 290, 690, 315});
    std::size_t offered = 0;
    On([&] { offered = select->items().size(); });
    EXPECT_EQ(offered, 1u);
    std::shared_ptr<lyr::i_control> preview;
    On([&] {
        const lyr::rect at = w->position();
        const lyr::rect place{210 + at.left, 30 + at.top, 690 + at.left, 280 + at.top};
        for (const auto& c : w->controls())
            if (c->position() == place && !std::dynamic_pointer_cast<lyr::image>(c))
                preview = c;
    });
    ASSERT_TRUE(preview);
    bool shown = true;
    On([&] { shown = preview->showed(); });
    EXPECT_FALSE(shown);
    Snapshot("settings_camera_busy");
}

// ---- entry reading

TEST(ServerUrl, SchemeHostAndPort)
{
    struct Case
    {
        const char* text;
        bool ok;
        bool secure;
        const char* address;
    };
    for (const Case& c : {Case{"https://h.example:8443", true, true, "h.example:8443"},
                          Case{"http://h.example/a/b", true, false, "h.example"},
                          Case{"h.example", false, false, ""}, Case{"ftp://h.example", false, false, ""},
                          Case{"https://", false, false, ""}, Case{"https:/h.example/x", false, false, ""},
                          Case{"", false, false, ""}})
    {
        const auto url = Client::ParseServerUrl(c.text);
        ASSERT_EQ(url.has_value(), c.ok) << c.text;
        if (url)
        {
            EXPECT_EQ(url->secure, c.secure) << c.text;
            EXPECT_EQ(url->address, c.address) << c.text;
        }
    }
}

TEST(SpeedEntry, EmptyIsZeroAndNothingWraps)
{
    const std::int64_t largest = Client::SettingsDialog::kMaxSpeed;
    EXPECT_EQ(Client::ParseSpeed("", largest), 0);
    EXPECT_EQ(Client::ParseSpeed("2048", largest), 2048);
    EXPECT_EQ(Client::ParseSpeed("2147483647", largest), largest);
    EXPECT_FALSE(Client::ParseSpeed("2147483648", largest));
    EXPECT_FALSE(Client::ParseSpeed("99999999999999999999999", largest));
    EXPECT_FALSE(Client::ParseSpeed("12a", largest));
}

} // namespace
