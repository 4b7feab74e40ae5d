#include "media/Recorder.h"

#include "media/ColorSpaceTransformer.h"
#include "media/JB.h"
#include "media/Resizer.h"
#include "media/Resolution.h"
#include "media/WebMWriter.h"
#include "transport/OwnedRTPPacket.h"
#include "transport/RTPPacket.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Recorder
{

namespace
{

constexpr int64_t MsNs = 1000000;
constexpr uint32_t AudioFrameBytes = 3840; // 20 ms of 48000 Hz 16-bit stereo
constexpr uint32_t VideoFrameBytes = Recorder::Width * Recorder::Height * 4;
// The longest delay the writer catches up with: the sound buffers drop what is older.
constexpr int64_t MaxBacklogNs = 500 * MsNs;

class SteadyClock final : public ITickClock
{
public:
    int64_t Now() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    void SleepUntil(int64_t deadline) override
    {
        timespec ts{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
        {
        }
    }
};

inline void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

unsigned PackedSize(const lyr::rect& r)
{
    const auto clamp = [](int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); };
    return Video::GetResolution({clamp(r.width()), clamp(r.height())});
}

} // namespace

std::shared_ptr<ITickClock> SteadyTickClock()
{
    return std::make_shared<SteadyClock>();
}

bool IsKeyFrame(const uint8_t* frame, size_t size)
{
    // The frame tag is 3 bytes; its bit 0 is the inverse key-frame flag.
    return frame && size >= 3 && (frame[0] & 0x01) == 0;
}

Recorder::Recorder(std::shared_ptr<ITickClock> tickClock)
    : layout_({0, 0, Width, Height}, Video::BigSpeakerGrid),
      tickClock_(tickClock ? std::move(tickClock) : SteadyTickClock()),
      system_(spdlog::get("System")),
      error_(spdlog::get("Error"))
{
}

Recorder::~Recorder()
{
    Stop();
}

bool Recorder::Start(std::string_view path, bool mp3Only)
{
    if (started_.load())
        return false;
    // A recording ended by a write failure still holds its file until stopped.
    if (active_)
        Finish();

    clock_.Reset();
    mp3Only_.store(mp3Only);
    mediaTime_.store(0);
    failed_.store(false);
    filePath_.clear();
    return mp3Only ? StartMP3(path) : StartWebM(path);
}

bool Recorder::StartWebM(std::string_view path)
{
    auto writer = std::make_unique<WebMWriter>();
    if (!writer->Open(path, WritingApp))
    {
        error_->error("Recorder start error opening file {0}", path);
        return false;
    }
    videoTrack_ = writer->AddVideoTrack(Width, Height);
    if (videoTrack_ == 0)
    {
        error_->error("Recorder start error muxerSegment->AddVideoTrack :: (name: {0})", writer->Path());
        writer->Abort();
        return false;
    }
    audioTrack_ = writer->AddAudioTrack(SampleRate, 2);
    if (audioTrack_ == 0)
    {
        error_->error("Recorder start error muxerSegment->AddAudioTrack");
        writer->Abort();
        return false;
    }
    if (!writer->WriteHeader())
    {
        error_->error("Recorder start error muxerSegment->Init");
        writer->Abort();
        return false;
    }

    audioMixer_.Start(SampleRate, true);
    audioEncoder_.Start(Audio::CodecType::Opus, SampleRate, true);
    videoMixer_.Start(Width, Height);
    layout_.SetPosition({0, 0, Width, Height});
    videoEncoder_.SetResolution(Video::rHD);
    videoEncoder_.SetPeriodicalKeyFrame(true);
    videoEncoder_.Start(Video::CodecType::VP8);
    if (!audioEncoder_.IsStarted() || !videoEncoder_.IsStarted())
    {
        // Recording on would write a file without sound or picture.
        error_->error("Recorder start error starting the encoders (audio: {0}, video: {1})",
                      audioEncoder_.IsStarted(), videoEncoder_.IsStarted());
        audioEncoder_.Stop();
        videoEncoder_.Stop();
        audioMixer_.Stop();
        videoMixer_.Stop();
        writer->Abort();
        return false;
    }

    webm_ = std::move(writer);
    filePath_ = webm_->Path();
    active_ = true;
    // The file's time counts from here, once everything that takes long to set up is ready.
    startNs_ = tickClock_->Now();
    stopNs_.store(std::numeric_limits<int64_t>::min());
    started_.store(true);
    writer_ = std::thread(&Recorder::Write, this);
    system_->info("Recorder started in normal mode, writing file: {0}", filePath_);
    return true;
}

bool Recorder::StartMP3(std::string_view path)
{
    {
        std::lock_guard lock(audioMutex_);
        if (!mp3_.Start(path))
        {
            error_->error("Recorder start error opening file {0}", path);
            return false;
        }
        audioMixer_.Start(SampleRate, true);
    }
    filePath_ = mp3_.Path();
    active_ = true;
    // The file's time counts from here, once everything that takes long to set up is ready.
    startNs_ = tickClock_->Now();
    stopNs_.store(std::numeric_limits<int64_t>::min());
    started_.store(true);
    writer_ = std::thread(&Recorder::Write, this);
    system_->info("Recorder start in mp3 only mode, writing file: {0}", filePath_);
    return true;
}

bool Recorder::Stop()
{
    if (!active_)
        return true;
    return Finish();
}

bool Recorder::Finish()
{
    // Before the writer is told: it writes what fell due until now.
    if (started_.load())
        stopNs_.store(tickClock_->Now());
    started_.store(false);
    if (writer_.joinable())
        writer_.join();
    bool ok = !failed_.load();

    if (mp3Only_.load())
    {
        if (!mp3_.Stop())
            ok = false;
        system_->info("Recorder ended (mp3 mode)");
    }
    else
    {
        audioEncoder_.Stop();
        audioMixer_.Stop();
        audioMixer_.ClearInputs();
        videoEncoder_.Stop();
        videoMixer_.Stop();
        videoMixer_.ClearInputs();
        if (webm_)
        {
            if (webm_->FrameCount() == 0)
                system_->info("Recorder ended before its first frame, no file kept: {0}", filePath_);
            if (!webm_->Finalize())
            {
                error_->error("Recorder::Stop error finishing file {0}", filePath_);
                ok = false;
            }
            webm_.reset();
        }
        {
            std::lock_guard lock(videoMutex_);
            channels_.clear();
        }
        {
            std::lock_guard lock(audioMutex_);
            audioInputs_.clear();
        }
        system_->info("Recorder ended (normal mode)");
    }
    active_ = false;
    return ok;
}

void Recorder::SetFailureCallback(FailureCallback callback)
{
    std::lock_guard lock(failureMutex_);
    onFailure_ = std::move(callback);
}

void Recorder::Fail()
{
    failed_.store(true);
    started_.store(false);
    // The owner's switch must not show "recording" until someone presses Stop.
    FailureCallback callback;
    {
        std::lock_guard lock(failureMutex_);
        callback = onFailure_;
    }
    if (callback)
        callback(filePath_);
}

void Recorder::AddVideo(unsigned ssrc, long clientId, unsigned resolution, bool screen)
{
    if (!started_.load() || mp3Only_.load())
        return;
    std::lock_guard lock(videoMutex_);
    if (std::any_of(channels_.begin(), channels_.end(), [ssrc](const VideoChannel& c) { return c.ssrc == ssrc; }))
        return;

    auto jitterBuffer = std::make_shared<JB::JB>(clock_);
    jitterBuffer->Start(JB::Video, std::to_string(clientId));
    auto resizer = std::make_shared<Video::Resizer>();
    resizer->SetResolution(resolution);
    resizer->SetReceiver(jitterBuffer.get());
    resizer->Start();
    channels_.push_back(VideoChannel{ssrc, clientId, channels_.size(), screen, resolution, jitterBuffer, resizer});
    // Added without a size: re-laying the picture right below gives the input its tile's
    // size, and a buffer for a full-size picture would only be dropped again.
    videoMixer_.AddInput(
        ssrc, clientId, [jitterBuffer](Transport::OwnedRTPPacket& frame) { jitterBuffer->GetFrame(frame); }, 0, 0, 0);
    Relayout();
    system_->info("Recorder::AddVideo :: (ssrc: {}, client_id: {}, resolution: {})", ssrc, clientId, resolution);
}

void Recorder::ChangeVideoResolution(unsigned ssrc, unsigned resolution)
{
    if (!started_.load() || mp3Only_.load())
        return;
    std::lock_guard lock(videoMutex_);
    auto it = std::find_if(channels_.begin(), channels_.end(), [ssrc](const VideoChannel& c) { return c.ssrc == ssrc; });
    if (it == channels_.end())
        return;
    it->resolution = resolution;
    it->resizer->SetResolution(resolution);
    Relayout();
    system_->info("Recorder::ChangeVideoResolution :: (ssrc: {}, resolution: {})", ssrc, resolution);
}

void Recorder::DeleteVideo(unsigned ssrc)
{
    if (!started_.load() || mp3Only_.load())
        return;
    std::lock_guard lock(videoMutex_);
    auto it = std::find_if(channels_.begin(), channels_.end(), [ssrc](const VideoChannel& c) { return c.ssrc == ssrc; });
    if (it == channels_.end())
        return;
    const long clientId = it->clientId;
    videoMixer_.DeleteInput(ssrc);
    channels_.erase(it);
    Relayout();
    system_->info("Recorder::DeleteVideo :: (ssrc: {}, clientId: {})", ssrc, clientId);
}

void Recorder::AddAudio(unsigned ssrc, long clientId)
{
    if (!started_.load())
        return;
    std::lock_guard lock(audioMutex_);
    if (audioInputs_.count(ssrc))
        return;
    auto jitterBuffer = std::make_shared<JB::JB>(clock_);
    jitterBuffer->Start(JB::Sound, std::to_string(clientId));
    audioInputs_.emplace(ssrc, jitterBuffer);
    audioMixer_.AddInput(
        ssrc, clientId, [jitterBuffer](Transport::OwnedRTPPacket& frame) { jitterBuffer->GetFrame(frame); },
        Audio::AudioMixer::kUnityVolume);
    system_->info("Recorder::AddAudio :: (ssrc: {}, client_id: {})", ssrc, clientId);
}

void Recorder::DeleteAudio(unsigned ssrc)
{
    if (!started_.load())
        return;
    std::lock_guard lock(audioMutex_);
    auto it = audioInputs_.find(ssrc);
    if (it == audioInputs_.end())
        return;
    audioMixer_.DeleteInput(ssrc);
    audioInputs_.erase(it);
    system_->info("Recorder::DeleteAudio :: (ssrc: {})", ssrc);
}

void Recorder::SpeakerChanged(long clientId)
{
    if (!started_.load() || mp3Only_.load())
        return;
    std::lock_guard lock(videoMutex_);
    uint64_t next = 1;
    for (auto& channel : channels_)
        channel.order = channel.clientId == clientId ? 0 : next++;
    Relayout();
    system_->debug("Recorder::SpeakerChanged to user_id: {0}", clientId);
}

void Recorder::Relayout()
{
    std::stable_sort(channels_.begin(), channels_.end(),
                     [](const VideoChannel& a, const VideoChannel& b) { return a.order < b.order; });
    std::stable_partition(channels_.begin(), channels_.end(), [](const VideoChannel& c) { return c.screen; });

    layout_.SetGridType(channels_.size() == 2 ? Video::EvenGrid : Video::BigSpeakerGrid);
    std::vector<unsigned> resolutions;
    resolutions.reserve(channels_.size());
    for (const auto& channel : channels_)
        resolutions.push_back(channel.resolution);
    layout_.Update(resolutions);

    for (size_t i = 0; i < channels_.size(); ++i)
    {
        const VideoChannel& channel = channels_[i];
        const lyr::rect r = layout_.GetRendererPos(static_cast<unsigned>(i));
        channel.resizer->SetSize(r.width(), r.height());
        videoMixer_.SetInputResolution(channel.ssrc, PackedSize(r));
        videoMixer_.SetInputPosition(channel.ssrc, r.left, r.top);
    }
}

std::vector<Recorder::Tile> Recorder::GetTiles()
{
    std::lock_guard lock(videoMutex_);
    std::vector<Tile> tiles;
    for (size_t i = 0; i < channels_.size(); ++i)
        tiles.push_back(Tile{channels_[i].ssrc, layout_.GetRendererPos(static_cast<unsigned>(i))});
    return tiles;
}

void Recorder::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    if (!started_.load() || packet.GetType() != Transport::RTP)
        return;
    const auto& frame = static_cast<const Transport::RTPPacket&>(packet);
    if (frame.payload_length_ == 0 || !frame.payload_)
        return;
    const uint32_t ssrc = frame.header_.ssrc_;
    if (frame.header_.payload_type_ == Transport::PCM)
    {
        std::lock_guard lock(audioMutex_);
        auto it = audioInputs_.find(ssrc);
        if (it != audioInputs_.end())
            it->second->Send(frame, nullptr);
    }
    else if (frame.header_.payload_type_ == Transport::RGB32 && !mp3Only_.load())
    {
        std::lock_guard lock(videoMutex_);
        for (auto& channel : channels_)
            if (channel.ssrc == ssrc)
            {
                channel.resizer->Send(frame, nullptr);
                break;
            }
    }
}

