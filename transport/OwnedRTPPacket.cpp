/*
 * Manages the heap buffer behind a stored frame through allocation, deep copy, hand-over and
 * reset. Sizes are set only after an allocation has succeeded, so a null buffer goes with two zero
 * sizes and callers must check for it. Copies duplicate the bytes, while moves pass the pointer on
 * and use Reset to empty the source.
 */
#include "transport/OwnedRTPPacket.h"

#include <cstring>
#include <new>
#include <utility>

namespace Transport
{

namespace
{

// Zero-filled array of `size` bytes, or null when size is 0 or memory is short.
std::unique_ptr<uint8_t[]> Allocate(uint32_t size)
{
    if (size == 0)
        return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]());
}

// The same without the zero fill, for a buffer about to be overwritten whole: a queued
// picture is copied in right away, and filling it first doubles the writes per frame.
std::unique_ptr<uint8_t[]> AllocateForCopy(uint32_t size)
{
    if (size == 0)
        return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

} // namespace

OwnedRTPPacket::OwnedRTPPacket() = default;

OwnedRTPPacket::OwnedRTPPacket(uint32_t capacity) : buffer_(Allocate(capacity)), tag_(static_cast<RTPPayloadType>(0))
{
    // The used size stays 0 here, so with a capacity of 1500 AsPacket still yields an empty
    // payload until a writer sets size_.
    capacity_ = buffer_ ? capacity : 0;
}

OwnedRTPPacket::OwnedRTPPacket(const RTPHeader& header, const uint8_t* data, uint32_t size, RTPPayloadType tag)
    : header_(header), buffer_(data ? AllocateForCopy(size) : Allocate(size)), reserved_(ReservedFromHeader), tag_(tag)
{
    if (buffer_)
    {
        capacity_ = size;
        size_ = size;
        if (data)
            std::memcpy(buffer_.get(), data, size);
    }
}

OwnedRTPPacket OwnedRTPPacket::ForWriting(const RTPHeader& header, uint32_t size, RTPPayloadType tag)
{
    OwnedRTPPacket record;
    record.header_ = header;
    record.reserved_ = ReservedFromHeader;
    record.tag_ = tag;
    // The bytes are indeterminate until the writer has filled all of them, because size_ already
    // counts the whole buffer as used.
    record.buffer_ = AllocateForCopy(size);
    if (record.buffer_)
    {
        record.capacity_ = size;
        record.size_ = size;
    }
    return record;
}

OwnedRTPPacket::OwnedRTPPacket(const OwnedRTPPacket& other)
    : header_(other.header_), reserved_(other.reserved_), tag_(other.tag_), width_(other.width_),
      height_(other.height_)
{
    if (other.buffer_ && other.capacity_)
    {
        buffer_.reset(new (std::nothrow) uint8_t[other.capacity_]);
        if (buffer_)
        {
            // Copies the full capacity, not just size_ bytes, so bytes beyond the used part
            // survive too.
            std::memcpy(buffer_.get(), other.buffer_.get(), other.capacity_);
            capacity_ = other.capacity_;
            size_ = other.size_;
        }
    }
}

OwnedRTPPacket& OwnedRTPPacket::operator=(const OwnedRTPPacket& other)
{
    if (this == &other)
        return *this;
    // The descriptive fields are copied before the buffer is settled, so a failed allocation
    // leaves the new header and tag with no bytes.
    header_ = other.header_;
    reserved_ = other.reserved_;
    tag_ = other.tag_;
    width_ = other.width_;
    height_ = other.height_;
    if (!other.buffer_ || other.capacity_ == 0)
    {
        buffer_.reset();
        capacity_ = 0;
        size_ = 0;
        return *this;
    }
    // Only an exact match reuses the buffer: going from 1000 to 800 bytes reallocates, which keeps
    // capacity_ equal to the real array size.
    if (!buffer_ || capacity_ != other.capacity_)
    {
        buffer_.reset(new (std::nothrow) uint8_t[other.capacity_]);
        if (!buffer_)
        {
            capacity_ = 0;
            size_ = 0;
            return *this;
        }
        capacity_ = other.capacity_;
    }
    std::memcpy(buffer_.get(), other.buffer_.get(), capacity_);
    size_ = other.size_;
    return *this;
}

OwnedRTPPacket::OwnedRTPPacket(OwnedRTPPacket&& other) noexcept
    : header_(other.header_), buffer_(std::move(other.buffer_)), capacity_(other.capacity_), size_(other.size_),
      reserved_(other.reserved_), tag_(other.tag_), width_(other.width_), height_(other.height_)
{
    // Moving the pointer leaves the source's plain integers as they were; without the reset it
    // would claim a capacity with no buffer behind it.
    other.Reset();
}

OwnedRTPPacket& OwnedRTPPacket::operator=(OwnedRTPPacket&& other) noexcept
{
    // Without this check a self-move would end in Reset and lose the frame.
    if (this == &other)
        return *this;
    header_ = other.header_;
    buffer_ = std::move(other.buffer_);
    capacity_ = other.capacity_;
    size_ = other.size_;
    reserved_ = other.reserved_;
    tag_ = other.tag_;
    width_ = other.width_;
    height_ = other.height_;
    other.Reset();
    return *this;
}

void OwnedRTPPacket::Clear()
{
    if (buffer_ && capacity_)
        std::memset(buffer_.get(), 0, capacity_);
}

void OwnedRTPPacket::Reset()
{
    header_ = RTPHeader{};
    buffer_.reset();
    capacity_ = 0;
    size_ = 0;
    reserved_ = 0;
    tag_ = static_cast<RTPPayloadType>(0);
    width_ = 0;
    height_ = 0;
}

} // namespace Transport
