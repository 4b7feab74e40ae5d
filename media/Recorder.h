#pragma once

// Records a conference into one local file: WebM with one VP8 track (a 1280 x 720 picture
// composed from the recorded video streams, 25 frames a second) and one Opus track (the
// 48000 Hz stereo mix of the recorded audio streams); or, in MP3-only mode, an MP3 of the
// mix alone.
//
//   video: session (RGB32, tag 123) -> Send -> Resizer (tile size) -> JB --+
//            VideoMixer::GetFrame -> ColorSpaceTransformer -> VP8 ---------+-> WebMWriter
//   audio: session (PCM, tag 8) -> Send -> JB -> AudioMixer::GetSound -> Opus / MP3Writer
//
// The writer thread ticks every 20 ms: audio each tick, video every second tick, both
// stamped with the media time, 20 ms a tick on the writer's clock from the Start: a thread
// held up catches up the sound and leaves out late pictures (a stall of over 0.5 s leaves a
// gap in the file), and one behind when stopped writes the sound of the ticks due until the
// Stop, so the file lasts as long as the recording did.
//
// Failure rule: a file that cannot be created or written ends the recording with a logged
// error; Start then returns false, and a write failure mid-recording stops taking frames,
// tells the owner at once through the failure callback and makes the next Stop return
// false (the file keeps what was written before).

#include "app/TimeMeter.h"
#include "media/AudioEncoder.h"
#include "media/AudioMixer.h"
#include "media/MP3Writer.h"
#include "media/RendererPositioner.h"
#include "media/VideoEncoder.h"
#include "media/VideoMixer.h"
#include "transport/ISocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace spdlog
{
class logger;
}

namespace JB
{
class JB;
}

namespace Video
{
class Resizer;
}

namespace Recorder
{

class WebMWriter;

class IRecorder
{
public:
    // False when the recording could not be started (it stays stopped).
    virtual bool Start(std::string_view path, bool mp3Only) = 0;
    // False when the recording that ends could not be written completely.
    virtual bool Stop() = 0;
    virtual void AddVideo(unsigned ssrc, long clientId, unsigned resolution, bool screen) = 0;
    virtual void ChangeVideoResolution(unsigned ssrc, unsigned resolution) = 0;
    virtual void DeleteVideo(unsigned ssrc) = 0;
    virtual void AddAudio(unsigned ssrc, long clientId) = 0;
    virtual void DeleteAudio(unsigned ssrc) = 0;
    virtual void SpeakerChanged(long clientId) = 0;
    virtual ~IRecorder() = default;
};

// The writer thread's time: monotonic nanoseconds and a sleep to an instant. Tests hand in
// a clock they advance themselves.
class ITickClock
{
public:
    virtual int64_t Now() = 0;
    // Returns at `deadline` or earlier; the caller checks the time again.
    virtual void SleepUntil(int64_t deadline) = 0;
    virtual ~ITickClock() = default;
};

// The monotonic clock, sleeping with clock_nanosleep (resumed when a signal cuts it short).
std::shared_ptr<ITickClock> SteadyTickClock();

// True when the VP8 frame is a key frame: bit 0 of its 3-byte frame tag is clear. False for
// anything shorter than the tag.
bool IsKeyFrame(const uint8_t* frame, size_t size);

// Threads: Start, Stop, AddVideo, ChangeVideoResolution, DeleteVideo, AddAudio,
// DeleteAudio and SpeakerChanged from the UI thread; Send from the incoming sessions'
// receive threads; Write on the recorder's own writer thread. Lock order: video lock,
// then the video mixer's, then a jitter buffer's; audio lock, then the audio mixer's, then
// a jitter buffer's. The writer thread takes only the mixers' locks.
class Recorder : public IRecorder, public Transport::ISocket
{
public:
    static constexpr int Width = 1280;
    static constexpr int Height = 720;
    static constexpr int SampleRate = 48000;
    static constexpr int64_t TickNs = 20000000;
    static constexpr const char* WritingApp = "Tessellink Client";