void Recorder::WaitFor(int64_t deadline)
{
    while (started_.load() && deadline - tickClock_->Now() > 2 * MsNs)
        tickClock_->SleepUntil(deadline - MsNs);
    while (started_.load() && tickClock_->Now() < deadline)
        CpuPause();
}

void Recorder::Write()
{
    const bool mp3 = mp3Only_.load();
    Transport::OwnedRTPPacket audio(AudioFrameBytes);
    Transport::OwnedRTPPacket video(mp3 ? 0 : VideoFrameBytes);
    Video::ColorSpaceTransformer converter;
    const bool buffers = audio.buffer_ && (mp3 || (video.buffer_ && converter.SetParams(Video::rHD, Video::ColorSpace::RGB32,
                                                                                        Video::ColorSpace::I420)));
    if (!buffers)
    {
        error_->error("Recorder::Write no memory for the frame buffers");
        return Fail();
    }

    Transport::RTPPacket::RTPHeader pcmHeader;
    pcmHeader.payload_type_ = Transport::PCM;
    Transport::RTPPacket::RTPHeader pictureHeader;
    pictureHeader.payload_type_ = Transport::RGB32;

    // The ticks count from the Start, not from when this thread first ran: a thread that
    // started late catches up (or leaves a gap) like one held up later.
    int64_t deadline = startNs_ + TickNs;
    // Ticks since the start, the media time's count: it follows the clock, so the file lasts
    // as long as the recording did, however late the thread ran.
    uint64_t tick = 0;
    // The last tick written.
    uint64_t written = 0;
    // One tick: its sound, and with `picture` its picture; false after a failed write, which
    // has ended the recording.
    const auto writeTick = [&](bool picture) {
        const uint64_t mediaTime = tick * static_cast<uint64_t>(TickNs);
        mediaTime_.store(mediaTime);

        written = tick;
        // Each tick's mix and composition start on silence and black.
        audio.Clear();
        audioMixer_.GetSound(audio);
        pcmHeader.sequence_number_++;
        const Transport::RTPPacket pcm(pcmHeader, audio.Data(), AudioFrameBytes);
        if (mp3)
        {
            mp3_.Send(pcm, nullptr);
            if (mp3_.Failed())
            {
                error_->error("Recorder::Write mp3 error writing file {0}", mp3_.Path());
                Fail();
                return false;
            }
            return true;
        }
        Transport::RTPPacket opus;
        audioEncoder_.Encode(pcm, opus);
        if (opus.payload_length_ != 0 &&
            !webm_->AddFrame(opus.payload_, opus.payload_length_, audioTrack_, mediaTime, false))
        {
            error_->error("Recorder::Write audio error in muxerSegment->AddFrame({0})", audioTrack_);
            Fail();
            return false;
        }
        if (!picture)
            return true;
        video.Clear();
        videoMixer_.GetFrame(video);
        // The encoder derives its presentation times from the frame numbers, so a picture
        // left out counts as time passing.
        pictureHeader.sequence_number_ = static_cast<uint16_t>(tick / 2);
        const Transport::RTPPacket frame(pictureHeader, video.Data(), VideoFrameBytes);
        Transport::RTPPacket i420;
        Transport::RTPPacket vp8;
        if (converter.Transform(frame, i420))
            videoEncoder_.Encode(i420, vp8);
        if (vp8.payload_length_ != 0 &&
            !webm_->AddFrame(vp8.payload_, vp8.payload_length_, videoTrack_, mediaTime,
                             IsKeyFrame(vp8.payload_, vp8.payload_length_)))
        {
            error_->error("Recorder::Write video error in muxerSegment->AddFrame({0})", videoTrack_);
            Fail();
            return false;
        }
        return true;
    };
    while (started_.load())
    {
        WaitFor(deadline);
        if (!started_.load())
            break;
        ++tick;
        // A picture every second tick, unless the thread is more than a tick behind: the
        // sound catches up tick by tick, the pictures it missed are left out (the next one
        // shows the time it was taken at).
        if (!writeTick(!mp3 && tick % 2 == 0 && tickClock_->Now() <= deadline + TickNs))
            return;
        deadline += TickNs;
        // Held up longer than the sound's backlog is worth catching up (the machine starved
        // the thread): continue at the next tick boundary after now; the ticks skipped still
        // advance the media time, leaving a gap in the file rather than shortening it.
        const int64_t now = tickClock_->Now();
        if (now - deadline > MaxBacklogNs)
        {
            const int64_t skipped = (now - deadline) / TickNs + 1;
            deadline += skipped * TickNs;
            tick += static_cast<uint64_t>(skipped);
        }
    }

    // Stopped while behind (a tick that took long on a starved machine): the ticks that fell
    // due before the Stop are still written, their sound only, as when behind, so the file
    // lasts until the Stop and not just until the last tick this thread got to. Of a longer
    // backlog only what the sound buffers hold is written, after a gap.
    const int64_t stoppedAt = stopNs_.load();
    if (failed_.load() || stoppedAt < startNs_ + TickNs)
        return;
    const auto lastDue = static_cast<uint64_t>((stoppedAt - startNs_) / TickNs);
    constexpr auto backlogTicks = static_cast<uint64_t>(MaxBacklogNs / TickNs);
    for (tick = std::max(written + 1, lastDue > backlogTicks ? lastDue - backlogTicks + 1 : 1); tick <= lastDue; ++tick)
        if (!writeTick(false))
            return;
}

} // namespace Recorder
