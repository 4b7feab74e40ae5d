#pragma once

#include <cstdint>
#include <cstring>

namespace Transport
{

// Bounds-checked big-endian reader over received bytes. Every read first checks that
// the bytes are there; a failed read leaves the position where it was, so a parser
// can simply give up on the first false.
// Threads: used by one thread at a time (the one parsing).
class ByteReader
{
public:
    ByteReader(const uint8_t* data, uint32_t length) : data_(data), length_(data ? length : 0) {}

    uint32_t Position() const { return position_; }
    uint32_t Remaining() const { return length_ - position_; }
    const uint8_t* Current() const { return data_ + position_; }

    bool ReadU8(uint8_t& value)
    {
        if (Remaining() < 1)
            return false;
        value = data_[position_++];
        return true;
    }

    bool ReadU16(uint16_t& value)
    {
        if (Remaining() < 2)
            return false;
        value = static_cast<uint16_t>((data_[position_] << 8) | data_[position_ + 1]);
        position_ += 2;
        return true;
    }

    bool ReadU32(uint32_t& value)
    {
        if (Remaining() < 4)
            return false;
        value = (static_cast<uint32_t>(data_[position_]) << 24) |
                (static_cast<uint32_t>(data_[position_ + 1]) << 16) |
                (static_cast<uint32_t>(data_[position_ + 2]) << 8) |
                static_cast<uint32_t>(data_[position_ + 3]);
        position_ += 4;
        return true;
    }

    bool ReadBytes(uint8_t* out, uint32_t count)
    {
        if (Remaining() < count)
            return false;
        if (count)
            std::memcpy(out, data_ + position_, count);
        position_ += count;
        return true;
    }

    bool Skip(uint32_t count)
    {
        if (Remaining() < count)
            return false;
        position_ += count;
        return true;
    }

private:
    const uint8_t* data_;
    uint32_t length_;
    uint32_t position_ = 0;
};

} // namespace Transport
