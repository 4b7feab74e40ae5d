// bench_conference_memory [--tiles 0,1,4,16] [--size WxH] [--settle S] [--rounds N] [--smaps DIR]:
// the resident memory of the real tqclient in a conference of the test conferencing server
// whose simulated remote members each send a moving camera picture (bench/MovingCameras.h,
// 640x360 by default, 25 frames a second) through the conference relay, with 0, 1, 4 and 16
// remote tiles. The client runs on a desktop of its own (Xvfb + openbox, the test rig's),
// joins from a conference link with its own camera and microphone off, and is read S
// seconds (10 by default) after every tile's stream reached it: VmRSS, its peak, and the
// resident memory by kind (anonymous, files, shared memory) from smaps_rollup.
//
// The reference, from the same run: a bare process of this program (--floor N) that does
// the least a client showing N tiles must hold: N libvpx decoders configured as ours,
// decoding the same stream at the same pace, each picture converted to ARGB at the tile's
// size in the grid (libyuv). Printed beside ours: each one's total, and each one's growth
// over its own 0-tile figure, which is what the tiles cost.
//
// --smaps DIR keeps the client's /proc/<pid>/smaps of each round in DIR, to see where the
// memory goes. The goal: at most 150 MiB at 16 tiles.

#include "app/Logger.h"
#include "bench/MovingCameras.h"
#include "media/CodecThreads.h"
#include "media/Resolution.h"
#include "tests/support/AppRig.h"
#include "tests/support/Wait.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

constexpr const char* kMemoryTag = "memory";
constexpr int64_t kMemoryUserId = 77;
constexpr unsigned kMemberKbps = 1024;
// The grid the floor scales into: the part of the default main window the tiles share.
constexpr int kGridW = 1280;
constexpr int kGridH = 720;

struct Memory
{
    double rss = -1;   // MiB
    double peak = -1;  // MiB, VmHWM
    double anon = -1;  // MiB, from smaps_rollup
    double file = -1;
    double shmem = -1;
};

long KiBField(const std::string& file, const char* key)
{
    std::ifstream in(file);
    const std::string k(key);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(k, 0) == 0)
            return std::strtol(line.c_str() + k.size(), nullptr, 10);
    return -1;
}

Memory Read(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    Memory m;
    m.rss = KiBField(proc + "/status", "VmRSS:") / 1024.0;
    m.peak = KiBField(proc + "/status", "VmHWM:") / 1024.0;
    m.anon = KiBField(proc + "/smaps_rollup", "Anonymous:") / 1024.0;
    m.shmem = KiBField(proc + "/status", "RssShmem:") / 1024.0;
    m.file = KiBField(proc + "/status", "RssFile:") / 1024.0;
    return m;
}

int MemberCount(int i)
{
    return 500 + i;
}
uint32_t MemberSsrcOf(int i)
{
    return 0x7100u + static_cast<uint32_t>(i);
}

