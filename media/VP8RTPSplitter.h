#pragma once

// Cuts one encoded VP8 frame into RTP chunks for the network.
//
//   Video::Encoder -> VP8RTPSplitter -> Crypto::Encryptor -> socket
//
// Chunk on the wire (CSRC count 0):
//   0      12      16          20          24    25
//   | RTP  | ext   | frame CRC | frame no. | desc| up to 1209 data bytes |
//   header  hdr(L=2)
// The descriptor is 0x08 in a frame's first chunk and 0x00 in the others. Every chunk of
// a frame carries the CRC-32 of the whole frame and the frame's own sequence number, so
// the collector on the other side can check and number the frame.

#include "transport/ISocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Video
{

// Frame bytes per chunk, behind the one-byte descriptor.
inline constexpr uint32_t VP8_CHUNK_DATA_SIZE = 1209;
inline constexpr uint8_t VP8_DESCRIPTOR_START = 0x08;

// Send: the capture thread, under the encoder facade's lock. SetReceiver, Reset and
// SetPacing: the owning session while the capture thread is not running.
class VP8RTPSplitter : public Transport::ISocket
{
public:
    VP8RTPSplitter() = default;

    void SetReceiver(Transport::ISocket* receiver) { receiver_ = receiver; }
    // Restarts the chunk numbering: the next chunk has sequence number 1.
    void Reset();
    // Chunks of the frame being sent or last sent.
    unsigned GetChunks() const { return chunks_.load(std::memory_order_relaxed); }

    // Time between two chunks of a frame (1 ms by default), which spreads a key frame
    // over the link instead of bursting it into the socket buffers: chunk k leaves no sooner
    // than k gaps after the first. Zero sends at once.
    void SetPacing(std::chrono::microseconds gap) { pacing_ = gap; }

    // The packet is an encoded frame; its chunks go to the receiver one by one, each
    // valid only during that call. An empty frame sends nothing.
    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

private:
    Transport::ISocket* receiver_ = nullptr;
    uint16_t sequence_ = 0;
    std::atomic<unsigned> chunks_{0};
    std::chrono::microseconds pacing_{1000};
    uint8_t chunk_[1 + VP8_CHUNK_DATA_SIZE] = {};
};

} // namespace Video
