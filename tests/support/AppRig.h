#pragma once

// The rig for tests of the real program: `tqclient` processes on the shared desktop (Xvfb +
// openbox), each with a folder of its own as HOME (its settings file, its per-account store
// folder, its log), the built resources folder, a private PulseAudio (null sink, sine
// source), optionally the conferencing test server over TLS (the client trusts the test CA
// through SSL_CERT_FILE) and a private keyring for saved passwords, and a recording
// `xdg-open` first on PATH. Windows are found by _NET_WM_PID and driven with real X input
// (xdotool, that is XTest); what the tests check is read from outside: X properties and
// pixels, the settings file as the program wrote it, its log, the server's records.
//
//   AppRig rig({.server = true});
//   auto& a = rig.Start("alice", rig.SignIn(account));  // settings on top of the rig's own
//   const xcb_window_t w = a.Window();                    // waits for the mapped window
//   rig.Click(w, 20, 50); rig.Key(w, "Escape");          // window coordinates
//   a.WaitForLog("..."); rig.Screenshot(w, "main.png");  // PNG into the build folder
//
// The test's thread calls everything here.

#include "tests/support/ConferenceTestServer.h"
#include "tests/support/DesktopDisplay.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/XReadBack.h"

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tqtest
{

// Settings as sections of keys; later layers replace earlier values key by key.
using Settings = std::map<std::string, std::map<std::string, std::string>>;

class AppRig
{
public:
    struct Options
    {
        bool server = false;  // a ConferenceTestServer (TLS and plain on one port)
        bool pulse = true;    // a private PulseAudio for the clients
        bool keyring = false; // a private Secret Service for saved passwords
        // Every client looks names up through the library whose reserved name hangs
        // (SlowLookup.h).
        bool slow_lookup = false;
        // Passed to every client's environment: seams of later layers (a camera driver
        // replay, for one) reach the program this way.
        std::map<std::string, std::optional<std::string>> env;
    };

    // One running program.
    class Client
    {
    public:
        Client(AppRig& rig, std::string name, const Settings& settings, const std::vector<std::string>& args,
               bool config_argument, const std::map<std::string, std::optional<std::string>>& env = {});
        ~Client();
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        pid_t Pid() const { return process_->pid(); }
        const std::string& Home() const { return home_; }
        const std::string& SettingsPath() const { return settings_path_; }
        // The program's console (both loggers write there in tests).
        std::string Log() const;
        bool WaitForLog(const std::string& fragment, std::chrono::milliseconds timeout = std::chrono::seconds(60));
        // The time the program took from the first log line holding `from` to the first one
        // after it holding `to`, by the lines' own time stamps: what the program did in
        // between, however late a loaded machine let the test look. None when either is missing.
        std::optional<std::chrono::milliseconds> LogGap(const std::string& from, const std::string& to) const;
        // The client's top-level window (by _NET_WM_PID), waiting for it; 0 when none came.
        xcb_window_t Window(std::chrono::milliseconds timeout = std::chrono::seconds(60));
        // The settings file as it is now on disk (the program writes it when it ends).
        std::string Setting(const std::string& section, const std::string& key) const;
        // Exit code after the program ended (see Subprocess::ExitCode).
        int ExitCode(std::chrono::milliseconds timeout = std::chrono::seconds(60));
        bool Running() { return process_->Running(); }

    private:
        AppRig& rig_;
        std::string name_;
        std::string home_;
        std::string settings_path_;
        std::unique_ptr<Subprocess> process_;
        xcb_window_t window_ = 0;
    };

    AppRig();
    explicit AppRig(Options options);
    ~AppRig();
    AppRig(const AppRig&) = delete;
    AppRig& operator=(const AppRig&) = delete;

    // Everything asked for is up.
    bool ok() const { return ok_; }
    DesktopDisplay& Desktop() { return *desktop_; }
    XPeer& Peer() { return *peer_; }
    ConferenceTestServer& Server() { return *server_; }
    PulseAudioServer* Pulse() { return pulse_.get(); }
    PrivateKeyring* Keyring() { return keyring_.get(); }
    const std::string& Dir() const { return dir_.path(); }

    // The rig's own settings for every client: the built resources, English, the log on the
    // console at debug level. Tests layer theirs on top with Start.
    Settings BaseSettings() const;
    // [Connection] and [Credentials] for signing in to the rig's server over TLS.
    Settings SignIn(const TestAccount& account) const;

    // Starts `tqclient /config <its settings> args...` with `settings` over BaseSettings();
    // with `config_argument` false the settings go to the default place under its HOME and
    // `args` come first (for the switches that must be the first argument). `env` is laid over
    // the rig's environment for this program alone (another DISPLAY, say, for a sharer whose
    // screen must not show the other programs).
    Client& Start(const std::string& name, const Settings& settings = {}, const std::vector<std::string>& args = {},
                  bool config_argument = true, const std::map<std::string, std::optional<std::string>>& env = {});

    // URIs the program handed to the desktop's opener, one per call.
    std::vector<std::string> OpenedUris() const;

    // Input in window coordinates, through xdotool; true when xdotool succeeded. A click comes
    // no sooner than 400 ms after the last one, or the window would take it for the second half
    // of a double click and swallow its press.
    bool MoveTo(xcb_window_t window, int x, int y);
    bool Click(xcb_window_t window, int x, int y, int button = 1);
    // A double click at (x, y), the same distance after the last click; the next click keeps
    // that distance from it.
    bool DoubleClick(xcb_window_t window, int x, int y);
    bool Key(xcb_window_t window, const std::string& key);
    bool Type(xcb_window_t window, const std::string& text);
    // A click at (x, y) of a `docked_width` x `docked_height` form docked in the middle of
    // `window`, the pointer coming from beside the spot as a hand does: the first motion over
    // a docked window is its entry, the next one reaches the control under the pointer.
    bool ClickDocked(xcb_window_t window, int docked_width, int docked_height, int x, int y);

    // What the server holds for the window.
    std::string Caption(xcb_window_t window);
    std::vector<std::string> States(xcb_window_t window);
    bool HasState(xcb_window_t window, const std::string& state);
    // x, y of the window on the screen, width and height.
    bool Geometry(xcb_window_t window, int& x, int& y, int& width, int& height);
    // The server's pixel at window coordinates, 0xRRGGBB (0xFFFFFFFF when it cannot be read).
    std::uint32_t Pixel(xcb_window_t window, int x, int y);
    // An information notice (a message box with the info icon's blue) shows in the middle of
    // the window: docked there itself, or in a form docked there.
    bool InfoNoticeShown(xcb_window_t window);
    // A PNG of the window (0: the whole screen) in the build folder under `file_name`; its
    // full path, empty on failure.
    std::string Screenshot(xcb_window_t window, const std::string& file_name);

private:
    std::map<std::string, std::optional<std::string>> ClientEnv(const std::string& home) const;
    // Moves to (x, y) and sends `click` (xdotool's words) that far after the last click.
    bool ClickWith(xcb_window_t window, int x, int y, const std::vector<std::string>& click);
    bool Xdotool(const std::vector<std::string>& args);

    Options options_;
    TempDir dir_;
    DesktopDisplay* desktop_ = nullptr;
    std::unique_ptr<XPeer> peer_;
    std::unique_ptr<XReadBack> reader_;
    std::unique_ptr<PulseAudioServer> pulse_;
    std::unique_ptr<PrivateKeyring> keyring_;
    std::unique_ptr<ConferenceTestServer> server_;
    std::vector<std::unique_ptr<Client>> clients_;
    bool ok_ = false;
    // When the last click ended: the next waits out the window's double-click time.
    std::chrono::steady_clock::time_point lastClick_{};
};

// The top-level window whose _NET_WM_PID is `pid` (searched two levels under the root, as
// openbox frames windows); 0 when there is none.
xcb_window_t FindWindowByPid(XPeer& peer, pid_t pid);
// Every viewable top-level window of the process (its main window, boxes, floating panels),
// searched as FindWindowByPid does.
std::vector<xcb_window_t> ViewableWindowsByPid(XPeer& peer, pid_t pid);

// Writes settings as an INI text.
std::string IniText(const Settings& settings);
// `over` laid on `base`.
Settings Merge(Settings base, const Settings& over);

} // namespace tqtest
