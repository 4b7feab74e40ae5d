#pragma once

#include "transport/IPacket.h"

#include <cstdint>

namespace Transport
{

// An RTCP packet as this client uses it: a header and at most one application-defined
// record (packet type 204) carrying one control message: a 32-bit code (in the field RTCP
// calls the name), the sender's SSRC and 8 opaque data bytes. Senders write their values
// into the data bytes already in network byte order. Other packet types are typed and
// accepted when short (so a receiver report can be recognised and ignored) but carry no record.
// Threads: used by one thread at a time; carries no lock.
class RTCPPacket : public IPacket
{
public:
    static constexpr uint8_t ApplicationDefined = 204;
    static constexpr uint32_t DataSize = 8;
    // Size of a message of this client on the wire: header, SSRC, code, data.
    static constexpr uint32_t MessageSize = 20;
    // The length field every client and the media server put into a message: the words
    // after the header minus one, one less than RTCP's own rule would give. Kept so that
    // peers read our messages exactly as they read each other's.
    static constexpr uint16_t MessageLengthField = 3;

    // Actions of the remote-control message.
    enum RemoteControlAction : uint16_t
    {
        MouseMove = 0,
        MouseLeftUp = 1,
        MouseLeftDown = 2,
        MouseCenterUp = 3,
        MouseCenterDown = 4,
        MouseRightUp = 5,
        MouseRightDown = 6,
        MouseLeftDblClick = 7,
        MouseRightDblClick = 8,
        MouseWheel = 9,
        KeyUp = 10,
        KeyDown = 11,
    };

    struct Record
    {
        uint32_t code_ = 0;
        uint32_t ssrc_ = 0;
        uint8_t data_[DataSize] = {};

        bool operator==(const Record&) const = default;
    };

    // Version 2, packet type 200, no record.
    RTCPPacket() = default;

    // Packet type 204 with record count 1: 20 bytes, length field 3 (0x80, 0xCC, 0x00,
    // 0x03, SSRC, code, data). Any other packet, or a record count of 0, is the 4-byte
    // header alone with length field 0. Byte 0 is 0x80 | padding << 5 | count. Fails only
    // when it does not fit.
    bool Serialize(uint8_t* buffer, uint32_t capacity, uint32_t* length) const override;

    // Needs at least the 4-byte header and the whole size its length field declares;
    // a declared size below 12 parses without a record; a longer packet must be of type
    // 204 and yields its record: SSRC, code and up to 8 data bytes, as many as the datagram
    // holds after the code (messages declare 16 bytes but carry 20), missing ones zero.
    // Every field is reset first, so a failed parse leaves nothing from an earlier packet.
    bool Parse(const uint8_t* data, uint32_t length) override;

    PacketType GetType() const override { return RTCP; }

    uint8_t version_ = 2;     // not written: the wire always gets 2
    uint8_t padding_ = 0;     // 1 bit
    uint8_t count_ = 0;       // 5 bits: the sub-type of an application packet
    uint8_t packet_type_ = 200;
    uint16_t record_count_ = 0; // records to write: 0 or 1
    Record record_;
};

} // namespace Transport
