#pragma once

// Simulated members' cameras for tests of the real program: each stream shows one plain
// colour, VP8-encoded and sent in RTP chunks to a conference relay under the member's author
// SSRC, ten frames a second, every frame a key frame (so a receiver that joins late, or lost
// a packet, shows the colour from its next frame). One encoder serves every colour: the
// pictures are encoded once when a stream is added and then sent again and again, which
// keeps sixteen members cheap even under the sanitizers.
//
//   Add(ssrc, colour) --> I420 picture --> Video::Encoder (key frame) --> cached frame
//   thread, 100 ms: cached frame (next frame number) --> VP8RTPSplitter --> RTPSocket --> relay
//
// Threads: Add and Remove from the test's thread; the sender thread sends.

#include "media/CodecType.h"
#include "media/Resolution.h"
#include "media/VP8RTPSplitter.h"
#include "media/VideoEncoder.h"
#include "tests/support/StudioYuv.h"
#include "transport/Address.h"
#include "transport/RTPPacket.h"
#include "transport/RTPSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace clienttest
{

class ColourStreams
{
public:
    ColourStreams(std::uint16_t relayPort, unsigned resolution) : resolution_(resolution)
    {
        const Video::ResolutionValues size = Video::GetValues(resolution);
        width_ = size.width;
        height_ = size.height;
        encoder_.SetResolution(resolution);
        encoder_.SetBitrate(1000);
        encoder_.Start(Video::CodecType::VP8);
        socket_.SetDefaultAddress("127.0.0.1", relayPort);
        socket_.Start(Transport::Address::IPv4, 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~ColourStreams()
    {
        running_ = false;
        thread_.join();
        socket_.Stop();
        encoder_.Stop();
    }
    ColourStreams(const ColourStreams&) = delete;
    ColourStreams& operator=(const ColourStreams&) = delete;

    bool ok() { return encoder_.IsStarted() && socket_.Runned(); }

    // Starts sending `rgb` (0xRRGGBB) as `ssrc`.
    void Add(std::uint32_t ssrc, std::uint32_t rgb)
    {
        auto stream = std::make_unique<Stream>();
        stream->frame = Encode(rgb);
        stream->splitter.SetPacing(std::chrono::microseconds(0));
        stream->splitter.SetReceiver(&socket_);
        std::lock_guard lock(mutex_);
        streams_[ssrc] = std::move(stream);
    }
    void Remove(std::uint32_t ssrc)
    {
        std::lock_guard lock(mutex_);
        streams_.erase(ssrc);
    }

private:
    struct Stream
    {
        std::vector<std::uint8_t> frame;
        Video::VP8RTPSplitter splitter;
        std::uint16_t number = 0;
    };

    // One key frame of a plain picture (BT.601, studio range, as the decoder reads it back).
    std::vector<std::uint8_t> Encode(std::uint32_t rgb)
    {
        const tqtest::StudioYuv c = tqtest::StudioYuvOf((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        const auto y = static_cast<std::uint8_t>(c.y), u = static_cast<std::uint8_t>(c.u), v = static_cast<std::uint8_t>(c.v);
        const std::size_t luma = static_cast<std::size_t>(width_) * height_;
        const std::size_t chroma = static_cast<std::size_t>((width_ + 1) / 2) * ((height_ + 1) / 2);
        std::vector<std::uint8_t> picture(luma + 2 * chroma);
        std::fill_n(picture.begin(), luma, y);
        std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(luma), chroma, u);
        std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(luma + chroma), chroma, v);

        Transport::RTPPacket in;
        in.header_.sequence_number_ = ++encoded_;
        in.payload_ = picture.data();
        in.payload_length_ = static_cast<std::uint32_t>(picture.size());
        Transport::RTPPacket out;
        encoder_.ForceKeyFrame(0);
        encoder_.Encode(in, out);
        return std::vector<std::uint8_t>(out.payload_, out.payload_ + out.payload_length_);
    }

    void Run()
    {
        const auto start = std::chrono::steady_clock::now();
        while (running_)
        {
            {
                std::lock_guard lock(mutex_);
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                      start)
                                    .count();
                for (auto& [ssrc, stream] : streams_)
                {
                    if (stream->frame.empty())
                        continue;
                    Transport::RTPPacket frame;
                    frame.header_.payload_type_ = Transport::VP8;
                    frame.header_.ssrc_ = ssrc;
                    frame.header_.sequence_number_ = ++stream->number;
                    frame.header_.timestamp_ = static_cast<std::uint32_t>(ms);
                    frame.payload_ = stream->frame.data();
                    frame.payload_length_ = static_cast<std::uint32_t>(stream->frame.size());
                    stream->splitter.Send(frame, nullptr);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the frame rate, not a wait for anything
        }
    }

    const unsigned resolution_;
    int width_ = 0;
    int height_ = 0;
    Video::Encoder encoder_;
    std::uint16_t encoded_ = 0;
    Transport::RTPSocket socket_;
    std::mutex mutex_;
    std::map<std::uint32_t, std::unique_ptr<Stream>> streams_; // guarded by mutex_
    std::atomic<bool> running_{true};
    std::thread thread_;
};

} // namespace clienttest
