#pragma once

#include "transport/PacketType.h"

#include <cstdint>

namespace Transport
{

// A wire packet of the media path: RTPPacket or RTCPPacket.
// Threads: a packet carries no lock and is used by one thread at a time.
class IPacket
{
public:
    // Writes the wire form at the start of `buffer`, which holds `capacity` bytes, and
    // stores the number of bytes written in *length. Returns false, with *length set to 0,
    // when the packet cannot be written: it would not fit into `capacity` bytes or the
    // record holds values the wire form cannot carry. Nothing is ever written past
    // `capacity`; bytes past *length are left untouched, so the buffer need not be cleared.
    virtual bool Serialize(uint8_t* buffer, uint32_t capacity, uint32_t* length) const = 0;

    // Reads a wire form from `length` bytes at `data`; false when they do not hold a valid
    // packet of this kind. Never reads outside the given bytes. A packet that parsed may
    // point into `data` (RTPPacket's payload), so it is valid only while `data` is.
    virtual bool Parse(const uint8_t* data, uint32_t length) = 0;

    // RTP (1) or RTCP (2).
    virtual PacketType GetType() const = 0;

    virtual ~IPacket() = default;
};

} // namespace Transport
