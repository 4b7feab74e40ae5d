/*
 * Runs the real client program in processes of its own on the shared test desktop and drives it as
 * a user would, with mouse and keyboard input sent through xdotool. The rig first connects to the
 * desktop and starts the helpers its options ask for; Start then gives a program its own home,
 * settings file and environment and launches it. A test finds the program's window by process id,
 * sends input to it, and reads the outcome from window properties, pixels, log files and the
 * settings file. If the desktop is not available, construction stops before the X connections
 * exist, so nothing that needs them may be called.
 */
#include "tests/support/AppRig.h"

#include "tests/support/DesktopWindowTest.h"
#include "tests/support/InstanceMarkers.h"
#include "tests/support/OwnHome.h"
#include "tests/support/ResourceFiles.h"
#include "tests/support/Screenshot.h"
#include "tests/support/SlowLookup.h"
#include "tests/support/TestCA.h"
#include "tests/support/Wait.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace tqtest
{

namespace
{

// Strips spaces, tabs and carriage returns at both ends: "  a b\r" has its first kept character at
// 2 and its last at 4, giving the 3 characters "a b". A blank string has no such character and is
// answered as empty, since substr from npos would throw.
std::string Trim(std::string s)
{
    const auto first = s.find_first_not_of(" \t\r");
    const auto last = s.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

std::string Id(xcb_window_t window)
{
    return std::to_string(window);
}

} // namespace

// Looks through three levels below the root, because a window manager may put a program's window
// inside a frame of its own. The first match wins, and 0 means that no window carries the pid.
xcb_window_t FindWindowByPid(XPeer& peer, pid_t pid)
{
    const std::vector<std::uint32_t> wanted{static_cast<std::uint32_t>(pid)};
    std::function<xcb_window_t(xcb_window_t, int)> search = [&](xcb_window_t parent, int depth) -> xcb_window_t {
        xcb_connection_t* conn = peer.connection();
        auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, parent), nullptr);
        // A window can disappear between being listed and being asked for its children; that
        // branch then simply holds nothing.
        if (tree == nullptr)
            return 0;
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i)
        {
            if (peer.Property32(children[i], "_NET_WM_PID") == wanted)
                found = children[i];
            else if (depth < 2)
                found = search(children[i], depth + 1);
        }
        // The reply belongs to the caller and the children array lies inside it, so it may be
        // freed only after the loop.
        std::free(tree);
        return found;
    };
    return search(peer.root(), 0);
}

// Unlike FindWindowByPid this collects every match that is on the screen. A window with the pid is
// not searched further, even when it is not viewable, so windows nested in it are not reported.
std::vector<xcb_window_t> ViewableWindowsByPid(XPeer& peer, pid_t pid)
{
    const std::vector<std::uint32_t> wanted{static_cast<std::uint32_t>(pid)};
    std::vector<xcb_window_t> found;
    std::function<void(xcb_window_t, int)> search = [&](xcb_window_t parent, int depth) {
        xcb_connection_t* conn = peer.connection();
        auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, parent), nullptr);
        if (tree == nullptr)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        {
            if (peer.Property32(children[i], "_NET_WM_PID") == wanted)
            {
                if (peer.Viewable(children[i]))
                    found.push_back(children[i]);
            }
            else if (depth < 2)
            {
                search(children[i], depth + 1);
            }
        }
        std::free(tree);
    };
    search(peer.root(), 0);
    return found;
}

// {"User": {"LogLevel": "1"}} becomes "[User]", "LogLevel = 1" and a blank line. Nothing is
// escaped, so names and values must each fit on one line.
std::string IniText(const Settings& settings)
{
    std::string out;
    for (const auto& [section, keys] : settings)
    {
        out += "[" + section + "]\n";
        for (const auto& [key, value] : keys)
            out += key + " = " + value + "\n";
        out += "\n";
    }
    return out;
}

// Merges key by key, not section by section: laying a User section with only LogLevel over the
// base settings replaces that value and keeps Locale. The base is taken by value, so the caller's
// settings stay unchanged.
Settings Merge(Settings base, const Settings& over)
{
    for (const auto& [section, keys] : over)
        for (const auto& [key, value] : keys)
            base[section][key] = value;
    return base;
}

