#pragma once

// VP8 encoding with libvpx, tuned for live conferencing: one pass, no look-ahead, constant
// bitrate, error-resilient partitions, up to 4 threads (see CodecThreads.h), real-time
// deadline. Input: one I420
// picture of exactly the configured size (any other length is dropped and counted);
// output: one VP8 frame (tag 96) with the input's header.

#include "media/DropCounter.h"
#include "media/VideoEncoder.h"

#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <memory>

namespace spdlog
{
class logger;
}

namespace Video
{

// Created and driven only by Video::Encoder, under its lock: the capture thread (Send), the
// recorder (Encode), the UI and RTCP paths (setters, ForceKeyFrame). No lock of its own.
class VP8EncoderImpl : public IEncoder, public Transport::ISocket
{
public:
    VP8EncoderImpl();
    ~VP8EncoderImpl() override;
    VP8EncoderImpl(const VP8EncoderImpl&) = delete;
    VP8EncoderImpl& operator=(const VP8EncoderImpl&) = delete;

    void SetReceiver(Transport::ISocket* receiver) override { receiver_ = receiver; }
    // While started the encoder restarts at the new size and begins with a key frame.
    void SetResolution(unsigned resolution) override;
    void SetBitrate(int kbps) override;
    void SetScreenContent(bool on) override;
    void SetPeriodicalKeyFrame(bool on) override;
    int GetBitrate() override { return bitrate_; }
    void Start(CodecType type) override;
    void Stop() override;
    bool IsStarted() override { return started_; }
    void ForceKeyFrame(unsigned sequence) override;
    void Encode(const Transport::IPacket& in, Transport::IPacket& out) override;

    // Encodes and passes a non-empty result on; the payload stays in libvpx's memory until
    // the next encode.
    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

    uint64_t GetDropped() const { return drops_.Total(); }

private:
    void ApplyKeyFrameMode();
    void Drop(const char* why, uint64_t got, uint64_t need);

    std::shared_ptr<spdlog::logger> system_;
    std::shared_ptr<spdlog::logger> error_;
    Transport::ISocket* receiver_ = nullptr;
    bool started_ = false;
    bool keyFramePending_ = false;
    unsigned resolution_;
    int bitrate_ = 1024;
    bool screenContent_ = false;
    bool periodicalKeyFrame_ = false;

    vpx_codec_ctx_t codec_{};
    vpx_codec_enc_cfg_t config_{};
    bool codecInitialised_ = false;

    // Non-key frames since the last key frame. libvpx keeps the key-frame interval it was
    // started with, so periodic key frames switched on later are forced from here.
    unsigned framesSinceKey_ = 0;
    // Presentation times must grow; the 16-bit frame numbers they come from wrap.
    int64_t pts_ = -1;
    uint16_t lastSequence_ = 0;
    Media::DropCounter drops_;
};

} // namespace Video
