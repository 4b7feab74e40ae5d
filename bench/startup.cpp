// bench_startup <build-dir> [--rounds N] [--idle S] [options]: the real tqclient signed in to the test
// conferencing server holding a large directory (10 000 contacts in 200 groups, 1 000
// conferences), beside a bare XCB program that maps one window, in turns. Run by
// bench/startup.sh, which gives it a desktop (Xvfb with openbox) in DISPLAY.
//
// For each program: the time from exec to its window being mapped (found by _NET_WM_PID),
// the resident memory 10 s after exec and the CPU it used while idle over the next S
// seconds (30 by default; the server keeps pinging, and the client answers). For the
// client also: the time from the server's logon answer to the contact list drawn on the
// screen, beside the time the server itself took from the logon answer to the last of the
// three lists sent. "Drawn" is read from the X server: the pixel rows of the list panel
// (the main window's left 300 columns) are hashed every 10 ms, and the list counts as
// drawn from the first poll after which every row stays as it is at the end (rows that
// change by themselves, a caret, are left out).
//
// --screenshot FILE.ppm keeps the screen at +10 s of the client's last round; --client-log
// FILE runs the client at trace level and keeps its log, to see where its time goes, and
// its memory map at +10 s in FILE.smaps; --smaps FILE keeps only the memory map at +10 s of
// the client's last round, at its default log level (the trace level's log costs memory too).
//
// Each round starts the client with an empty HOME (first start on this account: the whole
// directory goes into a new store file), its own settings file and a private PulseAudio.
//
// Beside the figures, the client's own record of its start (TQ_STARTUP_STEPS): each step's
// time since exec, read on the same monotonic clock as the exec, so a slow start shows
// which step took the time.
//
// Goals, each against the bare window of the same round (the machine's load weighs on both):
// the client's window mapped at most 0.10 s after the bare window's time; the list drawn at
// most 1.0 s after the logon answer.

#include "app/Logger.h"
#include "app/StartupSteps.h"
#include "bench/ProcessStats.h"
#include "proto/CommandType.h"
#include "tests/support/AppRig.h"
#include "tests/support/ConferenceTestServer.h"
#include "tests/support/DesktopDisplay.h"
#include "tests/support/PulseAudioServer.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCA.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kContacts = 10000;
constexpr int kGroups = 200;
constexpr int kConferences = 1000;
constexpr int64_t kUserId = 1;
constexpr auto kRssAt = 10s;
constexpr auto kPoll = 10ms;
constexpr int kPanelWidth = 300;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::string Numbered(const char* prefix, long long n)
{
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

// The server's directory: the user's contacts spread over the groups, conferences each
// with their founder and three members.
void FillDirectory(tqtest::ConferenceTestServer& server)
{
    tqtest::TestAccount me("bench", "bench-pass", kUserId, "Bench User");
    std::vector<Proto::Group> groups;
    for (int g = 1; g <= kGroups; ++g)
        groups.emplace_back(g, 0, Numbered("group", g), Numbered("Department ", g), -1, "", 0, -1, false);
    for (int i = 0; i < kContacts; ++i)
    {
        const int64_t id = 1000 + i;
        me.contacts.push_back(id);
        server.AddDirectoryMember(Proto::Member(
            id, i % 3 == 0 ? Proto::MemberState::Online : Proto::MemberState::Offline, Numbered("login", i),
            Numbered("Contact Name ", (i * 7919) % kContacts), std::to_string(100000 + (i * 104729) % 900000),
            {Proto::Group(1 + i % kGroups, false)}));
    }
    server.AddAccount(me);
    server.SetGroups(groups);
    server.SetContactListOrder(Proto::CONTACT_LIST::SortType::ByName, true);
    for (int c = 0; c < kConferences; ++c)
    {
        Proto::Conference conference(Numbered("conf", c));
        conference.id = 20000 + c;
        conference.name = Numbered("Conference ", c);
        conference.founder_id = c % 4 == 0 ? kUserId : 1000 + c;
        conference.type = Proto::ConferenceType::Symmetric;
        for (int m = 0; m < 3; ++m)
        {
            const int64_t id = 1000 + (c * 3 + m) % kContacts;
            conference.members.emplace_back(id, Numbered("Contact Name ", id));
        }
        conference.members.emplace_back(kUserId, "Bench User");
        server.AddConference(conference);
    }
}

long StatusKiB(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::string(key).size(), nullptr, 10);
    return -1;
}


