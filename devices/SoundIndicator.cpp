/*
 * Turns stereo PCM packets into a history of loudness pairs and paints it as bars. Send measures a
 * frame before taking the lock, then appends the result and requests a repaint; draw later reads
 * the same history under that lock. set_position ties the number of kept levels to the width and
 * the scale to the height, so draw can use an index directly as a pixel column.
 */
#include "devices/SoundIndicator.h"

#include "toolkit/graphic.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"
#include "transport/RTPPacket.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Client
{

SoundIndicator::SoundIndicator() = default;
SoundIndicator::~SoundIndicator() = default;

// Only samples above the positive threshold are summed, so negative half-waves add nothing: left
// samples 600, 400 and -900 give 600.
SoundIndicator::Level SoundIndicator::Measure(const uint8_t* pcm, uint32_t length)
{
    // Wider sums than the pair holds: a frame longer than 20 ms from a faulty source must
    // not wrap round to a quiet or negative level.
    int64_t left = 0, right = 0;
    if (pcm != nullptr)
    {
        // Four bytes are one left and right pair; an incomplete pair at the end is ignored, so 10
        // bytes count as two pairs.
        for (uint32_t i = 0; i + 4 <= length; i += 4)
        {
            int16_t l, r;
            // Copied bytewise because the payload need not be aligned for 16-bit reads.
            std::memcpy(&l, pcm + i, 2);
            std::memcpy(&r, pcm + i + 2, 2);
            if (l > SampleThreshold)
                left += l;
            if (r > SampleThreshold)
                right += r;
        }
    }
    constexpr int64_t top = std::numeric_limits<int32_t>::max();
    return {static_cast<int32_t>(std::min(left, top)), static_cast<int32_t>(std::min(right, top))};
}

void SoundIndicator::Send(const Transport::IPacket& packet, const Transport::Address*)
{
    // The cast below relies on this check.
    if (packet.GetType() != Transport::RTP)
        return;
    const auto& frame = static_cast<const Transport::RTPPacket&>(packet);
    const Level level = Measure(frame.payload_, frame.payload_length_);

    std::lock_guard lock(mutex_);
    history_.push_back(level);
    if (history_.size() > history_length_)
        history_.pop_front();
    // Only queues a repaint; the UI thread is never waited for.
    if (const auto w = parent_.lock())
        w->redraw(repaint_area_, false);
}

void SoundIndicator::set_position(lyr::rect r)
{
    std::lock_guard lock(mutex_);
    history_length_ = static_cast<uint16_t>(r.right - r.left);
    // A control 80 pixels high gets 0.000002 pixels per unit, so a level of 10,000,000 draws 20
    // pixels.
    scale_ = (r.bottom - r.top) / LevelRange;
    // Trimmed under the lock: a media thread may be appending at this moment.
    while (history_.size() > history_length_)
        history_.pop_front();
    position_ = r;
    repaint_area_ = lyr::get_control_position(position_, parent_);
}

lyr::rect SoundIndicator::position() const
{
    std::lock_guard lock(mutex_);
    return lyr::get_control_position(position_, parent_);
}

void SoundIndicator::set_parent(std::shared_ptr<lyr::window> parent)
{
    std::lock_guard lock(mutex_);
    parent_ = parent;
    // Depends on the parent as well as the position, so it is taken again whenever either changes.
    repaint_area_ = lyr::get_control_position(position_, parent_);
}

std::weak_ptr<lyr::window> SoundIndicator::parent() const
{
    std::lock_guard lock(mutex_);
    return parent_;
}

void SoundIndicator::clear_parent()
{
    std::lock_guard lock(mutex_);
    parent_.reset();
    repaint_area_ = position_;
}

std::deque<SoundIndicator::Level> SoundIndicator::History() const
{
    std::lock_guard lock(mutex_);
    // A copy, so the caller can walk it while Send goes on appending.
    return history_;
}

void SoundIndicator::draw(lyr::graphic& surface, lyr::rect)
{
    std::lock_guard lock(mutex_);
    const lyr::rect r = lyr::get_control_position(position_, parent_);
    const int half = (r.bottom - r.top) / 2;
    const int centre = r.top + half;
    for (size_t i = 0; i < history_.size(); ++i)
    {
        const auto [left, right] = history_[i];
        // Cut to half the height so that a loud frame stays inside the control: at 80 pixels, a
        // level of 30,000,000 would reach 60 and is drawn as 40.
        const int up = std::min(static_cast<int>(left * scale_), half);
        const int down = std::min(static_cast<int>(right * scale_), half);
        const unsigned long colour = i + 1 == history_.size() ? NewestBarColor : BarColor;
        // The oldest level sits at the left edge; until the history is full, the bars cover only
        // the left part.
        const int x = r.left + static_cast<int>(i);
        surface.draw_line({x, centre - up, x, centre}, colour, 1);
        surface.draw_line({x, centre, x, centre + down}, colour, 1);
        surface.draw_pixel({x, centre, x, centre}, colour);
    }
}

} // namespace Client
