#pragma once

// One tile of the conference grid: a member's camera or screen, the user's own preview, or
// an avatar with a sound-level meter for a member without video. Over the picture it draws
// the member's name and, while the member speaks, a green frame.
//
//   receive thread: ... -> Resizer (tile size) -> JB::JB
//   UI thread, every redraw: frame source (JB::GetFrame) -> picture -> graphic::draw_buffer
//                            (no fitting frame: the last picture stretched to the tile)
//                            -> at most once a second, when it moved: the count of new
//                               pictures drawn, beside the frames decoded for the tile, in
//                               the system log (debug)
//   avatar: audio session's JB::ReadFrame (peek) -> level meter -> its bars
//
// The pictures arrive already scaled to the size the control reported through its resize
// callback, so the buffers behind a tile hold a tile's worth of pixels; only while the tile
// is being resized is the last picture stretched here.
//
// Threads: every operation, the drawing and the frame source run on the UI thread (the X
// event thread). The audio-session pointer is guarded by audio_mutex_, taken before the
// audio jitter buffer's lock.

#include "devices/Device.h"
#include "devices/SoundIndicator.h"
#include "media/Resizer.h"
#include "proto/DeviceType.h"
#include "toolkit/control.h"
#include "transport/OwnedRTPPacket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace spdlog
{
class logger;
}

namespace RendererSession
{
class IRendererAudioSession;
}

namespace VideoRenderer
{

class IVideoRenderer
{
public:
    using FrameSource = std::function<void(Transport::OwnedRTPPacket&)>;

    virtual void SetName(std::string_view name) = 0;
    virtual void SetId(unsigned int device_id, long client_id) = 0;
    virtual void SetAudioSession(std::weak_ptr<RendererSession::IRendererAudioSession> session) = 0;
    virtual void SetDeviceType(Proto::DeviceType type) = 0;
    virtual Proto::DeviceType GetDeviceType() = 0;
    virtual void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback) = 0;
    virtual void SetResolution(unsigned int resolution) = 0;
    virtual void Start(FrameSource source) = 0;
    virtual void Stop() = 0;
    virtual void SetSpeak(bool on) = 0;

protected:
    ~IVideoRenderer() = default;
};