// One round of ours: a fresh desktop, server and client; `tiles` members sending.
Memory Ours(int tiles, int width, int height, std::chrono::seconds settle, const std::string& smaps_dir)
{
    tqtest::AppRig::Options options;
    options.server = true;
    tqtest::AppRig rig(options);
    if (!rig.ok())
    {
        std::fprintf(stderr, "the rig (desktop, PulseAudio, server) did not start\n");
        return {};
    }
    const tqtest::TestAccount me{"memory", "memory-pw", kMemoryUserId, "Memory Bench"};
    rig.Server().AddAccount(me);
    Proto::Conference conference(kMemoryTag);
    conference.name = "Memory";
    conference.founder_id = kMemoryUserId;
    conference.founder = me.login;
    rig.Server().AddConference(conference);
    tqbench::MovingCameras cameras(rig.Server().Relay(kMemoryTag).Port(), width, height, kMemberKbps);
    if (!cameras.ok())
    {
        std::fprintf(stderr, "the members' cameras did not start\n");
        return {};
    }
    for (int i = 0; i < tiles; ++i)
    {
        tqbench::AddCameraMember(rig.Server(), kMemoryTag, MemberCount(i), i, 9000u + static_cast<uint32_t>(i),
                                 MemberSsrcOf(i),
                                 Video::GetResolution({static_cast<uint16_t>(width), static_cast<uint16_t>(height)}));
        cameras.Add(MemberSsrcOf(i));
    }
    const tqtest::Settings settings = tqtest::Merge(
        rig.SignIn(me), {
                            {"MainFrame", {{"HideToTray", "0"}}},
                            {"CaptureDevices", {{"CameraEnabled", "0"}, {"MicrophoneEnabled", "0"}}},
                            {"User",
                             {{"LogLevel", "5"},
                              {"OutputAvatar", "0"},
                              {"AutoDetermineNetSpeed", "0"},
                              {"MaxInputBitrate", "65536"},
                              {"MaxOutputBitrate", "2048"}}},
                        });
    auto& app = rig.Start("memory", settings, {std::string("tq://conference/") + kMemoryTag}, false);
    // Joined as the server sees it: the client logs at its default level, as a user's does.
    const auto joined = [&] {
        const auto in = rig.Server().Participants(kMemoryTag);
        return std::find(in.begin(), in.end(), kMemoryUserId) != in.end();
    };
    if (app.Window() == 0 || !rig.Server().WaitFor(joined, 60s))
    {
        std::fprintf(stderr, "the client did not join\n");
        return {};
    }
    auto& relay = rig.Server().Relay(kMemoryTag);
    const bool all = relay.WaitFor(
        [&] {
            for (int i = 0; i < tiles; ++i)
                if (relay.LearnedReceivers(MemberSsrcOf(i)) == 0)
                    return false;
            return true;
        },
        60s);
    if (!all)
        std::fprintf(stderr, "not every member's stream reached the client\n");
    std::this_thread::sleep_for(settle);
    const Memory m = Read(app.Pid());
    if (!smaps_dir.empty())
    {
        std::ifstream in("/proc/" + std::to_string(app.Pid()) + "/smaps");
        std::ofstream out(smaps_dir + "/client-" + std::to_string(tiles) + ".smaps");
        out << in.rdbuf();
        rig.Screenshot(0, "conference-memory-" + std::to_string(tiles) + ".png");
    }
    return m;
}

// --- the floor -------------------------------------------------------------------------

// The tile's size in an even grid of `tiles` over kGridW x kGridH, the picture's shape kept.
void TileSize(int tiles, int width, int height, int& tw, int& th)
{
    const int cols = std::max(1, static_cast<int>(std::ceil(std::sqrt(tiles))));
    const int rows = std::max(1, (tiles + cols - 1) / cols);
    const double scale = std::min(static_cast<double>(kGridW) / cols / width, static_cast<double>(kGridH) / rows / height);
    tw = std::max(2, static_cast<int>(width * scale) & ~1);
    th = std::max(2, static_cast<int>(height * scale) & ~1);
}

// In the child: N decoders fed the loop at 25 frames a second for `settle` seconds, then
// the memory, printed on stdout.
int RunFloor(int tiles, int width, int height, int settle)
{
    const auto loop = tqbench::MovingCameras::EncodeLoop(width, height, kMemberKbps, 50);
    if (loop.empty())
        return 1;
    int tw = 0, th = 0;
    TileSize(tiles, width, height, tw, th);
    struct Tile
    {
        vpx_codec_ctx_t decoder{};
        std::vector<uint8_t> argb;
        std::vector<uint8_t> scaled;
    };
    std::vector<Tile> lanes(static_cast<size_t>(tiles));
    vpx_codec_dec_cfg_t config{};
    config.threads = Video::CodecThreads(height >= 720 ? 3 : height >= 480 ? 2 : 1);
    config.w = static_cast<unsigned>(width);
    config.h = static_cast<unsigned>(height);
    for (auto& t : lanes)
    {
        if (vpx_codec_dec_init(&t.decoder, vpx_codec_vp8_dx(), &config, VPX_CODEC_USE_POSTPROC) != VPX_CODEC_OK)
            return 1;
        t.argb.resize(static_cast<size_t>(width) * height * 4);
        t.scaled.resize(static_cast<size_t>(tw) * th * 4);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(settle);
    auto next = std::chrono::steady_clock::now();
    for (size_t n = 0; std::chrono::steady_clock::now() < end; ++n)
    {
        const auto& frame = loop[n % loop.size()];
        for (auto& t : lanes)
        {
            vpx_codec_decode(&t.decoder, frame.data(), static_cast<unsigned>(frame.size()), nullptr, 0);
            vpx_codec_iter_t it = nullptr;
            while (const vpx_image_t* img = vpx_codec_get_frame(&t.decoder, &it))
            {
                libyuv::I420ToARGB(img->planes[0], img->stride[0], img->planes[1], img->stride[1], img->planes[2],
                                   img->stride[2], t.argb.data(), width * 4, width, height);
                libyuv::ARGBScale(t.argb.data(), width * 4, width, height, t.scaled.data(), tw * 4, tw, th,
                                  libyuv::kFilterBilinear);
            }
        }
        next += tqbench::MovingCameras::kFrameInterval;
        std::this_thread::sleep_until(next);
    }
    const Memory m = Read(getpid());
    std::printf("%f %f %f %f %f\n", m.rss, m.peak, m.anon, m.file, m.shmem);
    for (auto& t : lanes)
        vpx_codec_destroy(&t.decoder);
    return 0;
}

Memory Floor(const char* self, int tiles, int width, int height, int settle)
{
    const std::string command = std::string(self) + " --floor " + std::to_string(tiles) + " --size " +
                                std::to_string(width) + "x" + std::to_string(height) + " --settle " +
                                std::to_string(settle);
    Memory m;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        if (std::fscanf(pipe, "%lf %lf %lf %lf %lf", &m.rss, &m.peak, &m.anon, &m.file, &m.shmem) != 5)
            m = {};
        ::pclose(pipe);
    }
    return m;
}

