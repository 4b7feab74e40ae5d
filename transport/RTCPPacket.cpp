/*
 * Converts between the packet's fields and wire bytes, in network byte order for the header, SSRC
 * and code as the reader and writer handle them. Serialize picks one of two fixed sizes, while
 * Parse checks the declared size first and then takes the record from the bytes received.
 */
#include "transport/RTCPPacket.h"

#include "transport/ByteReader.h"
#include "transport/ByteWriter.h"

namespace Transport
{

bool RTCPPacket::Serialize(uint8_t* buffer, uint32_t capacity, uint32_t* length) const
{
    if (length)
        *length = 0;
    if (buffer == nullptr || length == nullptr)
        return false;
    const bool with_record = packet_type_ == ApplicationDefined && record_count_ >= 1;
    const uint32_t size = with_record ? MessageSize : 4;
    if (size > capacity)
        return false;

    ByteWriter writer(buffer, capacity);
    // The masks keep oversized values out of neighbouring bits: padding 1 and count 5 give 0xA5.
    const uint8_t first = static_cast<uint8_t>(0x80 | ((padding_ & 1) << 5) | (count_ & 0x1F));
    bool ok = writer.WriteU8(first) && writer.WriteU8(packet_type_) &&
              writer.WriteU16(with_record ? MessageLengthField : 0);
    if (ok && with_record)
        ok = writer.WriteU32(record_.ssrc_) && writer.WriteU32(record_.code_) &&
             writer.WriteBytes(record_.data_, DataSize);
    if (!ok)
        return false;
    *length = writer.Size();
    return true;
}

bool RTCPPacket::Parse(const uint8_t* data, uint32_t length)
{
    *this = RTCPPacket{};

    ByteReader reader(data, length);
    uint8_t first = 0;
    uint8_t type = 0;
    uint16_t words = 0;
    if (!reader.ReadU8(first) || !reader.ReadU8(type) || !reader.ReadU16(words))
        return false;
    version_ = first >> 6;
    padding_ = (first >> 5) & 1;
    count_ = first & 0x1F;
    packet_type_ = type;

    // A length field of 3 gives 4 * (3 + 1) = 16, which a 20-byte datagram covers. Widening to 32
    // bits first lets 65535 give 262144 without wrapping.
    const uint32_t size = 4u * (static_cast<uint32_t>(words) + 1u);
    if (size > length)
        return false;
    // Length fields 0 and 1 declare 4 or 8 bytes, too few for both SSRC and code.
    if (size < 12)
        return true;
    if (type != ApplicationDefined)
        return false;

    // Filled locally, so a failed read leaves record_ zeroed and record_count_ at 0.
    Record record;
    if (!reader.ReadU32(record.ssrc_) || !reader.ReadU32(record.code_))
        return false;
    // Messages on the wire declare 16 bytes and carry 20, so the data is read from what
    // arrived, not from what was declared.
    const uint32_t data_bytes = reader.Remaining() < DataSize ? reader.Remaining() : DataSize;
    if (!reader.ReadBytes(record.data_, data_bytes))
        return false;
    record_ = record;
    record_count_ = 1;
    return true;
}

} // namespace Transport
