/*
 * Turns a finished recording into plain values that a test can compare. ReadWebM lets the parser
 * call a WebMCollector, which fills a WebMContents and carries each cluster's time over to the
 * blocks inside it. The other readers go through RunForOutput, which waits for a tool to end and
 * reads its output from a file. Failures come back as empty results or parsed == false, so callers
 * have to check for them. The output file names are fixed, so calls that share a TempDir reuse the
 * same files.
 */
#pragma once

// What the recorder tests share: a reader of WebM files built on libwebm's own parser,
// and the ffprobe / ffmpeg calls that read recordings back the way a user's player would.

#include "media/Recorder.h"
#include "tests/support/ManualTickClock.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"

#include <webm/callback.h>
#include <webm/file_reader.h>
#include <webm/status.h>
#include <webm/webm_parser.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace rtest
{

using tqtest::ManualTickClock;

// What libwebm's parser saw in a file.
struct WebMContents
{
    // Fields of the other kind stay 0: an audio track has no width, a video track no channels.
    struct Track
    {
        uint64_t number = 0;
        std::string codecId;
        uint64_t width = 0;
        uint64_t height = 0;
        double samplingFrequency = 0;
        uint64_t channels = 0;
    };
    struct Block
    {
        uint64_t track = 0;
        int64_t timeMs = 0; // cluster time + block time, at the file's scale of 1 ms
        bool key = false;
    };

    // True only if the parser got through the whole file. When it is false, the other fields may
    // still hold what was read before the error.
    bool parsed = false;
    std::string writingApp;
    uint64_t timecodeScale = 0;
    // Stays -1 if the file has no duration. The value is in units of timecodeScale, so it is
    // milliseconds only when that is 1000000 ns.
    double durationMs = -1;
    std::vector<Track> tracks;
    std::vector<Block> blocks;
    size_t cuePoints = 0;

    // Keeps file order, so a test can check that a track's times go up.
    std::vector<Block> BlocksOf(uint64_t track) const
    {
        std::vector<Block> out;
        for (const auto& b : blocks)
            if (b.track == track)
                out.push_back(b);
        return out;
    }
    // First match, or null if there is none. The pointer goes into tracks, so it is valid only
    // while this object lives and tracks does not grow.
    const Track* TrackWithCodec(const std::string& codec) const
    {
        for (const auto& t : tracks)
            if (t.codecId == codec)
                return &t;
        return nullptr;
    }
};

class WebMCollector : public webm::Callback
{
public:
    // Keeps a reference, so the contents must outlive the collector.
    explicit WebMCollector(WebMContents& out) : out_(out) {}

    webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override
    {
        out_.writingApp = info.writing_app.value();
        out_.timecodeScale = info.timecode_scale.value();
        if (info.duration.is_present())
            out_.durationMs = info.duration.value();
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnTrackEntry(const webm::ElementMetadata&, const webm::TrackEntry& entry) override
    {
        WebMContents::Track t;
        t.number = entry.track_number.value();
        t.codecId = entry.codec_id.value();
        if (entry.video.is_present())
        {
            t.width = entry.video.value().pixel_width.value();
            t.height = entry.video.value().pixel_height.value();
        }
        if (entry.audio.is_present())
        {
            t.samplingFrequency = entry.audio.value().sampling_frequency.value();
            t.channels = entry.audio.value().channels.value();
        }
        out_.tracks.push_back(t);
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnClusterBegin(const webm::ElementMetadata&, const webm::Cluster& cluster,
                                webm::Action* action) override
    {
        // Block times are signed offsets from their cluster, hence the signed type: a cluster at
        // 5000 and a block at 20 give 5020. The kRead action below makes the parser go into the
        // cluster; skipping it would lose its blocks.
        clusterTime_ = static_cast<int64_t>(cluster.timecode.value());
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnSimpleBlockBegin(const webm::ElementMetadata&, const webm::SimpleBlock& block,
                                    webm::Action* action) override
    {
        out_.blocks.push_back({block.track_number, clusterTime_ + block.timecode, block.is_key_frame});
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnBlockBegin(const webm::ElementMetadata&, const webm::Block& block, webm::Action* action) override
    {
        // A plain Block has no key frame flag of its own, so key is false here whatever the frame
        // is. Key frame checks mean something only for SimpleBlocks.
        out_.blocks.push_back({block.track_number, clusterTime_ + block.timecode, false});
        *action = webm::Action::kRead;
        return webm::Status(webm::Status::kOkCompleted);
    }
    webm::Status OnCuePoint(const webm::ElementMetadata&, const webm::CuePoint&) override
    {
        ++out_.cuePoints;
        return webm::Status(webm::Status::kOkCompleted);
    }

private:
    WebMContents& out_;
    int64_t clusterTime_ = 0;
};

inline WebMContents ReadWebM(const std::string& path)
{
    WebMContents contents;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return contents;
    // The reader takes over the file and closes it when destroyed, so there is no fclose here.
    webm::FileReader reader(file);
    WebMCollector collector(contents);
    webm::WebmParser parser;
    // completed_ok is false for a partial parse as well as for an error.
    contents.parsed = parser.Feed(&collector, &reader).completed_ok();
    return contents;
}

// Runs a program to its end and returns what it wrote on standard output ("" on failure).
inline std::string RunForOutput(const std::vector<std::string>& argv, const std::string& outputPath,
                                int* exitCode = nullptr)
{
    tqtest::Subprocess::Options options;
    options.stdout_path = outputPath;
    tqtest::Subprocess child(argv, options);
    const int code = child.ExitCode(std::chrono::seconds(120));
    if (exitCode)
        *exitCode = code;
    // An empty string can also mean that the program succeeded and printed nothing; exitCode tells
    // the two apart.
    return code == 0 ? tqtest::ReadFile(outputPath) : std::string();
}

// ffprobe's key=value lines for the streams (index-prefixed: "0.codec_name") and the
// format ("format.duration").
inline std::map<std::string, std::string> Probe(const std::string& path, const tqtest::TempDir& dir)
{
    // p=1 prints the section name at the start of each line and nk=0 keeps the key names; the
    // parsing below needs both.
    const std::string text = RunForOutput(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=index,codec_name,width,height,r_frame_rate,sample_rate,channels:format=duration", "-of",
         "compact=p=1:nk=0", path},
        dir.file("probe.txt"));
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        // "stream|index=0|codec_name=vp8|..." or "format|duration=2.000000"
        std::istringstream fields(line);
        std::string section;
        std::getline(fields, section, '|');
        std::string field;
        std::string prefix = section == "format" ? "format." : "";
        // Pairs are collected first and stored after the line ends, because the prefix is known
        // only once index has been seen. "stream|index=0|codec_name=vp8" gives out["0.codec_name"]
        // = "vp8".
        std::vector<std::pair<std::string, std::string>> kv;
        while (std::getline(fields, field, '|'))
        {
            const size_t eq = field.find('=');
            if (eq == std::string::npos)
                continue;
            kv.emplace_back(field.substr(0, eq), field.substr(eq + 1));
            if (kv.back().first == "index")
                prefix = kv.back().second + ".";
        }
        for (const auto& [k, v] : kv)
            out[prefix + k] = v;
    }
    return out;
}

// The file's audio decoded by ffmpeg to 48000 Hz 16-bit stereo.
inline std::vector<int16_t> DecodeAudio(const std::string& path, const tqtest::TempDir& dir)
{
    const std::string raw = dir.file("decoded.pcm");
    int code = -1;
    // The samples go to the raw file, not to standard output, so only the exit code is used. -y
    // lets a second call replace the file of the first.
    RunForOutput({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", path, "-map", "0:a", "-f", "s16le", "-ac", "2", "-ar",
                  "48000", raw},
                 dir.file("ffmpeg.txt"), &code);
    const std::string bytes = code == 0 ? tqtest::ReadFile(raw) : std::string();
    // Left and right alternate, so one second of sound gives 96000 values.
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Frame `index` of the file's video decoded by ffmpeg to RGB24 (red, green, blue).
inline std::string DecodeVideoFrame(const std::string& path, int index, const tqtest::TempDir& dir)
{
    const std::string raw = dir.file("frame.rgb");
    int code = -1;
    // index counts from 0. The comma is escaped because ffmpeg would otherwise take it as the
    // start of the next filter.
    RunForOutput({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", path, "-map", "0:v", "-vf",
                  "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                  "rgb24", raw},
                 dir.file("ffmpeg.txt"), &code);
    // Three bytes a pixel, row by row from the top: the pixel at x, y starts at (y * width + x) *
    // 3.
    return code == 0 ? tqtest::ReadFile(raw) : std::string();
}

} // namespace rtest
