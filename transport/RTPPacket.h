#pragma once

#include "transport/IPacket.h"

#include <cstdint>

namespace Transport
{

// What an RTP payload holds. On the wire only VP8 and Opus travel; inside the process
// the payload type of a frame's header also tags raw frames between media stages.
enum RTPPayloadType : uint8_t
{
    PCM = 8,     // 16-bit signed PCM, 48000 Hz, two interleaved channels
    VP8 = 96,    // one encoded VP8 frame (the payload type of a fresh header)
    Opus = 111,  // one encoded Opus packet
    RGB32 = 123, // one RGB32 picture
    RGB24 = 124, // one RGB24 picture
    I420 = 125,  // one I420 picture
};

// An RTP packet: the wire packet of the media path and, inside the process, the frame
// record passed from stage to stage, its header carrying the frame's metadata. The
// payload is borrowed: the packet never copies or frees it, and it must outlive the
// packet. A packet filled by Parse points into the parsed bytes.
// Threads: used by one thread at a time; carries no lock.
class RTPPacket : public IPacket
{
public:
    // Most CSRCs and extension words a header record holds (and Serialize writes).
    static constexpr uint32_t MaxCSRCs = 10;
    static constexpr uint32_t MaxExtensionWords = 2;
    // Size of the fixed part of the wire header.
    static constexpr uint32_t FixedHeaderSize = 12;

    // The in-memory header, a plain record copied whole between stages. Values are in
    // host byte order; the wire's byte order is applied only by Serialize and Parse.
    struct RTPHeader
    {
        uint8_t version_ : 2 = 2;
        uint8_t padding_ : 1 = 0;
        uint8_t extension_ : 1 = 0;   // an extension header follows the CSRCs
        uint8_t csrc_count_ : 4 = 0;  // at most MaxCSRCs to be written; a parsed header keeps up to 15
        uint8_t marker_ : 1 = 0;
        uint8_t payload_type_ : 7 = VP8;
        uint16_t sequence_number_ = 0;
        uint32_t timestamp_ = 0;
        uint32_t ssrc_ = 0;
        uint32_t csrc_[MaxCSRCs] = {};
        uint16_t extension_length_ = 0; // in 32-bit words, at most MaxExtensionWords to be written;
                                        // a parsed header keeps the received length
        uint32_t extension_word1_ = 0;  // media stages keep frame metadata in the two words
        uint32_t extension_word2_ = 0;

        bool operator==(const RTPHeader&) const = default;
    };

    // Default header (version 2, payload type 96, everything else 0), no payload.
    RTPPacket() = default;
    // Copy of the header, borrowed payload.
    RTPPacket(const RTPHeader& header, const uint8_t* data, uint32_t length);
    // Default header, borrowed payload.
    RTPPacket(const uint8_t* data, uint32_t length);

    // Wire form: 12-byte fixed header, the CSRCs, with the extension flag a 4-byte
    // extension header (profile written as 0) and the extension words, then the payload.
    // The version on the wire is always 2; the padding flag is copied but no padding added.
    // Fails when the header holds more than MaxCSRCs CSRCs or MaxExtensionWords extension
    // words, when a payload length comes without payload bytes, or when it does not fit.
    bool Serialize(uint8_t* buffer, uint32_t capacity, uint32_t* length) const override;

    // Reads a version-2 RTP packet, marker bit included. Refuses a packet shorter than
    // its header. CSRCs and extension words beyond what the record holds are skipped
    // (their counts kept), so any extension length a peer adds is accepted. On success the
    // payload (everything after the header, padding bytes included) points into `data`.
    // On failure the header is the default one and there is no payload.
    bool Parse(const uint8_t* data, uint32_t length) override;

    PacketType GetType() const override { return RTP; }

    // Wire size of the header as Serialize writes it (valid when the header is writable).
    uint32_t HeaderSize() const;

    RTPHeader header_;
    const uint8_t* payload_ = nullptr; // borrowed
    uint32_t payload_length_ = 0;
};

} // namespace Transport