// One hash per pixel row of a rectangle of a window, read from the X server.
std::vector<uint64_t> RowHashes(xcb_connection_t* c, xcb_window_t window, int width, int height)
{
    std::vector<uint64_t> rows;
    auto* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (image == nullptr)
        return rows;
    const uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    const int stride = height > 0 ? length / height : 0;
    rows.reserve(static_cast<size_t>(height));
    // Eight bytes a step: the probe shares the client's cores and must stay light.
    for (int y = 0; y < height && stride >= 8; ++y)
    {
        uint64_t h = 1469598103934665603ull;
        for (int x = 0; x + 8 <= stride; x += 8)
        {
            uint64_t word = 0;
            std::memcpy(&word, data + y * stride + x, sizeof word);
            h = (h ^ word) * 1099511628211ull;
            h ^= h >> 29;
        }
        rows.push_back(h);
    }
    std::free(image);
    return rows;
}

struct Figures
{
    double mapped = -1;       // s from exec
    double rssMiB = -1;       // at kRssAt
    double peakMiB = -1;      // VmHWM at kRssAt
    double idleCpu = -1;      // % of a core
    double drawn = -1;        // s from the logon answer (client only)
    double listsSent = -1;    // s from the logon answer to the last list sent (client only)
    double serverBuild = -1;  // s the server spent between each list's request and its answer, summed
    uint64_t pings = 0;       // answered while idle
    // The client's steps: each one's name and its time since exec, in the order they came.
    std::vector<std::pair<std::string, double>> steps;
};

// The client's record of its start: "<monotonic ns> <step>" lines, as times since `exec`.
std::vector<std::pair<std::string, double>> ReadSteps(const std::string& file, Clock::time_point exec)
{
    std::vector<std::pair<std::string, double>> steps;
    std::istringstream in(tqtest::ReadFile(file));
    for (std::string line; std::getline(in, line);)
    {
        const auto space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const Clock::time_point at{std::chrono::nanoseconds(std::strtoll(line.c_str(), nullptr, 10))};
        steps.emplace_back(line.substr(space + 1), Seconds(at - exec));
    }
    return steps;
}

class Bench
{
public:
    Bench(std::string build, std::chrono::seconds idle) : build_(std::move(build)), idle_(idle)
    {
        FillDirectory(server_);
    }

    bool ok() const { return peer_.ok() && reader_.ok() && pulse_.ok(); }

    Figures Bare() { return Run({build_ + "/bench/bench_bare_window"}, false); }

    Figures Client()
    {
        tqtest::Settings settings{
            {"Application", {{"Resources", build_ + "/resources"}}},
            {"User", {{"Locale", "40"}, {"LogOnlyConsole", "1"}, {"LogLevel", log_.empty() ? "5" : "0"}}},
            {"Connection", {{"Address", "localhost:" + std::to_string(server_.Port())}, {"Secure", "1"}}},
            {"Credentials", {{"Login", "bench"}, {"Password", "bench-pass"}}},
        };
        tqtest::WriteFile(dir_.file("tqclient.conf"), tqtest::IniText(settings));
        return Run({build_ + "/tqclient", "/config", dir_.file("tqclient.conf")}, true);
    }

private:
    Figures Run(const std::vector<std::string>& argv, bool client)
    {
        Figures f;
        tqtest::TempDir home;
        tqtest::Subprocess::Options options;
        options.cwd = home.path();
        options.env = {
            {"HOME", home.path()},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"XDG_RUNTIME_DIR", std::nullopt},
            {"SSL_CERT_FILE", tqtest::TestCA::Instance().BundleFile()},
        };
        for (const auto& [key, value] : pulse_.ClientEnv())
            if (key != "HOME")
                options.env[key] = value;
        if (client)
            options.env[Common::kStartupStepsVariable] = home.file("steps.txt");
        options.stdout_path = home.file("console.log");
        options.stderr_path = home.file("stderr.log");
        const size_t connections = server_.ConnectionCount();

