#pragma once

#include "transport/RTPPacket.h"

#include <cstdint>
#include <memory>

namespace Transport
{

// An RTP frame record that owns its bytes: the form in which frames are stored and
// pulled (jitter buffers, mixers, renderers, the recorder). Not an IPacket: to hand it
// to a stage, wrap it in an RTPPacket that borrows its buffer (AsPacket).
// Allocation never throws: when it fails the record has no buffer, capacity 0 and used
// size 0.
// Threads: carries no lock; records shared between threads are guarded by the lock of
// the structure holding them.
class OwnedRTPPacket
{
public:
    using RTPHeader = RTPPacket::RTPHeader;

    // The value of reserved_ in a record built from a header.
    static constexpr uint16_t ReservedFromHeader = 40;

    // Default header, no buffer, tag 96.
    OwnedRTPPacket();
    // Default header, a zero-filled buffer of `capacity` bytes (none for 0), used size 0, tag 0.
    explicit OwnedRTPPacket(uint32_t capacity);
    // Copy of the header; a buffer of exactly `size` bytes holding a copy of `data`
    // (zero-filled when data is null); capacity and used size `size`; the tag.
    OwnedRTPPacket(const RTPHeader& header, const uint8_t* data, uint32_t size, RTPPayloadType tag);

    // Copy of the header; a buffer of `size` bytes left as allocated, for a writer that fills
    // it whole (a picture scaled straight into it); capacity and used size `size`; the tag.
    // The picture's size is the writer's to set.
    static OwnedRTPPacket ForWriting(const RTPHeader& header, uint32_t size, RTPPayloadType tag);

    // Deep copy. Assignment reuses the buffer when the capacities are equal, so a store
    // refilled with frames of one size does not allocate.
    OwnedRTPPacket(const OwnedRTPPacket& other);
    OwnedRTPPacket& operator=(const OwnedRTPPacket& other);
    // Hands the buffer over; the source is left with no buffer, capacity 0, used size 0,
    // the default header, tag 0 and no picture size.
    OwnedRTPPacket(OwnedRTPPacket&& other) noexcept;
    OwnedRTPPacket& operator=(OwnedRTPPacket&& other) noexcept;
    ~OwnedRTPPacket() = default;

    // Zero-fills the whole buffer; capacity and used size unchanged.
    void Clear();

    uint8_t* Data() { return buffer_.get(); }
    const uint8_t* Data() const { return buffer_.get(); }

    // An RTPPacket with this record's header whose payload borrows the used bytes.
    RTPPacket AsPacket() const
    {
        return RTPPacket(header_, buffer_.get(), !buffer_ ? 0 : (size_ < capacity_ ? size_ : capacity_));
    }

    RTPHeader header_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint32_t capacity_ = 0;
    uint32_t size_ = 0;          // bytes of the buffer that hold the frame
    uint16_t reserved_ = 0;      // 40 when built from a header; nothing reads it
    RTPPayloadType tag_ = VP8;   // what the buffer holds, see RTPPayloadType
    // The size of the picture the buffer holds, set by the stage that made it for one shape
    // (a tile's resizer): a picture is told from one of another shape and the same byte
    // count by it. 0 x 0: not known.
    uint16_t width_ = 0;
    uint16_t height_ = 0;

private:
    void Reset();
};

} // namespace Transport
