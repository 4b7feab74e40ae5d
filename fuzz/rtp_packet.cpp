// Feeds arbitrary datagrams through what the media socket's receive thread does with
// them (type, parse) and writes every accepted packet out again, checking that the
// wire form survives the round trip and that Serialize respects every buffer size.
#include "transport/PacketType.h"
#include "transport/RTCPPacket.h"
#include "transport/RTPPacket.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Serialises into buffers of every size up to the needed one plus one; each buffer is
// its own allocation of exactly that size, so a write past it is caught.
template <typename Packet>
std::vector<uint8_t> SerializeEverySize(const Packet& packet, uint32_t needed)
{
    for (uint32_t capacity = needed > 64 ? needed - 64 : 0; capacity <= needed + 1; ++capacity)
    {
        std::vector<uint8_t> buffer(capacity ? capacity : 1);
        uint32_t length = 12345;
        const bool ok = packet.Serialize(buffer.data(), capacity, &length);
        Check(ok == (capacity >= needed));
        Check(ok ? length == needed : length == 0);
    }
    std::vector<uint8_t> out(needed);
    uint32_t length = 0;
    Check(packet.Serialize(out.data(), needed, &length));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    // An exact-size copy: any read past the datagram is caught.
    std::vector<uint8_t> datagram(data, data + size);
    const uint8_t* bytes = datagram.empty() ? nullptr : datagram.data();
    const uint32_t length = static_cast<uint32_t>(size);

    const Transport::PacketType type = Transport::GetPacketType(bytes, length);
    Check(type == Transport::RTP || type == Transport::RTCP);

    // Both parsers see every input, whatever the typing says.
    Transport::RTPPacket rtp;
    if (rtp.Parse(bytes, length))
    {
        Check(rtp.payload_ >= bytes && rtp.payload_ + rtp.payload_length_ == bytes + length);
        const uint32_t needed = rtp.HeaderSize() + rtp.payload_length_;
        Check(needed == length);
        // A header with more CSRCs or extension words than the record holds was read
        // (the extras skipped) but cannot be written back.
        const bool writable =
            rtp.header_.csrc_count_ <= Transport::RTPPacket::MaxCSRCs &&
            (!rtp.header_.extension_ || rtp.header_.extension_length_ <= Transport::RTPPacket::MaxExtensionWords);
        if (!writable)
        {
            std::vector<uint8_t> refused(needed);
            uint32_t written = 1;
            Check(!rtp.Serialize(refused.data(), needed, &written) && written == 0);
        }
        else
        {
            const std::vector<uint8_t> out = SerializeEverySize(rtp, needed);
            // Identical except the extension profile, which is always written as zero.
            for (uint32_t i = 0; i < length; ++i)
            {
                const bool profile = rtp.header_.extension_ && i >= 12 + 4u * rtp.header_.csrc_count_ &&
                                     i < 14 + 4u * rtp.header_.csrc_count_;
                Check(profile ? out[i] == 0 : out[i] == datagram[i]);
            }
            Transport::RTPPacket again;
            Check(again.Parse(out.data(), static_cast<uint32_t>(out.size())));
            Check(again.header_ == rtp.header_ && again.payload_length_ == rtp.payload_length_);
        }
    }
    else
    {
        Check(rtp.payload_length_ == 0);
    }

    Transport::RTCPPacket rtcp;
    if (rtcp.Parse(bytes, length))
    {
        const uint32_t needed =
            (rtcp.packet_type_ == Transport::RTCPPacket::ApplicationDefined && rtcp.record_count_ == 1)
                ? Transport::RTCPPacket::MessageSize
                : 4;
        const std::vector<uint8_t> out = SerializeEverySize(rtcp, needed);
        Transport::RTCPPacket again;
        Check(again.Parse(out.data(), static_cast<uint32_t>(out.size())));
        Check(again.packet_type_ == rtcp.packet_type_ && again.record_count_ == rtcp.record_count_ &&
              again.record_ == rtcp.record_ && again.count_ == rtcp.count_ && again.padding_ == rtcp.padding_);
    }
    return 0;
}
