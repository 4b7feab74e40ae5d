#pragma once

#include <cstdint>
#include <cstring>

namespace Transport
{

// Bounds-checked big-endian writer into a caller's buffer of known capacity. A write
// that would not fit writes nothing and returns false; the caller then reports the
// whole serialisation as failed.
// Threads: used by one thread at a time (the one serialising).
class ByteWriter
{
public:
    ByteWriter(uint8_t* buffer, uint32_t capacity) : buffer_(buffer), capacity_(buffer ? capacity : 0) {}

    uint32_t Size() const { return size_; }
    uint32_t Remaining() const { return capacity_ - size_; }

    bool WriteU8(uint8_t value)
    {
        if (Remaining() < 1)
            return false;
        buffer_[size_++] = value;
        return true;
    }

    bool WriteU16(uint16_t value)
    {
        if (Remaining() < 2)
            return false;
        buffer_[size_] = static_cast<uint8_t>(value >> 8);
        buffer_[size_ + 1] = static_cast<uint8_t>(value);
        size_ += 2;
        return true;
    }

    bool WriteU32(uint32_t value)
    {
        if (Remaining() < 4)
            return false;
        buffer_[size_] = static_cast<uint8_t>(value >> 24);
        buffer_[size_ + 1] = static_cast<uint8_t>(value >> 16);
        buffer_[size_ + 2] = static_cast<uint8_t>(value >> 8);
        buffer_[size_ + 3] = static_cast<uint8_t>(value);
        size_ += 4;
        return true;
    }

    bool WriteBytes(const uint8_t* data, uint32_t count)
    {
        if (Remaining() < count)
            return false;
        if (count)
            std::memcpy(buffer_ + size_, data, count);
        size_ += count;
        return true;
    }

private:
    uint8_t* buffer_;
    uint32_t capacity_;
    uint32_t size_ = 0;
};

} // namespace Transport
