#include "media/VP8RTPCollector.h"

#include "app/CRC32.h"
#include "media/VP8RTPSplitter.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Video
{

namespace
{
// A chunk further than this from its frame's first chunk is taken for one numbered before
// it (a late chunk of an earlier frame) and ignored.
constexpr uint32_t MaxChunkIndex = 4096;

// Length of the chunk descriptor at the start of a payload of `length` bytes, or 0 when
// the payload is too short to hold the descriptor it announces.
uint32_t DescriptorLength(const uint8_t* payload, uint32_t length)
{
    if (length < 1)
        return 0;
    if ((payload[0] & 0x01) == 0)
        return 1;
    if (length < 2)
        return 0;
    const uint8_t ext = payload[1];
    uint32_t size = 2;
    if (ext & 0x02)
        ++size;
    if (ext & 0x04)
        ++size;
    if (ext & (0x08 | 0x10))
        ++size;
    return size;
}
} // namespace

VP8RTPCollector::VP8RTPCollector()
    : error_(spdlog::get("Error")), buffer_(new (std::nothrow) uint8_t[UNPACKER_BUFFER_SIZE]())
{
    if (!buffer_)
        error_->critical("VP8RTPCollector no memory for the frame buffer");
}

VP8RTPCollector::~VP8RTPCollector() = default;

void VP8RTPCollector::Reset()
{
    collected_ = 0;
    frameHeader_ = Transport::RTPPacket::RTPHeader{};
    lastSequence_ = 0;
    firstSequence_ = 0;
    frameNumber_ = 0;
    expectedCrc_ = 0;
    frameSize_ = 0;
    passed_ = false;
}

void VP8RTPCollector::Send(const Transport::IPacket& chunk, const Transport::Address*)
{
    Process(chunk);
}

void VP8RTPCollector::Process(const Transport::IPacket& packet)
{
    if (packet.GetType() != Transport::RTP || !buffer_)
        return;
    const auto& chunk = static_cast<const Transport::RTPPacket&>(packet);
    const uint8_t* payload = chunk.payload_;
    const uint32_t length = payload ? chunk.payload_length_ : 0;
    if (length == 0)
        return;

    const uint16_t sequence = chunk.header_.sequence_number_;
    // Only a repeat of the chunk just before is caught here; 0 is a valid number after a wrap.
    if (lastSequence_ != 0 && lastSequence_ == sequence)
        return;
    lastSequence_ = sequence;

    const uint32_t descriptor = DescriptorLength(payload, length);
    if (descriptor == 0)
    {
        uint64_t count = 0;
        if (badChunks_.Count(&count))
            error_->warn("VP8RTPCollector :: Process, chunk too short for its descriptor: {} bytes ({} dropped)",
                         length, count);
        return;
    }

    const bool has_extension = chunk.header_.extension_ != 0;
    const uint32_t crc = has_extension && chunk.header_.extension_length_ >= 1 ? chunk.header_.extension_word1_ : 0;
    const uint32_t number = has_extension && chunk.header_.extension_length_ >= 2 ? chunk.header_.extension_word2_ : 0;

    if (payload[0] & VP8_DESCRIPTOR_START)
    {
        if (collected_ != 0 && !passed_)
        {
            // Chunks repeated out of order can add up past the buffer; such a frame is broken.
            if (collected_ <= UNPACKER_BUFFER_SIZE &&
                Common::crc32(0, buffer_.get(), static_cast<uint32_t>(collected_)) == expectedCrc_)
                SendBuffer();
            else
                droppedFrames_.fetch_add(1, std::memory_order_relaxed);
        }
        firstSequence_ = sequence;
        frameNumber_ = static_cast<uint16_t>(number);
        expectedCrc_ = crc;
        frameHeader_ = chunk.header_;
        collected_ = 0;
        frameSize_ = 0;
        passed_ = false;
    }

    if (number != frameNumber_ || passed_)
        return; // a chunk of another frame, or a repeat of one already passed on
    if (length <= descriptor)
        return;

    const uint32_t index = static_cast<uint16_t>(sequence - firstSequence_);
    const uint32_t data_length = length - descriptor;
    if (index > MaxChunkIndex)
        return;
    const uint64_t position = static_cast<uint64_t>(index) * VP8_CHUNK_DATA_SIZE;
    if (position + data_length > UNPACKER_BUFFER_SIZE)
    {
        uint64_t count = 0;
        if (badChunks_.Count(&count))
            error_->warn("VP8RTPCollector buffer overflow: pos: {}, dataSize: {}, max: {}", position, data_length,
                         UNPACKER_BUFFER_SIZE);
        return;
    }
    std::memcpy(buffer_.get() + position, payload + descriptor, data_length);
    collected_ += data_length;
    if (data_length < VP8_CHUNK_DATA_SIZE)
        frameSize_ = position + data_length;
    // Whole once the bytes up to the short last chunk are all there (a repeated chunk makes
    // the count wrong and the checksum then fails, as it would at the next frame).
    if (frameSize_ != 0 && collected_ == frameSize_ &&
        Common::crc32(0, buffer_.get(), static_cast<uint32_t>(collected_)) == expectedCrc_)
    {
        SendBuffer();
        passed_ = true;
    }
}

void VP8RTPCollector::SendBuffer()
{
    if (!receiver_ || !buffer_)
        return;
    Transport::RTPPacket::RTPHeader header = frameHeader_;
    header.sequence_number_ = frameNumber_;
    Transport::RTPPacket frame(header, buffer_.get(), static_cast<uint32_t>(std::min<uint64_t>(collected_, UNPACKER_BUFFER_SIZE)));
    receiver_->Send(frame, nullptr);
}

} // namespace Video
