/*
 * Converts packets between the in-memory record and the RTP wire layout, fixed header first, then
 * CSRCs, extension and payload. Serialize makes all its checks before writing, then chains the
 * writes so that the first failure stops the rest. Parse walks the same layout in the same order
 * and fills a local header that becomes the packet's own only once everything has been read.
 * Neither direction copies the payload into the packet: it stays a borrowed pointer and length.
 */
#include "transport/RTPPacket.h"

#include "transport/ByteReader.h"
#include "transport/ByteWriter.h"

namespace Transport
{

RTPPacket::RTPPacket(const RTPHeader& header, const uint8_t* data, uint32_t length)
    : header_(header), payload_(data), payload_length_(length)
{
}

RTPPacket::RTPPacket(const uint8_t* data, uint32_t length) : payload_(data), payload_length_(length) {}

uint32_t RTPPacket::HeaderSize() const
{
    // Two CSRCs and a two-word extension give 12 + 8 + 4 + 8 = 32 bytes. The extra 4 are the
    // extension's own header, which is counted even when its length is 0.
    uint32_t size = FixedHeaderSize + 4u * header_.csrc_count_;
    if (header_.extension_)
        size += 4u + 4u * header_.extension_length_;
    return size;
}

bool RTPPacket::Serialize(uint8_t* buffer, uint32_t capacity, uint32_t* length) const
{
    // Cleared before any check, so a caller that ignores the result sees 0 bytes after every
    // failure.
    if (length)
        *length = 0;
    if (buffer == nullptr || length == nullptr)
        return false;
    // The 4-bit count can reach 15 in a parsed header while csrc_ holds 10, so the write loop
    // would read past the array without this check.
    if (header_.csrc_count_ > MaxCSRCs)
        return false;
    if (header_.extension_ && header_.extension_length_ > MaxExtensionWords)
        return false;
    if (payload_ == nullptr && payload_length_ != 0)
        return false;
    // Checked as a whole first so that a packet that does not fit leaves the buffer alone.
    const uint64_t total = static_cast<uint64_t>(HeaderSize()) + payload_length_;
    // The sum is made in 64 bits: a payload length near the 32-bit limit would otherwise wrap to a
    // small total and pass.
    if (total > capacity)
        return false;

    ByteWriter writer(buffer, capacity);
    // An extension and two CSRCs without padding give 0x80 | 0x10 | 0x02 = 0x92.
    const uint8_t first = static_cast<uint8_t>(0x80 | (header_.padding_ << 5) | (header_.extension_ << 4) |
                                               header_.csrc_count_);
    // Marker set with payload type 96 gives 0x80 | 0x60 = 0xE0.
    const uint8_t second = static_cast<uint8_t>((header_.marker_ << 7) | header_.payload_type_);
    bool ok = writer.WriteU8(first) && writer.WriteU8(second) && writer.WriteU16(header_.sequence_number_) &&
              writer.WriteU32(header_.timestamp_) && writer.WriteU32(header_.ssrc_);
    for (uint32_t i = 0; ok && i < header_.csrc_count_; ++i)
        ok = writer.WriteU32(header_.csrc_[i]);
    if (ok && header_.extension_)
    {
        ok = writer.WriteU16(0) && writer.WriteU16(header_.extension_length_);
        if (ok && header_.extension_length_ >= 1)
            ok = writer.WriteU32(header_.extension_word1_);
        if (ok && header_.extension_length_ >= 2)
            ok = writer.WriteU32(header_.extension_word2_);
    }
    ok = ok && writer.WriteBytes(payload_, payload_length_);
    if (!ok)
        return false;
    *length = writer.Size();
    return true;
}

bool RTPPacket::Parse(const uint8_t* data, uint32_t length)
{
    header_ = RTPHeader{};
    payload_ = nullptr;
    payload_length_ = 0;

    ByteReader reader(data, length);
    uint8_t first = 0;
    uint8_t second = 0;
    RTPHeader header;
    if (!reader.ReadU8(first) || !reader.ReadU8(second) || !reader.ReadU16(header.sequence_number_) ||
        !reader.ReadU32(header.timestamp_) || !reader.ReadU32(header.ssrc_))
        return false;
    if ((first >> 6) != 2)
        return false;
    header.padding_ = (first >> 5) & 1;
    header.extension_ = (first >> 4) & 1;
    header.csrc_count_ = first & 0x0F;
    header.marker_ = second >> 7;
    header.payload_type_ = second & 0x7F;
    // A peer may send up to 15 CSRCs and an extension of any length: the record keeps the
    // first CSRCs and the first two extension words, and the rest are stepped over so the
    // payload still starts where the header ends. Counts stay as received.
    for (uint32_t i = 0; i < header.csrc_count_; ++i)
    {
        uint32_t csrc = 0;
        if (!reader.ReadU32(csrc))
            return false;
        if (i < MaxCSRCs)
            header.csrc_[i] = csrc;
    }
    if (header.extension_)
    {
        uint16_t profile = 0;
        if (!reader.ReadU16(profile) || !reader.ReadU16(header.extension_length_))
            return false;
        if (header.extension_length_ >= 1 && !reader.ReadU32(header.extension_word1_))
            return false;
        if (header.extension_length_ >= 2 && !reader.ReadU32(header.extension_word2_))
            return false;
        // A received length of 5 words leaves 3 beyond the two kept, so 12 bytes are skipped.
        if (header.extension_length_ > MaxExtensionWords &&
            !reader.Skip(4u * (header.extension_length_ - MaxExtensionWords)))
            return false;
    }

    header_ = header;
    payload_ = reader.Current();
    payload_length_ = reader.Remaining();
    return true;
}

} // namespace Transport
