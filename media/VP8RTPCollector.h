#pragma once

// Puts received VP8 chunks back together into frames.
//
//   socket -> Crypto::Decryptor -> VP8RTPCollector -> Video::Decoder -> ...
//
// A chunk's place in the frame comes from its sequence number relative to the frame's
// first chunk, so chunks after the first may arrive in any order. A frame is passed on only
// when its CRC-32 matches the one every chunk carries: as soon as it is whole, when its
// last chunk (the one shorter than a full chunk, which gives the frame's size) and all
// before it have come, or else when the first chunk of the next frame arrives (a frame of
// whole chunks only, whose end no chunk shows). Waiting for the next frame would hold every
// frame back by one frame interval of the sender. A frame with a lost, doubled or misplaced
// chunk is dropped whole, and the decoder then sees the gap in frame numbers; chunks of a
// frame already passed on are ignored.

#include "media/DropCounter.h"
#include "transport/ISocket.h"
#include "transport/RTPPacket.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace spdlog
{
class logger;
}

namespace Video
{

// Room for 1000 full chunks.
inline constexpr uint32_t UNPACKER_BUFFER_SIZE = 1209000;

// Send: the session's receive thread. SetReceiver and Reset: the owning session while the
// receive thread is not running.
class VP8RTPCollector : public Transport::ISocket
{
public:
    VP8RTPCollector();
    ~VP8RTPCollector() override;
    VP8RTPCollector(const VP8RTPCollector&) = delete;
    VP8RTPCollector& operator=(const VP8RTPCollector&) = delete;

    void SetReceiver(Transport::ISocket* receiver) { receiver_ = receiver; }
    // Forgets the frame being collected; the buffer keeps its bytes.
    void Reset();

    void Send(const Transport::IPacket& chunk, const Transport::Address* address) override;
    void Process(const Transport::IPacket& chunk);
    // Passes the collected frame on, numbered with its frame number.
    void SendBuffer();

    // Frames dropped because their CRC did not match.
    uint64_t GetDroppedFrames() const { return droppedFrames_.load(std::memory_order_relaxed); }
    // Chunks that could not be read or placed (bad descriptor, overflow).
    uint64_t GetDroppedChunks() const { return badChunks_.Total(); }

private:
    std::shared_ptr<spdlog::logger> error_;
    Transport::ISocket* receiver_ = nullptr;
    std::unique_ptr<uint8_t[]> buffer_; // UNPACKER_BUFFER_SIZE bytes, or none when out of memory
    uint64_t collected_ = 0; // data bytes accepted for the current frame
    Transport::RTPPacket::RTPHeader frameHeader_;
    uint16_t lastSequence_ = 0;
    uint16_t firstSequence_ = 0;
    uint16_t frameNumber_ = 0;
    uint32_t expectedCrc_ = 0;
    uint64_t frameSize_ = 0; // from the frame's short last chunk; 0 while unknown
    bool passed_ = false;    // the current frame went on whole before the next one began
    std::atomic<uint64_t> droppedFrames_{0};
    Media::DropCounter badChunks_;
};

} // namespace Video
