#pragma once

// Remote members' cameras for the benchmarks of the real program in a conference: every
// stream shows the panning scene (a textured picture that moves every frame, so the
// receivers decode real inter frames, not a still), VP8 at the bitrate a member's camera
// is given, sent in RTP chunks to a conference relay under each member's author SSRC, 25
// frames a second. The scene is encoded once, a loop of key frame + inter frames; every
// stream sends the same loop (a decoder does the same work whichever member it belongs to),
// so sixteen members cost this process one encoding at start-up and then only the sends.
//
//   constructor: PanningScene -> bare VP8 encoder -> the loop of frames
//   thread, 40 ms: frame n of the loop, per stream -> VP8RTPSplitter -> RTPSocket -> relay
//
// A stream may be given a loop of its own (another size or bitrate, as a member that
// stepped down on a receiver's ask sends); it starts at that loop's key frame.
//
// Threads: Add, SetLoop, Pause and Resume from the benchmark's thread; the sender thread sends.

#include "bench/BareVP8Encoder.h"
#include "bench/PanningScene.h"

#include "media/VP8RTPSplitter.h"
#include "tests/support/ConferenceTestServer.h"
#include "transport/Address.h"
#include "transport/RTPPacket.h"
#include "transport/RTPSocket.h"

#include <vpx/vpx_encoder.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace tqbench
{

class MovingCameras
{
public:
    static constexpr auto kFrameInterval = std::chrono::milliseconds(40);

    // `frames` frames of `width` x `height` at `kbps`, the first a key frame.
    using FrameLoop = std::vector<std::vector<uint8_t>>;

    MovingCameras(uint16_t relayPort, int width, int height, unsigned kbps, int frames = 50)
        : loop_(std::make_shared<const FrameLoop>(EncodeLoop(width, height, kbps, frames)))
    {
        socket_.SetDefaultAddress("127.0.0.1", relayPort);
        socket_.Start(Transport::Address::IPv4, 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~MovingCameras()
    {
        running_ = false;
        thread_.join();
        socket_.Stop();
    }
    MovingCameras(const MovingCameras&) = delete;
    MovingCameras& operator=(const MovingCameras&) = delete;

    bool ok() { return !loop_->empty() && socket_.Runned(); }

    // The encoded loop every stream starts with, for a floor that decodes what the members send.
    const FrameLoop& Loop() const { return *loop_; }

    void Add(uint32_t ssrc)
    {
        auto stream = std::make_unique<Stream>();
        stream->splitter.SetPacing(std::chrono::microseconds(0));
        stream->splitter.SetReceiver(&socket_);
        stream->loop = loop_;
        std::lock_guard lock(mutex_);
        streams_[ssrc] = std::move(stream);
    }
    // From the next frame on the stream sends `loop` (not empty), from its key frame.
    void SetLoop(uint32_t ssrc, std::shared_ptr<const FrameLoop> loop)
    {
        std::lock_guard lock(mutex_);
        if (const auto it = streams_.find(ssrc); it != streams_.end() && loop && !loop->empty())
        {
            it->second->loop = std::move(loop);
            it->second->index = 0;
        }
    }
    // The index in its loop of the stream's next frame.
    size_t NextIndex(uint32_t ssrc) const
    {
        std::lock_guard lock(mutex_);
        const auto it = streams_.find(ssrc);
        return it != streams_.end() ? it->second->index : 0;
    }
    // While paused nothing is sent; the loop resumes where it stopped.
    void Pause() { paused_ = true; }
    void Resume() { paused_ = false; }
    // Frames sent so far (counted once per frame time, whatever the number of streams).
    uint64_t Sent() const { return sent_; }

private:
    struct Stream
    {
        Video::VP8RTPSplitter splitter;
        uint16_t number = 0;
        std::shared_ptr<const FrameLoop> loop;
        size_t index = 0; // the next frame's in `loop`
    };

public:
    // The loop alone: `frames` frames of the scene, the first a key frame; empty on failure.
    static std::vector<std::vector<uint8_t>> EncodeLoop(int width, int height, unsigned kbps, int frames)
    {
        std::vector<std::vector<uint8_t>> loop;
        vpx_codec_ctx_t codec{};
        if (!bench::InitBareVP8Encoder(codec, {static_cast<unsigned>(width), static_cast<unsigned>(height), kbps,
                                               VPX_KF_DISABLED, 0, false}))
            return loop;
        const PanningScene scene(width, height);
        std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3 / 2);
        for (int n = 0; n < frames; ++n)
        {
            scene.Frame(n, picture.data());
            vpx_image_t image;
            vpx_img_wrap(&image, VPX_IMG_FMT_I420, width, height, 1, picture.data());
            if (vpx_codec_encode(&codec, &image, n, 40, n == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME) !=
                VPX_CODEC_OK)
                break;
            vpx_codec_iter_t iter = nullptr;
            while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iter))
                if (packet->kind == VPX_CODEC_CX_FRAME_PKT)
                {
                    const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
                    loop.emplace_back(bytes, bytes + packet->data.frame.sz);
                }
        }
        vpx_codec_destroy(&codec);
        if (static_cast<int>(loop.size()) != frames)
            loop.clear();
        return loop;
    }

private:

    void Run()
    {
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (running_)
        {
            if (!paused_)
            {
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                std::lock_guard lock(mutex_);
                for (auto& [ssrc, stream] : streams_)
                {
                    const std::vector<uint8_t>& frame = (*stream->loop)[stream->index];
                    stream->index = (stream->index + 1) % stream->loop->size();
                    Transport::RTPPacket packet;
                    packet.header_.payload_type_ = Transport::VP8;
                    packet.header_.ssrc_ = ssrc;
                    packet.header_.sequence_number_ = ++stream->number;
                    packet.header_.timestamp_ = static_cast<uint32_t>(ms.count());
                    packet.payload_ = frame.data();
                    packet.payload_length_ = static_cast<uint32_t>(frame.size());
                    stream->splitter.Send(packet, nullptr);
                }
                ++sent_;
            }
            // The frame clock: a steady 25 a second, as a camera gives them.
            next += kFrameInterval;
            std::this_thread::sleep_until(next);
        }
    }

    const std::shared_ptr<const FrameLoop> loop_;
    Transport::RTPSocket socket_;
    mutable std::mutex mutex_;
    std::map<uint32_t, std::unique_ptr<Stream>> streams_; // guarded by mutex_
    std::atomic<bool> running_{true};
    std::atomic<bool> paused_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

// Puts simulated member `index` (login "member<index>", name "Member <index>") with one camera
// into the conference `tag`: its stream comes under `ssrc`, which these cameras then send.
inline void AddCameraMember(tqtest::ConferenceTestServer& server, const std::string& tag, int64_t id, int index,
                            uint32_t deviceId, uint32_t ssrc, uint32_t resolution)
{
    Proto::Member member;
    member.id = id;
    member.login = "member" + std::to_string(index);
    member.name = "Member " + std::to_string(index);
    member.has_camera = true;
    tqtest::TestRemoteDevice camera;
    camera.deviceId = deviceId;
    camera.deviceType = Proto::DeviceType::Camera;
    camera.authorSsrc = ssrc;
    camera.name = "Camera " + std::to_string(index);
    camera.resolution = resolution;
    server.AddRemoteMember(tag, member, {camera});
}

} // namespace tqbench
