/*
 * Builds the RTCP application packets that carry control messages and reads the numbers back out
 * of received ones. The Make functions start from the same one-record packet and then fill its
 * data bytes through Put16 and Put32, so the byte order is fixed in one place. On receipt,
 * IsControlMessage has to pass before ControlValue or ControlAction means anything, since neither
 * checks the packet.
 */
#include "devices/ControlMessage.h"

namespace CaptureSession
{

namespace
{

void Put16(uint8_t* at, uint16_t v)
{
    at[0] = static_cast<uint8_t>(v >> 8);
    at[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* at, uint32_t v)
{
    Put16(at, static_cast<uint16_t>(v >> 16));
    Put16(at + 2, static_cast<uint16_t>(v));
}

} // namespace

Transport::RTCPPacket MakeControlMessage(ControlMessageCode code, uint32_t ssrc)
{
    Transport::RTCPPacket packet;
    packet.packet_type_ = Transport::RTCPPacket::ApplicationDefined;
    packet.record_count_ = 1;
    packet.record_.code_ = code;
    packet.record_.ssrc_ = ssrc;
    return packet;
}

Transport::RTCPPacket MakeControlMessage(ControlMessageCode code, uint32_t ssrc, uint32_t value)
{
    auto packet = MakeControlMessage(code, ssrc);
    Put32(packet.record_.data_, value);
    return packet;
}

Transport::RTCPPacket MakeMouseAction(uint32_t ssrc, Transport::RTCPPacket::RemoteControlAction action, int x, int y)
{
    auto packet = MakeControlMessage(RemoteControl, ssrc);
    Put16(packet.record_.data_, action);
    // The cast keeps the low 16 bits, so x = -5 travels as 65531 (bytes FF FB) and the reader must
    // convert back to a signed 16-bit value.
    Put16(packet.record_.data_ + 2, static_cast<uint16_t>(x));
    Put16(packet.record_.data_ + 4, static_cast<uint16_t>(y));
    return packet;
}

Transport::RTCPPacket MakeKeyAction(uint32_t ssrc, Transport::RTCPPacket::RemoteControlAction action,
                                    unsigned char modifier, const char* key, unsigned char key_size)
{
    auto packet = MakeControlMessage(RemoteControl, ssrc);
    uint8_t* d = packet.record_.data_;
    Put16(d, action);
    Put16(d + 2, modifier);
    // A null key or a size of 0 writes nothing; with key_size 1 and key[0] = 38, only data byte 7
    // becomes 38.
    for (unsigned i = 0; i < 4 && key && i < key_size; ++i)
        d[7 - i] = static_cast<uint8_t>(key[i]);
    return packet;
}

bool IsControlMessage(const Transport::RTCPPacket& packet)
{
    return packet.packet_type_ == Transport::RTCPPacket::ApplicationDefined && packet.record_count_ >= 1;
}

uint32_t ControlValue(const Transport::RTCPPacket& packet)
{
    const uint8_t* d = packet.record_.data_;
    // Each byte is widened before its shift, so a top byte of 128 or more cannot overflow a signed
    // int; bytes 0, 0, 1, 44 give 300.
    return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
}

uint16_t ControlAction(const Transport::RTCPPacket& packet)
{
    const uint8_t* d = packet.record_.data_;
    return static_cast<uint16_t>(d[0] << 8 | d[1]);
}

} // namespace CaptureSession
