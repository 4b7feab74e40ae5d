#pragma once

// Converts pictures between RGB32 and I420: captured I420 to RGB32 for the local preview,
// and the recorder's composed RGB32 to I420 for the encoder.
//
//   capture -> ColorSpaceTransformer (I420 -> RGB32, tag 123) -> own renderer
//   recorder picture -> ColorSpaceTransformer (RGB32 -> I420, tag 125) -> Video::Encoder
//
// Conversions are ITU-R BT.601 studio range over 4:2:0 chroma. A picture's size is not
// carried by the frame; the stage knows it from SetParams and drops any frame whose
// payload is not exactly one picture of that size (a longer one is a picture of another
// size, which read as this one comes out sheared).

#include "media/ColorSpace.h"
#include "media/DropCounter.h"
#include "media/Resolution.h"
#include "transport/ISocket.h"

#include <cstdint>
#include <memory>

namespace spdlog
{
class logger;
}

namespace Transport
{
class RTPPacket;
}

namespace Video
{

// One thread at a time: the capture thread of its session or the recorder's writer
// thread. SetParams replaces the output buffer, so its owner calls it only while no frame
// passes through.
class ColorSpaceTransformer : public Transport::ISocket
{
public:
    ColorSpaceTransformer();
    ~ColorSpaceTransformer() override;
    ColorSpaceTransformer(const ColorSpaceTransformer&) = delete;
    ColorSpaceTransformer& operator=(const ColorSpaceTransformer&) = delete;

    // Stores the size and direction and allocates the output buffer (w x h x 4 bytes,
    // enough for either direction). False when the buffer cannot be had; frames are then
    // dropped until the next successful call.
    bool SetParams(unsigned resolution, ColorSpace source, ColorSpace target);
    void SetReceiver(Transport::ISocket* receiver) { receiver_ = receiver; }
    Transport::ISocket* GetReceiver() const { return receiver_; }

    // Converts one frame and passes it on (header copied, payload type re-tagged, payload
    // in this stage's buffer). Nothing without a receiver.
    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;
    // The same conversion into the caller's packet; false when the frame was dropped.
    bool Transform(const Transport::RTPPacket& in, Transport::RTPPacket& out);

    // Bare pictures of the configured size, whatever the configured direction; the result
    // is the output buffer (null when the source is not one picture or no buffer exists)
    // and *length its byte count.
    const uint8_t* ConvertRGB32_I420(const uint8_t* source, uint32_t source_length, int* length);
    const uint8_t* ConvertI420_RGB32(const uint8_t* source, uint32_t source_length, int* length);

    uint64_t GetDropped() const { return drops_.Total(); }

private:
    void Drop(const char* why, uint64_t got, uint64_t need);

    std::shared_ptr<spdlog::logger> error_;
    unsigned resolution_ = rHD1080p;
    ColorSpace source_ = ColorSpace::RGB32;
    ColorSpace target_ = ColorSpace::I420;
    std::unique_ptr<uint8_t[]> output_;
    uint64_t outputSize_ = 0;
    Transport::ISocket* receiver_ = nullptr;
    Media::DropCounter drops_;
};

} // namespace Video