// ---- one program ---------------------------------------------------------------------------

AppRig::Client::Client(AppRig& rig, std::string name, const Settings& settings, const std::vector<std::string>& args,
                       bool config_argument, const std::map<std::string, std::optional<std::string>>& env)
    : rig_(rig), name_(std::move(name)), home_(rig.Dir() + "/" + name_)
{
    // The client's name is its folder below the rig's, so programs meant to be separate need
    // different names.
    std::filesystem::create_directories(home_ + "/.tqclient");
    std::vector<std::string> argv{BinaryDir() + "/tqclient"};
    if (config_argument)
    {
        settings_path_ = home_ + "/tqclient.conf";
        argv.insert(argv.end(), {"/config", settings_path_});
        argv.insert(argv.end(), args.begin(), args.end());
    }
    else
    {
        // The program finds "~/.tqclient/tqclient.conf" below its working folder when HOME is
        // unset (its store then goes to its home in the password database, the client's own
        // folder too).
        std::filesystem::create_directories(home_ + "/~/.tqclient");
        settings_path_ = home_ + "/~/.tqclient/tqclient.conf";
        argv.insert(argv.end(), args.begin(), args.end());
    }
    // Written before the process starts, so the program finds its settings at launch. The test's
    // values are laid over the rig's base and win where both set a key.
    WriteFile(settings_path_, IniText(Merge(rig.BaseSettings(), settings)));

    Subprocess::Options options;
    options.cwd = home_;
    options.env = rig.ClientEnv(home_);
    for (const auto& [key, value] : env)
        options.env[key] = value;
    // Comes after the test's own variables, so that HOME stays unset in this mode even when they
    // name one.
    if (!config_argument)
        options.env["HOME"] = std::nullopt;
    options.stdout_path = home_ + "/console.log";
    options.stderr_path = home_ + "/stderr.log";
    process_ = std::make_unique<Subprocess>(argv, options);
}

AppRig::Client::~Client()
{
    // A program killed here leaves its single-instance marker behind: the rig removes it once
    // no program of the test holds it (a second start of the same account hands over to the
    // first and holds none).
    std::vector<std::string> markers;
    // The held markers are looked up by pid, which works only while the program runs, so this
    // comes before the process is ended.
    if (process_->Running())
        markers = MarkersHeldBy(process_->pid());
    // Also covers a program that has already ended by itself, whose pid can no longer be asked.
    // The address and login come from the settings file as it stands now, with whatever the
    // program has written to it.
    markers.push_back(MarkerOf(Setting("Connection", "Address"), Setting("Credentials", "Login")));
    process_.reset();
    RemoveAbandonedMarkers(markers);
}

// Standard output comes first and errors after it, so the order of the text is not the order in
// time across the two.
std::string AppRig::Client::Log() const
{
    return ReadFile(home_ + "/console.log") + ReadFile(home_ + "/stderr.log");
}

// Searches the whole log from its start on every try, so a fragment logged before the call counts
// at once. To wait for a second occurrence, a test needs some other mark.
bool AppRig::Client::WaitForLog(const std::string& fragment, std::chrono::milliseconds timeout)
{
    return WaitUntil([&] { return Log().find(fragment) != std::string::npos; }, timeout);
}

// Measures from the first stamped line holding `from` to the next later line holding `to`, in
// console.log alone. A line holding both only starts the gap; nothing is returned when either end
// is missing.
std::optional<std::chrono::milliseconds> AppRig::Client::LogGap(const std::string& from, const std::string& to) const
{
    // The loggers' lines start "[YYYY-MM-DD HH:MM:SS.mmm]"; milliseconds of the day are
    // enough for a gap that does not span midnight.
    const auto stamp = [](const std::string& line) -> std::optional<std::int64_t> {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
        if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &year, &month, &day, &hour, &minute, &second,
                        &milli) != 7)
            return std::nullopt;
        // 00:01:02.345 gives (0 * 60 + 1) * 60 + 2 = 62 seconds, so 62345 milliseconds.
        return ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + milli;
    };
    std::istringstream in(ReadFile(home_ + "/console.log"));
    std::optional<std::int64_t> start;
    for (std::string line; std::getline(in, line);)
    {
        // A matching line without a readable time leaves the start unset, and the search goes on
        // to the next match. An end line without one gives up at once.
        if (!start && line.find(from) != std::string::npos)
            start = stamp(line);
        else if (start && line.find(to) != std::string::npos)
        {
            const auto end = stamp(line);
            if (!end)
                return std::nullopt;
            return std::chrono::milliseconds(*end - *start);
        }
    }
    return std::nullopt;
}