double Median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> tiles{0, 1, 4, 16};
    int width = 640, height = 360, settle = 10, rounds = 1, floor = -1;
    std::string smaps;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string arg = argv[i];
        if (arg == "--tiles")
        {
            tiles.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                tiles.push_back(std::atoi(item.c_str()));
        }
        else if (arg == "--size")
            std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (arg == "--settle")
            settle = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--smaps")
            smaps = argv[i + 1];
        else if (arg == "--floor")
            floor = std::atoi(argv[i + 1]);
    }
    if (floor >= 0)
        return RunFloor(floor, width, height, settle);
    if (std::find(tiles.begin(), tiles.end(), 0) == tiles.end())
        tiles.insert(tiles.begin(), 0); // the base the growth is read from

    Common::CreateLogger("", 6);
    std::printf("tqclient in a conference with N remote members sending %dx%d at 25 frames a second, read %d s after "
                "their streams reached it, beside a bare process of N decoders + ARGB tiles; %d round(s)\n",
                width, height, settle, rounds);
    std::fflush(stdout);
    std::vector<std::vector<Memory>> ours(tiles.size()), bare(tiles.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t t = 0; t < tiles.size(); ++t)
        {
            // Turns: which goes first alternates with the rounds.
            for (int turn = 0; turn < 2; ++turn)
            {
                const bool oursTurn = (turn == 0) == (r % 2 == 0);
                const Memory m = oursTurn ? Ours(tiles[t], width, height, std::chrono::seconds(settle), smaps)
                                          : Floor(argv[0], tiles[t], width, height, settle);
                std::printf("  round %d %2d tiles %-9s RSS %7.1f MiB (peak %7.1f)  anon %7.1f  file %6.1f  shmem %6.1f\n",
                            r + 1, tiles[t], oursTurn ? "tqclient" : "floor", m.rss, m.peak, m.anon, m.file, m.shmem);
                std::fflush(stdout);
                (oursTurn ? ours : bare)[t].push_back(m);
            }
        }
    const auto column = [](const std::vector<Memory>& runs, double Memory::*field) {
        std::vector<double> v;
        for (const auto& m : runs)
            v.push_back(m.*field);
        return Median(v);
    };
    const size_t base = static_cast<size_t>(std::find(tiles.begin(), tiles.end(), 0) - tiles.begin());
    const double ours0 = column(ours[base], &Memory::rss), bare0 = column(bare[base], &Memory::rss);
    std::printf("\nmedians   tqclient RSS   its anon   floor RSS   tiles' share: ours   floor   goal\n");
    for (size_t t = 0; t < tiles.size(); ++t)
    {
        const double o = column(ours[t], &Memory::rss), b = column(bare[t], &Memory::rss);
        std::printf("  %2d tiles %9.1f MiB %7.1f MiB %7.1f MiB %14.1f MiB %7.1f MiB   %s\n", tiles[t], o,
                    column(ours[t], &Memory::anon), b, o - ours0, b - bare0, tiles[t] == 16 ? "<= 150 MiB" : "");
    }
    return 0;
}