        const auto t0 = Clock::now();
        tqtest::Subprocess process(argv, options);
        const pid_t pid = process.pid();
        std::vector<xcb_window_t> windows;
        while (windows.empty() && process.Running() && Clock::now() - t0 < 60s)
        {
            windows = tqtest::ViewableWindowsByPid(peer_, pid);
            if (windows.empty())
                std::this_thread::sleep_for(1ms);
        }
        if (windows.empty())
        {
            std::fprintf(stderr, "%s: no window\n%s", argv[0].c_str(), tqtest::ReadFile(home.file("stderr.log")).c_str());
            return f;
        }
        f.mapped = Seconds(Clock::now() - t0);

        // Until the memory is read: the list panel's rows, polled.
        auto look = [&]() -> std::vector<uint64_t> {
            int width = 0, height = 0;
            const xcb_window_t panel = client ? ListPanel(windows.front(), width, height) : 0;
            return panel != 0 ? RowHashes(reader_.connection(), panel, width, height) : std::vector<uint64_t>{};
        };
        struct Poll
        {
            Clock::time_point at;
            std::vector<uint64_t> rows;
        };
        std::vector<Poll> polls;
        for (auto next = Clock::now(); Clock::now() - t0 < kRssAt; next += kPoll)
        {
            if (client)
                polls.push_back({Clock::now(), look()});
            std::this_thread::sleep_until(std::max(next + kPoll, Clock::now()));
        }
        f.rssMiB = static_cast<double>(StatusKiB(pid, "VmRSS:")) / 1024;
        if (client && !shot_.empty())
            Screenshot(shot_);
        if (client && !log_.empty())
            tqtest::WriteFile(log_ + ".smaps", tqtest::ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
        if (client && !smaps_.empty())
            tqtest::WriteFile(smaps_, tqtest::ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
        f.peakMiB = static_cast<double>(StatusKiB(pid, "VmHWM:")) / 1024;

        // The client's session: the newest of the user's, opened in this round.
        const auto newest = client ? server_.SessionOf(kUserId) : std::nullopt;
        const bool signedIn = newest.has_value() && *newest >= connections;
        const size_t session = signedIn ? *newest : 0;
        const uint64_t pings0 = signedIn ? server_.PingsAnswered(session) : 0;
        const double cpu0 = tqbench::ProcessCpuSeconds(pid);
        const auto idle0 = Clock::now();
        std::this_thread::sleep_for(idle_);
        const double cpu1 = tqbench::ProcessCpuSeconds(pid);
        f.idleCpu = (cpu1 - cpu0) * 100 / Seconds(Clock::now() - idle0);
        f.pings = signedIn ? server_.PingsAnswered(session) - pings0 : 0;

        if (signedIn)
        {
            // Rows that differ between two looks at the end change by themselves.
            const auto last = look();
            std::this_thread::sleep_for(700ms);
            const auto later = look();
            auto settled = [&](const std::vector<uint64_t>& rows) {
                if (last.empty() || rows.size() != last.size() || later.size() != last.size())
                    return false;
                for (size_t y = 0; y < rows.size(); ++y)
                    if (last[y] == later[y] && rows[y] != last[y])
                        return false;
                return true;
            };
            std::optional<Clock::time_point> drawnAt;
            for (const auto& poll : polls)
            {
                if (!settled(poll.rows))
                    drawnAt.reset();
                else if (!drawnAt)
                    drawnAt = poll.at;
            }
            Timing(session, drawnAt, f);
            if (!drawnAt)
            {
                const auto seen = std::count_if(polls.begin(), polls.end(), [](const Poll& p) { return !p.rows.empty(); });
                std::fprintf(stderr, "the list never settled: %zu of %zu polls saw the panel, %zu rows at the end\n",
                             static_cast<size_t>(seen), polls.size(), last.size());
            }
        }
        process.Signal(SIGTERM);
        if (!process.Wait(5s))
            process.KillGroup();
        if (client)
            f.steps = ReadSteps(home.file("steps.txt"), t0);
        if (client && !log_.empty())
            tqtest::WriteFile(log_, "exec at " + std::to_string(Seconds(t0.time_since_epoch())) + " (steady clock)\n" +
                                        tqtest::ReadFile(home.file("console.log")));
        return f;
    }

    // The logon answer and the lists, from the server's records of the session.
    void Timing(size_t session, std::optional<Clock::time_point> drawnAt, Figures& f)
    {
        std::optional<Clock::time_point> logon;
        Clock::time_point lastList{};
        double build = 0;
        std::optional<Clock::time_point> asked;
        for (const auto& record : server_.Traffic(session))
        {
            const auto type = Proto::GetCommandType(record.data);
            if (record.fromClient)
            {
                if (type == Proto::CommandType::GroupList || type == Proto::CommandType::SearchContact ||
                    type == Proto::CommandType::ConferencesList)
                    asked = record.at;
                continue;
            }
            if (type == Proto::CommandType::ConnectResponse && !logon)
                logon = record.at;
            if (type == Proto::CommandType::GroupList || type == Proto::CommandType::ContactList ||
                type == Proto::CommandType::ConferencesList)
            {
                lastList = std::max(lastList, record.at);
                if (asked)
                    build += Seconds(record.at - *asked);
                asked.reset();
            }
        }
        if (!logon)
            return;
        f.listsSent = Seconds(lastList - *logon);
        f.serverBuild = build;
        if (drawnAt)
            f.drawn = Seconds(*drawnAt - *logon);
    }

    // The list panel: drawn into the main window, pinned at its left under the toolbar; its
    // default width is kept, the bench never moves the splitter. The window's full height is
    // read each time, as the main window may be resized when the session comes up.
    xcb_window_t ListPanel(xcb_window_t top, int& width, int& height)
    {
        int x = 0, y = 0, w = 0, h = 0;
        if (!peer_.Geometry(top, x, y, w, h))
            return 0;
        width = std::min(w, kPanelWidth);
        height = h;
        return top;
    }

    // The whole screen as a binary PPM, for a look at what was measured.
    void Screenshot(const std::string& file)
    {
        xcb_screen_t* screen = reader_.screen();
        const int w = screen->width_in_pixels, h = screen->height_in_pixels;
        const auto pixels = reader_.Pixels(screen->root, 0, 0, w, h);
        std::ofstream out(file, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        for (const uint32_t p : pixels)
        {
            const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
            out.write(rgb, 3);
        }
    }

public:
    std::string shot_; // empty: no screenshot
    std::string log_;  // empty: the client logs at its default level, and the log is dropped
    std::string smaps_; // empty: no memory map kept

private:
    std::string build_;
    std::chrono::seconds idle_;
    tqtest::TempDir dir_;
    tqtest::PulseAudioServer pulse_;
    tqtest::ConferenceTestServer server_;
    tqtest::XPeer peer_{std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""};
    tqtest::XReadBack reader_{std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""};
};

double Median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class Field>
std::vector<double> Column(const std::vector<Figures>& runs, Field field)
{
    std::vector<double> out;
    for (const auto& f : runs)
        out.push_back(f.*field);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: bench_startup <build-dir> [--rounds N] [--idle S] [--screenshot FILE.ppm] [--client-log FILE] [--smaps FILE]\n");
        return 2;
    }
    int rounds = 3;
    int idle = 30;
    std::string shot;
    std::string log;
    std::string smaps;
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string arg = argv[i];
        if (arg == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--idle")
            idle = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--screenshot")
            shot = argv[i + 1];
        else if (arg == "--client-log")
            log = argv[i + 1];
        else if (arg == "--smaps")
            smaps = argv[i + 1];
    }
    Common::CreateLogger("", 6);
    Bench bench(argv[1], std::chrono::seconds(idle));
    bench.shot_ = shot;
    bench.log_ = log;
    bench.smaps_ = smaps;
    if (!bench.ok())
    {
        std::fprintf(stderr, "bench_startup: no display, PulseAudio or X read-back\n");
        return 1;
    }
    std::printf("tqclient signed in to the test server (%d contacts in %d groups, %d conferences) beside a bare "
                "XCB window, %d rounds in turns\n",
                kContacts, kGroups, kConferences, rounds);
    std::vector<Figures> bare, ours;
    for (int r = 0; r < rounds; ++r)
    {
        // Alternate which goes first, so that a change in the machine's load weighs on both.
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool clientTurn = (turn == 0) == (r % 2 == 1);
            Figures f = clientTurn ? bench.Client() : bench.Bare();
            std::printf("  round %d %-9s mapped %.3f s  RSS %.1f MiB (peak %.1f)  idle CPU %.3f %%", r + 1,
                        clientTurn ? "tqclient" : "bare XCB", f.mapped, f.rssMiB, f.peakMiB, f.idleCpu);
            if (clientTurn)
                std::printf("  list drawn %.3f s after the logon answer (server: lists sent %.3f s, its own share "
                            "%.3f s)  pings answered %llu",
                            f.drawn, f.listsSent, f.serverBuild, static_cast<unsigned long long>(f.pings));
            std::printf("\n");
            if (clientTurn)
            {
                std::printf("    its steps, s since exec:");
                for (const auto& [step, at] : f.steps)
                    std::printf(" %s %.3f;", step.c_str(), at);
                std::printf("\n");
            }
            std::fflush(stdout);
            (clientTurn ? ours : bare).push_back(f);
        }
    }
    // Each round's client against the bare window of the same round.
    std::vector<double> behind;
    for (size_t r = 0; r < ours.size() && r < bare.size(); ++r)
        if (ours[r].mapped >= 0 && bare[r].mapped >= 0)
            behind.push_back(ours[r].mapped - bare[r].mapped);
    std::printf("\nmedians                      tqclient      bare XCB / server   goal\n");
    std::printf("  window mapped after exec   %8.3f s    %8.3f s           the bare window + 0.10 s (same round: "
                "+%.3f s)\n",
                Median(Column(ours, &Figures::mapped)), Median(Column(bare, &Figures::mapped)), Median(behind));
    std::printf("  list drawn after logon     %8.3f s    %8.3f s (sent)    <= 1.0 s\n", Median(Column(ours, &Figures::drawn)),
                Median(Column(ours, &Figures::listsSent)));
    std::printf("  RSS at +10 s               %8.1f MiB  %8.1f MiB         <= 40 MiB\n", Median(Column(ours, &Figures::rssMiB)),
                Median(Column(bare, &Figures::rssMiB)));
    std::printf("  idle CPU over %2d s         %8.3f %%    %8.3f %%           <= 0.5 %%\n", idle,
                Median(Column(ours, &Figures::idleCpu)), Median(Column(bare, &Figures::idleCpu)));
    // The steps' medians, in the order of the first round that has them all.
    if (!ours.empty())
    {
        std::printf("  the client's steps (median s since exec):");
        for (const auto& [step, first] : ours.front().steps)
        {
            std::vector<double> at;
            for (const auto& f : ours)
                for (const auto& [name, t] : f.steps)
                    if (name == step)
                    {
                        at.push_back(t);
                        break;
                    }
            std::printf(" %s %.3f;", step.c_str(), Median(at));
        }
        std::printf("\n");
    }
    return 0;
}