class VideoRenderer : public lyr::i_control,
                      public std::enable_shared_from_this<VideoRenderer>,
                      public IVideoRenderer
{
public:
    static constexpr unsigned long AvatarColor = 0x414141;
    static constexpr unsigned long TextColor = 0xFAFAFA;
    static constexpr unsigned long SpeakColor = 0x36B729;
    static constexpr unsigned long ShadowColor = 0x323232;
    static constexpr unsigned long BlackColor = 0x000000;

    VideoRenderer();
    // Stops without touching the window: a control being destroyed is in no window any
    // more, and has no shared pointer of its own left to hand one.
    ~VideoRenderer();
    VideoRenderer(const VideoRenderer&) = delete;
    VideoRenderer& operator=(const VideoRenderer&) = delete;

    // lyr::i_control
    void draw(lyr::graphic& surface, lyr::rect paint) override;
    void set_position(lyr::rect position) override;
    lyr::rect position() const override;
    void set_parent(std::shared_ptr<lyr::window> parent) override;
    std::weak_ptr<lyr::window> parent() const override { return parent_; }
    void clear_parent() override;
    void set_topmost(bool) override {}
    bool topmost() const override { return false; }
    void update_theme_control_name(std::string_view) override {}
    void update_theme(std::shared_ptr<lyr::i_theme>) override {}
    void show() override { showed_ = true; }
    void hide() override { showed_ = false; }
    bool showed() const override { return showed_; }
    void enable() override {}
    void disable() override {}
    bool enabled() const override { return true; }
    bool focused() const override { return false; }
    bool focusing() const override { return true; }
    lyr::error get_error() const override { return error_; }

    // IVideoRenderer
    void SetName(std::string_view name) override { name_ = name; }
    void SetId(unsigned int device_id, long client_id) override;
    void SetAudioSession(std::weak_ptr<RendererSession::IRendererAudioSession> session) override;
    void SetDeviceType(Proto::DeviceType type) override { device_type_ = type; }
    Proto::DeviceType GetDeviceType() override { return device_type_; }
    void SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback) override;
    void SetResolution(unsigned int resolution) override;
    // Nothing when started; else takes the source and a black picture of the tile's size
    // (a tile larger than the largest picture starts without one and draws black).
    void Start(FrameSource source) override;
    // Also takes the control out of its window, when that still exists.
    void Stop() override;
    void SetSpeak(bool on) override { speak_ = on; }

    // Called from set_position with the tile's width and height.
    void SetResizeCallback(std::function<void(int, int)> callback) { resize_ = std::move(callback); }
    // The frames decoded for this tile so far (read on the UI thread), for the log line that
    // counts what was drawn beside what arrived; none: 0 decoded.
    void SetDecodedCounter(std::function<uint64_t()> counter) { decoded_ = std::move(counter); }
    // New pictures drawn since the control was made.
    uint64_t PicturesDrawn() const { return drawn_; }

    // The size of the frames a tile of w x h is fed: its own size, or for a tile larger than
    // the largest picture (a full-screen tile on a 5K display) the largest picture of the
    // tile's shape, which the tile stretches when it draws.
    static std::pair<int, int> FrameSize(int w, int h);

    bool Started() const { return started_; }
    bool GetSpeak() const { return speak_; }
    const std::string& GetName() const { return name_; }
    std::weak_ptr<RendererSession::IRendererAudioSession> GetAudioSession() const;
    const std::shared_ptr<Client::SoundIndicator>& GetLevelMeter() const { return level_meter_; }
    // Bytes held for pictures: the last picture and the stretch buffer.
    size_t PictureBytes() const { return picture_.capacity_ + stretch_.capacity(); }

private:
    // Stop's work that needs no shared pointer of this control.
    void Halt();
    void PlaceLevelMeter();
    void DrawAvatar(lyr::graphic& surface, lyr::rect r, unsigned long colour);
    void DrawVideo(lyr::graphic& surface, lyr::rect r);
    void LogCounts();

    FrameSource source_;
    std::function<void(int, int)> resize_;
    std::function<uint64_t()> decoded_;
    uint64_t drawn_ = 0;
    // What the last count line said, and when.
    uint64_t logged_drawn_ = 0, logged_decoded_ = 0;
    std::chrono::steady_clock::time_point logged_at_{};
    std::weak_ptr<lyr::window> parent_;
    lyr::rect position_{};
    bool showed_ = true;
    bool started_ = false;
    std::string name_;
    // The caption as drawn: name_ shortened to fit fitted_room_ pixels (drawing thread).
    static constexpr int kCaptionMargin = 10;
    std::string fitted_, fitted_for_;
    int fitted_room_ = -1;
    unsigned int device_id_ = 0;
    long client_id_ = 0;

    mutable std::mutex audio_mutex_;
    std::weak_ptr<RendererSession::IRendererAudioSession> audio_; // guarded by audio_mutex_
    Transport::OwnedRTPPacket level_frame_;                        // guarded by audio_mutex_

    std::shared_ptr<Client::SoundIndicator> level_meter_;
    // Scales the last picture while the tile is being resized.
    Video::Resizer resizer_;
    Proto::DeviceType device_type_ = Proto::DeviceType::Camera;
    Client::DeviceNotifyCallback notify_;
    bool speak_ = false;
    int last_width_ = 0, last_height_ = 0;
    // The last picture that fitted the tile (last_width_ x last_height_ x 4 bytes), taken
    // over from the frame source without a copy; the next pull reuses `pulled_`.
    Transport::OwnedRTPPacket picture_;
    Transport::OwnedRTPPacket pulled_;
    // The last picture stretched to the tile's present size.
    std::vector<uint8_t> stretch_;
    lyr::error error_;
    std::shared_ptr<spdlog::logger> system_, error_log_;
};

} // namespace VideoRenderer
