#pragma once

// A level meter: a strip of vertical bars, one pixel column per 20 ms stereo frame, the
// left channel's loudness above the centre line and the right's below, the newest bar at
// the right end in yellow. A toolkit control that is also a packet sink.
//
//   Microphone / audio jitter buffer (peeked by a tile) -> SoundIndicator::Send -> history
//   window repaint (UI thread) -> draw
//
// Threads: Send on the thread that delivers the frames (a capture or receive thread, or
// the UI thread when a tile feeds it); every other operation on the UI thread. The history,
// its length, the scale and what a repaint request needs are guarded by mutex_.

#include "transport/ISocket.h"
#include "toolkit/control.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace Client
{

class SoundIndicator : public lyr::i_control,
                       public std::enable_shared_from_this<SoundIndicator>,
                       public Transport::ISocket
{
public:
    static constexpr unsigned long BarColor = 0x36B729;
    static constexpr unsigned long NewestBarColor = 0xFFE208;
    // A sample counts towards a frame's level only above this value.
    static constexpr int SampleThreshold = 500;
    // Pixels per unit of level: the control's height over this.
    static constexpr double LevelRange = 40000000.0;
    static constexpr uint16_t InitialHistoryLength = 256;

    using Level = std::pair<int32_t, int32_t>; // left sum, right sum

    SoundIndicator();
    ~SoundIndicator() override;
    SoundIndicator(const SoundIndicator&) = delete;
    SoundIndicator& operator=(const SoundIndicator&) = delete;

    void draw(lyr::graphic& surface, lyr::rect paint) override;
    void set_position(lyr::rect position) override;
    lyr::rect position() const override;
    void set_parent(std::shared_ptr<lyr::window> parent) override;
    std::weak_ptr<lyr::window> parent() const override;
    void clear_parent() override;
    void set_topmost(bool) override {}
    bool topmost() const override { return false; }
    void update_theme_control_name(std::string_view) override {}
    void update_theme(std::shared_ptr<lyr::i_theme>) override {}
    void show() override {}
    void hide() override {}
    bool showed() const override { return true; }
    void enable() override {}
    void disable() override {}
    bool enabled() const override { return true; }
    bool focused() const override { return false; }
    bool focusing() const override { return false; }
    lyr::error get_error() const override { return {}; }

    // Adds one level pair for a frame of 16-bit stereo PCM and asks the window to repaint.
    void Send(const Transport::IPacket& frame, const Transport::Address* address) override;

    // The level pair of one frame of 16-bit stereo PCM.
    static Level Measure(const uint8_t* pcm, uint32_t length);
    // The history, oldest first.
    std::deque<Level> History() const;

private:
    mutable std::mutex mutex_;
    // guarded by mutex_
    std::weak_ptr<lyr::window> parent_;
    lyr::rect position_{};
    // Where a repaint request from Send points: the position in surface coordinates, taken
    // on the UI thread, so the media thread never reads the window's own geometry.
    lyr::rect repaint_area_{};
    uint16_t history_length_ = InitialHistoryLength;
    double scale_ = 1.0;
    std::deque<Level> history_;
};

} // namespace Client