// The window is remembered once found, so later calls do not search again. Waiting also stops when
// the program exits; 0 then means that no window was seen, as it does after a timeout.
xcb_window_t AppRig::Client::Window(std::chrono::milliseconds timeout)
{
    if (window_ != 0)
        return window_;
    WaitUntil(
        [&] {
            window_ = FindWindowByPid(rig_.Peer(), process_->pid());
            return window_ != 0 || !process_->Running();
        },
        timeout);
    return window_;
}

// Reads the file afresh on each call, so changes saved by the program are seen. The first match in
// the section wins, and a missing key looks the same as an empty value.
std::string AppRig::Client::Setting(const std::string& section, const std::string& key) const
{
    std::istringstream in(ReadFile(settings_path_));
    std::string current;
    for (std::string line; std::getline(in, line);)
    {
        line = Trim(line);
        // The length check keeps front() and back() away from an empty line, where they are
        // undefined.
        if (line.size() > 1 && line.front() == '[' && line.back() == ']')
            current = line.substr(1, line.size() - 2);
        else if (current == section)
        {
            // Splits at the first equals sign only, so "Key = a=b" gives "a=b".
            const auto eq = line.find('=');
            if (eq != std::string::npos && Trim(line.substr(0, eq)) == key)
                return Trim(line.substr(eq + 1));
        }
    }
    return {};
}

int AppRig::Client::ExitCode(std::chrono::milliseconds timeout)
{
    return process_->ExitCode(timeout);
}

// ---- the rig -------------------------------------------------------------------------------

AppRig::AppRig() : AppRig(Options{}) {}