    explicit Recorder(std::shared_ptr<ITickClock> tickClock = nullptr);
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool Start(std::string_view path, bool mp3Only) override;
    bool Stop() override;
    void AddVideo(unsigned ssrc, long clientId, unsigned resolution, bool screen) override;
    void ChangeVideoResolution(unsigned ssrc, unsigned resolution) override;
    void DeleteVideo(unsigned ssrc) override;
    void AddAudio(unsigned ssrc, long clientId) override;
    void DeleteAudio(unsigned ssrc) override;
    void SpeakerChanged(long clientId) override;

    // A decoded frame of a recorded stream: PCM (tag 8) or an RGB32 picture (tag 123).
    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

    // A recording that ended by itself because its file could not be written (a full
    // disk): called once, on the writer thread, with the file's path. The owner posts it to
    // its own thread; a Stop still follows and returns false. Any thread.
    using FailureCallback = std::function<void(const std::string& path)>;
    void SetFailureCallback(FailureCallback callback);

    // Taking frames: between a successful Start and Stop, until a write fails.
    bool IsStarted() const { return started_.load(); }
    // The file of the current (or last) recording; a taken name got a suffix. UI thread.
    const std::string& FilePath() const { return filePath_; }
    // The time stamp of the last tick, in nanoseconds since the start.
    uint64_t MediaTime() const { return mediaTime_.load(); }

    // The channels' ssrcs in layout order and where each is drawn (for the UI and tests).
    struct Tile
    {
        unsigned ssrc;
        lyr::rect position;
    };
    std::vector<Tile> GetTiles();

private:
    struct VideoChannel
    {
        uint32_t ssrc;
        long clientId;
        uint64_t order;
        bool screen;
        unsigned resolution;
        std::shared_ptr<JB::JB> jitterBuffer;
        std::shared_ptr<Video::Resizer> resizer;
    };

    bool StartWebM(std::string_view path);
    bool StartMP3(std::string_view path);
    // Ends the writer thread and closes the file: the body of Stop, also run by a Start
    // that follows a recording ended by a write failure.
    bool Finish();
    // Writer thread failure: logs, stops taking frames, and ends the thread.
    void Fail();
    void Write();
    void WaitFor(int64_t deadline);
    // Under videoMutex_.
    void Relayout();

    std::atomic<bool> started_{false};
    std::atomic<bool> mp3Only_{false};
    // The jitter buffers' clock, restarted at every Start.
    Common::TimeMeter clock_;
    std::unique_ptr<WebMWriter> webm_;
    uint64_t videoTrack_ = 0;
    uint64_t audioTrack_ = 0;
    std::atomic<uint64_t> mediaTime_{0};

    std::mutex videoMutex_;
    // guarded by videoMutex_
    std::vector<VideoChannel> channels_;
    Video::RendererPositioner layout_;

    Video::Encoder videoEncoder_;
    Video::VideoMixer videoMixer_;
    MP3Writer mp3_;
    Audio::Encoder audioEncoder_;
    Audio::AudioMixer audioMixer_;

    std::mutex audioMutex_;
    // guarded by audioMutex_
    std::unordered_map<uint32_t, std::shared_ptr<JB::JB>> audioInputs_;

    std::shared_ptr<ITickClock> tickClock_;
    // The tick clock at the Start and at the Stop; the writer thread reads both (the Start's
    // before it begins, the Stop's after it has been told to end).
    int64_t startNs_ = 0;
    std::atomic<int64_t> stopNs_{0};
    std::thread writer_;
    // UI thread only: a recording holds a file and perhaps a thread, even after a failure.
    bool active_ = false;
    std::string filePath_;
    std::atomic<bool> failed_{false};
    std::mutex failureMutex_;
    FailureCallback onFailure_; // guarded by failureMutex_

    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
};

} // namespace Recorder
