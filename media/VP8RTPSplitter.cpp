#include "media/VP8RTPSplitter.h"

#include "app/CRC32.h"
#include "transport/RTPPacket.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace Video
{

void VP8RTPSplitter::Reset()
{
    sequence_ = 0;
    chunks_.store(0, std::memory_order_relaxed);
}

void VP8RTPSplitter::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    if (!receiver_ || packet.GetType() != Transport::RTP)
        return;
    const auto& frame = static_cast<const Transport::RTPPacket&>(packet);
    const uint32_t length = frame.payload_ ? frame.payload_length_ : 0;
    chunks_.store(0, std::memory_order_relaxed);
    if (length == 0)
        return;

    const uint32_t crc = Common::crc32(0, frame.payload_, length);
    Transport::RTPPacket::RTPHeader header = frame.header_;
    header.extension_ = 1;
    header.extension_length_ = 2;
    header.extension_word1_ = crc;
    header.extension_word2_ = frame.header_.sequence_number_;

    // Chunk k leaves no sooner than k gaps after the first, on one schedule: a sleep that
    // overruns on a busy machine is not added to every later gap, and nothing waits after
    // the last chunk (the next grab would start that much later).
    const auto first = std::chrono::steady_clock::now();
    unsigned chunks = 0;
    for (uint32_t offset = 0; offset < length;)
    {
        if (chunks > 0 && pacing_.count() > 0)
            std::this_thread::sleep_until(first + pacing_ * chunks); // resumes after signals
        const uint32_t n = std::min(length - offset, VP8_CHUNK_DATA_SIZE);
        header.sequence_number_ = ++sequence_; // 65535 is followed by 0
        chunk_[0] = offset == 0 ? VP8_DESCRIPTOR_START : 0x00;
        std::memcpy(chunk_ + 1, frame.payload_ + offset, n);
        Transport::RTPPacket chunk(header, chunk_, n + 1);
        receiver_->Send(chunk, nullptr);
        chunks_.store(++chunks, std::memory_order_relaxed);
        offset += n;
    }
}

} // namespace Video