AppRig::AppRig(Options options) : options_(std::move(options))
{
    desktop_ = &SharedDesktop();
    if (!desktop_->ok())
    {
        std::fprintf(stderr, "AppRig: no desktop: %s\n", desktop_->why().c_str());
        return;
    }
    peer_ = std::make_unique<XPeer>(desktop_->name());
    reader_ = std::make_unique<XReadBack>(desktop_->name());

    // The desktop's opener, as the program starts it: one line per URI it was given.
    std::filesystem::create_directories(dir_.file("bin"));
    // ClientEnv puts this folder first in PATH, so the program finds this script ahead of an
    // installed xdg-open. Appending keeps earlier URIs for OpenedUris to read.
    WriteFile(dir_.file("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir_.file("opened.txt") + "'\n");
    ::chmod(dir_.file("bin/xdg-open").c_str(), 0755);

    if (options_.pulse)
        pulse_ = std::make_unique<PulseAudioServer>();
    if (options_.keyring)
        keyring_ = std::make_unique<PrivateKeyring>();
    if (options_.server)
    {
        // Video that holds on a loaded machine: one test checks the overload rule itself.
        ConferenceTestServer::Options server = ConferenceTestServer::SteadyVideo();
        server.pingInterval = 1000ms;
        server_ = std::make_unique<ConferenceTestServer>(server);
    }
    // A helper the options left out does not count against the rig; one that was asked for must
    // have come up.
    ok_ = peer_->ok() && reader_->ok() && (!pulse_ || pulse_->ok()) && (!keyring_ || keyring_->ok());
}

AppRig::~AppRig()
{
    // The programs go before the peers they talk to.
    clients_.clear();
    server_.reset();
}

Settings AppRig::BaseSettings() const
{
    return {
        {"Application", {{"Resources", ResourcesDir()}}},
        {"User", {{"Locale", "40"}, {"LogLevel", "1"}, {"LogOnlyConsole", "1"}}},
    };
}

// Needs a rig whose options asked for the server, since the port is read from it. The result is
// meant for Start, which lays it over the base settings.
Settings AppRig::SignIn(const TestAccount& account) const
{
    return {
        {"Connection", {{"Address", "localhost:" + std::to_string(server_->Port())}, {"Secure", "1"}}},
        {"Credentials", {{"Login", account.login}, {"Password", account.password}}},
    };
}

// Builds the environment in layers, and the order decides who wins: the home and fixed entries
// first, then the sound server, the keyring's bus, the rig's options, and last the preload. An
// entry without a value means that the variable is unset.
std::map<std::string, std::optional<std::string>> AppRig::ClientEnv(const std::string& home) const
{
    // Its home both ways: HOME, and its entry in a password database of its own.
    std::map<std::string, std::optional<std::string>> env = HomeEnv(home);
    // merge adds only names that are not there yet, so whatever HomeEnv has set is kept.
    env.merge(std::map<std::string, std::optional<std::string>>{
        {"DISPLAY", desktop_->name()},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"SSL_CERT_FILE", TestCA::Instance().BundleFile()},
        {"PATH", dir_.file("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
    });
    // The sound server brings a HOME of its own, which must not replace the client's.
    if (pulse_)
        for (const auto& [key, value] : pulse_->ClientEnv())
            if (key != "HOME")
                env[key] = value;
    if (keyring_)
        env["DBUS_SESSION_BUS_ADDRESS"] = keyring_->BusAddress();
    for (const auto& [key, value] : options_.env)
        env[key] = value;
    // Done after the rig's options, so that a preload given there is passed in and not lost.
    if (options_.slow_lookup)
        env["LD_PRELOAD"] = WithSlowLookup(env["LD_PRELOAD"]);
    return env;
}

AppRig::Client& AppRig::Start(const std::string& name, const Settings& settings, const std::vector<std::string>& args,
                              bool config_argument, const std::map<std::string, std::optional<std::string>>& env)
{
    // Each client is held by pointer, so the reference handed out stays valid when later starts
    // make the list grow. It ends with the rig.
    clients_.push_back(std::make_unique<Client>(*this, name, settings, args, config_argument, env));
    return *clients_.back();
}

// One entry for each opening, oldest first; a URI opened twice is listed twice.
std::vector<std::string> AppRig::OpenedUris() const
{
    std::vector<std::string> out;
    std::istringstream in(ReadFile(dir_.file("opened.txt")));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool AppRig::MoveTo(xcb_window_t window, int x, int y)
{
    // xdotool's synchronous move waits for a motion, so a move to where the pointer already
    // is would hang until the tool's timeout: the window has seen the pointer there already.
    int left = 0, top = 0, width = 0, height = 0, at_x = -1, at_y = -1;
    // The pointer is in screen coordinates and x, y are in the window's: with the window at (100,
    // 50), a move to (10, 20) is already done when the pointer stands at (110, 70).
    if (Geometry(window, left, top, width, height) && peer_->Pointer(at_x, at_y) && at_x == left + x &&
        at_y == top + y)
        return true;
    return Xdotool({"mousemove", "--sync", "--window", Id(window), std::to_string(x), std::to_string(y)});
}

bool AppRig::Click(xcb_window_t window, int x, int y, int button)
{
    return ClickWith(window, x, y, {"click", std::to_string(button)});
}

// Both presses go in one xdotool call, 80 ms apart, so the pause ClickWith keeps between clicks
// does not come between them.
bool AppRig::DoubleClick(xcb_window_t window, int x, int y)
{
    return ClickWith(window, x, y, {"click", "--repeat", "2", "--delay", "80", "1"});
}

bool AppRig::ClickWith(xcb_window_t window, int x, int y, const std::vector<std::string>& click)
{
    if (!MoveTo(window, x, y))
        return false;
    // Keeps at least 400 ms after the previous click, so that two single clicks in a row are not
    // taken for a double click. If that time has already passed, there is no wait.
    std::this_thread::sleep_until(lastClick_ + std::chrono::milliseconds(400));
    const bool clicked = Xdotool(click);
    lastClick_ = std::chrono::steady_clock::now();
    return clicked;
}

bool AppRig::Xdotool(const std::vector<std::string>& args)
{
    // The real program runs in a process of its own, with no marker to ask when it has taken
    // an input in: its input goes through the xdotool program, whose own start gives the
    // program that moment (the in-process window tests use the quicker XTest path).
    return desktop_->XdotoolProgram(args);
}

// Takes coordinates inside a box centred in the window. For a 400 x 300 box in a 1200 x 700 window
// the corner is at (400, 200), so (10, 20) is clicked at (410, 220). The short move beforehand
// gives the window two motions: one to enter the box and one to reach the control.
bool AppRig::ClickDocked(xcb_window_t window, int docked_width, int docked_height, int x, int y)
{
    int left = 0, top = 0, width = 0, height = 0;
    if (!Geometry(window, left, top, width, height))
        return false;
    const int wx = (width - docked_width) / 2 + x;
    const int wy = (height - docked_height) / 2 + y;
    return MoveTo(window, wx - 3, wy - 1) && Click(window, wx, wy);
}

// xdotool sends keys to whichever window has the focus, so the window is activated first, and a
// failed activation sends nothing.
bool AppRig::Key(xcb_window_t window, const std::string& key)
{
    return Xdotool({"windowactivate", "--sync", Id(window)}) &&
           Xdotool({"key", "--clearmodifiers", key});
}

bool AppRig::Type(xcb_window_t window, const std::string& text)
{
    return Xdotool({"windowactivate", "--sync", Id(window)}) &&
           Xdotool({"type", "--delay", "20", text});
}

std::string AppRig::Caption(xcb_window_t window)
{
    const auto bytes = peer_->Property(window, "_NET_WM_NAME");
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> AppRig::States(xcb_window_t window)
{
    return peer_->States(window);
}

// The whole state name must match, not a part of it.
bool AppRig::HasState(xcb_window_t window, const std::string& state)
{
    const auto states = States(window);
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool AppRig::Geometry(xcb_window_t window, int& x, int& y, int& width, int& height)
{
    return peer_->Geometry(window, x, y, width, height);
}

std::uint32_t AppRig::Pixel(xcb_window_t window, int x, int y)
{
    return reader_->Pixel(window, x, y);
}

bool AppRig::InfoNoticeShown(xcb_window_t window)
{
    // The info icon's blue. A progress bar's meter (the busy box before a notice) has it too,
    // but as a thin bar: the icon's disc fills many rows.
    constexpr std::uint32_t kInfoIconBlue = 0x3D7EFF;
    constexpr int kIconRows = 16;
    int left = 0, top = 0, width = 0, height = 0;
    if (!Geometry(window, left, top, width, height))
        return false;
    // The middle half across, and a band around the middle row: the box is centred in the
    // window, or in a form centred there, and its icon sits beside its text's first lines.
    const int band = std::min(height / 2, 80);
    const int across = width / 2;
    // The band is never more than half the height, so the area stays inside the window: 700 rows
    // give rows 270 to 430, and 100 rows give all of them.
    const auto pixels = reader_->Pixels(window, width / 4, height / 2 - band, across, 2 * band);
    int rows = 0;
    // The pixels come row after row, `across` to each. A zero width would keep this loop running
    // for ever, hence the first test; a short or empty reading just counts fewer rows.
    for (std::size_t row = 0; across > 0 && (row + 1) * across <= pixels.size(); ++row)
        if (std::any_of(pixels.begin() + row * across, pixels.begin() + (row + 1) * across,
                        [&](std::uint32_t pixel) { return ColorNear(pixel, kInfoIconBlue, 8); }))
            ++rows;
    return rows >= kIconRows;
}

std::string AppRig::Screenshot(xcb_window_t window, const std::string& file_name)
{
    return SaveScreenshot(*reader_, window, file_name);
}

} // namespace tqtest
