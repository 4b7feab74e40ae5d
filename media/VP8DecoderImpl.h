#pragma once

// VP8 decoding with libvpx into one output format (RGB32 for the renderer; RGB24 or I420).
// Watches the frame numbers: after a gap, or a frame libvpx refuses, it decodes nothing
// until a key frame arrives and meanwhile asks the sender for one, at most once per 200 ms
// of the stream's time stamps.

#include "media/DropCounter.h"
#include "media/VideoDecoder.h"

#include <vpx/vpx_decoder.h>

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

// Shortest time (in the sender's time-stamp units, milliseconds) between two key-frame
// requests of one wait.
inline constexpr uint32_t KEY_FRAME_REQUEST_INTERVAL = 200;

// Created and driven only by Video::Decoder, under its lock, on the session's receive
// thread (Send) and the UI thread (setters). No lock of its own.
class VP8DecoderImpl : public IDecoder, public Transport::ISocket
{
public:
    VP8DecoderImpl();
    ~VP8DecoderImpl() override;
    VP8DecoderImpl(const VP8DecoderImpl&) = delete;
    VP8DecoderImpl& operator=(const VP8DecoderImpl&) = delete;

    void SetReceiver(Transport::ISocket* receiver) override { receiver_ = receiver; }
    void SetCallback(IPacketLossCallback* callback) override { callback_ = callback; }
    // While started the decoder restarts for the new size and waits for a key frame.
    void SetResolution(unsigned resolution) override;
    void Start(CodecType type, ColorSpace output) override;
    void Stop() override;
    bool IsStarted() override { return started_; }
    void Decode(const Transport::IPacket& in, Transport::IPacket& out) override;
    // The rate-limited key-frame request: at most one per KEY_FRAME_REQUEST_INTERVAL of
    // `time` (wrap-aware; a time stamp that goes backwards means the sender restarted).
    void ForceKeyFrame(unsigned sequence, unsigned time);

    // Decodes a frame and passes a non-empty picture on; the picture lives in this
    // decoder's buffer until the next frame. Dropped while stopped.
    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

    bool IsWaitingForKeyFrame() const { return waitingKeyFrame_; }
    // Frames libvpx refused.
    uint64_t GetDecodeErrors() const { return decodeErrors_.Total(); }

private:
    void Convert(const vpx_image_t& image, const Transport::RTPPacket& in, Transport::RTPPacket& out);

    std::shared_ptr<spdlog::logger> error_;
    Transport::ISocket* receiver_ = nullptr;
    IPacketLossCallback* callback_ = nullptr;
    bool started_ = false;
    bool waitingKeyFrame_ = true;
    bool requested_ = false; // a request has gone out since Start; lastRequestTime_ is valid
    uint32_t lastRequestTime_ = 0;
    uint16_t lastFrameNumber_ = 0;
    unsigned resolution_;
    ColorSpace output_ = ColorSpace::RGB32;
    unsigned bytesPerPixel_ = 2;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t bufferSize_ = 0;
    vpx_codec_ctx_t codec_{};
    Media::DropCounter decodeErrors_;
};

} // namespace Video
