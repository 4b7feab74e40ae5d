#include "devices/VideoRenderer.h"

#include "devices/RendererAudioSession.h"
#include "media/JB.h"
#include "media/Resolution.h"
#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <new>
#include <utility>

namespace VideoRenderer
{

namespace
{
// The meter sits above the caption, a third of the tile high.
constexpr int kMeterBottomGap = 25;
constexpr const char* kAvatarGlyph = "&";
constexpr const char* kAvatarFont = "D050000L";
constexpr double kAvatarGlyphScale = 0.8;
// A mixed stream of several members carries this in its name and needs no caption.
constexpr std::string_view kConsolidator = "consolidator";
// The count line: often enough to follow a conference second by second, rare enough to cost
// nothing beside the pictures.
constexpr auto kCountPeriod = std::chrono::seconds(1);
} // namespace

VideoRenderer::VideoRenderer()
    : level_meter_(std::make_shared<Client::SoundIndicator>()), system_(spdlog::get("System")),
      error_log_(spdlog::get("Error"))
{
}

VideoRenderer::~VideoRenderer()
{
    Halt();
}

lyr::rect VideoRenderer::position() const
{
    return lyr::get_control_position(position_, parent_);
}

void VideoRenderer::set_position(lyr::rect r)
{
    position_ = r;
    PlaceLevelMeter();
    if (resize_)
        resize_(r.right - r.left, r.bottom - r.top);
}

void VideoRenderer::PlaceLevelMeter()
{
    // The meter is drawn by this control and never added to a window, so it is placed in
    // the surface's coordinates, where this control draws.
    const lyr::rect r = position();
    const int h = r.bottom - r.top;
    level_meter_->set_position({r.left, r.bottom - kMeterBottomGap - h / 3, r.right, r.bottom - kMeterBottomGap});
}

void VideoRenderer::set_parent(std::shared_ptr<lyr::window> parent)
{
    parent_ = parent;
    PlaceLevelMeter();
}

void VideoRenderer::clear_parent()
{
    parent_.reset();
    PlaceLevelMeter();
}

void VideoRenderer::SetId(unsigned int device_id, long client_id)
{
    device_id_ = device_id;
    client_id_ = client_id;
}

void VideoRenderer::SetAudioSession(std::weak_ptr<RendererSession::IRendererAudioSession> session)
{
    std::lock_guard lock(audio_mutex_);
    audio_ = std::move(session);
    if (const auto s = audio_.lock())
        system_->trace("VideoRenderer :: SetAudioSession :: device_id: {0}, client_id: {1} set the audio renderer "
                       "session, device_id: {2}, client_id: {3}",
                       device_id_, client_id_, s->GetDeviceId(), s->GetClientId());
    else
        system_->trace("VideoRenderer :: SetAudioSession :: device_id: {0}, client_id: {1} remove the audio renderer "
                       "session",
                       device_id_, client_id_);
}

std::weak_ptr<RendererSession::IRendererAudioSession> VideoRenderer::GetAudioSession() const
{
    std::lock_guard lock(audio_mutex_);
    return audio_;
}

void VideoRenderer::SetDeviceNotifyCallback(Client::DeviceNotifyCallback callback)
{
    notify_ = std::move(callback);
}

void VideoRenderer::SetResolution(unsigned int resolution)
{
    resizer_.SetResolution(resolution);
}

std::pair<int, int> VideoRenderer::FrameSize(int w, int h)
{
    const int64_t mw = Video::MaxPictureWidth, mh = Video::MaxPictureHeight;
    if (w <= mw && h <= mh)
        return {w, h};
    // Whole numbers: the tile and its session's resizer must agree to the pixel.
    if (static_cast<int64_t>(w) * mh >= static_cast<int64_t>(h) * mw)
        return {static_cast<int>(mw), static_cast<int>(std::max<int64_t>(1, h * mw / w))};
    return {static_cast<int>(std::max<int64_t>(1, w * mh / h)), static_cast<int>(mh)};
}

void VideoRenderer::Start(FrameSource source)
{
    if (started_)
        return;
    // A black picture of the tile's present size: what the tile shows until the first
    // frame, and all it holds. Frames of the tile's size replace it without a copy. A tile
    // larger than any picture starts without one: it draws black until frames come, and
    // then stretches them.
    const lyr::rect r = position_;
    const int w = std::max(r.right - r.left, 0), h = std::max(r.bottom - r.top, 0);
    const auto [fw, fh] = FrameSize(w, h);
    const uint64_t bytes =
        fw == w && fh == h ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 : 0;
    Transport::OwnedRTPPacket black(static_cast<uint32_t>(bytes));
    if (bytes > 0 && black.capacity_ == 0)
    {
        error_log_->critical("VideoRenderer :: Start, no memory for a {}x{} picture, device_id: {}", w, h,
                             device_id_);
        if (notify_)
            notify_(name_, Client::DeviceNotifyType::OutOfMemory, Proto::DeviceType::VideoRenderer, device_id_, 0,
                    "");
        return;
    }
    black.size_ = black.capacity_;
    source_ = std::move(source);
    speak_ = false;
    picture_ = std::move(black);
    last_width_ = bytes > 0 ? w : 0;
    last_height_ = bytes > 0 ? h : 0;
    started_ = true;
}

void VideoRenderer::Halt()
{
    started_ = false;
    resizer_.Stop();
    // The source reads the session's jitter buffer; it goes with the stop, so a window
    // that still draws this control can never reach a session that is gone.
    source_ = nullptr;
    picture_ = Transport::OwnedRTPPacket();
    pulled_ = Transport::OwnedRTPPacket();
    std::vector<uint8_t>().swap(stretch_);
}

void VideoRenderer::Stop()
{
    Halt();
    const auto w = parent_.lock();
    const auto self = weak_from_this().lock();
    if (w && self)
        w->remove_control(self);
}

void VideoRenderer::draw(lyr::graphic& surface, lyr::rect)
{
    if (!started_ || !showed_)
        return;
    const lyr::rect r = position();
    const unsigned long colour = speak_ ? SpeakColor : TextColor;

    if (device_type_ == Proto::DeviceType::Avatar)
        DrawAvatar(surface, r, colour);
    else
        DrawVideo(surface, r);

    if (name_.find(kConsolidator) == std::string::npos)
    {
        const lyr::font f = lyr::theme_font("window", "caption_font");
        // A caption wider than the tile (the own small tile over a corner) is shortened with
        // "…" and keeps the margin it has on the left at the right too, rather than being
        // cut mid-letter at the edge. Measured again only when the name or the width change.
        const int room = r.right - r.left - 2 * kCaptionMargin;
        if (fitted_for_ != name_ || fitted_room_ != room)
        {
            fitted_ = name_;
            lyr::truncate_line(fitted_, surface, f, std::max(room, 0), "…");
            fitted_for_ = name_;
            fitted_room_ = room;
        }
        const int right = r.right - kCaptionMargin + 1;
        surface.draw_text({r.left + kCaptionMargin + 1, r.bottom - 24, right, r.bottom}, fitted_, ShadowColor, f);
        surface.draw_text({r.left + kCaptionMargin, r.bottom - 25, right, r.bottom}, fitted_, colour, f);
    }

    if (speak_)
    {
        surface.draw_line({r.left, r.top, r.right, r.top}, SpeakColor, 1);
        surface.draw_line({r.right, r.top, r.right, r.bottom}, SpeakColor, 1);
        surface.draw_line({r.right, r.bottom, r.left, r.bottom}, SpeakColor, 1);
        surface.draw_line({r.left, r.top, r.left, r.bottom}, SpeakColor, 1);
    }
}

void VideoRenderer::DrawAvatar(lyr::graphic& surface, lyr::rect r, unsigned long colour)
{
    surface.draw_rect(r, AvatarColor);
    const int h = r.bottom - r.top;
    const lyr::font glyph{kAvatarFont, static_cast<int32_t>(kAvatarGlyphScale * h), lyr::plain};
    surface.draw_text(r, kAvatarGlyph, colour, glyph);

    std::lock_guard lock(audio_mutex_);
    const auto audio = audio_.lock();
    if (!audio)
        return;
    JB::JB* jb = audio->GetJB();
    if (jb == nullptr)
        return;
    // A peek: the mixer takes the frame for the loudspeaker; an empty buffer is a silent bar.
    level_frame_.size_ = 0;
    jb->ReadFrame(level_frame_);
    level_meter_->Send(level_frame_.AsPacket(), nullptr);
    level_meter_->draw(surface, r);
}

void VideoRenderer::DrawVideo(lyr::graphic& surface, lyr::rect r)
{
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return;
    const uint64_t tile_bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
    const auto [fw, fh] = FrameSize(w, h);

    pulled_.size_ = 0;
    if (source_)
        source_(pulled_);
    // A frame made for this shape, not only of its byte count: the jitter buffer still holds
    // frames scaled for the tile's shape before a resize, and one for 360 x 180 drawn at
    // 240 x 270 would be sheared.
    if (pulled_.width_ == fw && pulled_.height_ == fh &&
        pulled_.size_ == static_cast<uint64_t>(fw) * static_cast<uint64_t>(fh) * 4 &&
        pulled_.capacity_ >= pulled_.size_)
    {
        std::swap(picture_, pulled_);
        last_width_ = fw;
        last_height_ = fh;
        ++drawn_; // drawn below, fitting or stretched
    }
    LogCounts();

    const bool have_picture =
        last_width_ > 0 && last_height_ > 0 &&
        picture_.capacity_ >= static_cast<uint64_t>(last_width_) * static_cast<uint64_t>(last_height_) * 4;
    if (!have_picture)
    {
        surface.draw_rect(r, BlackColor);
        return;
    }
    if (last_width_ == w && last_height_ == h)
    {
        surface.draw_buffer(r, picture_.Data(), 0, 0);
        return;
    }
    // Being resized: the last picture stretched, until frames of the new size arrive.
    // Exactly the tile's size: a tile that shrinks does not keep the bigger buffer.
    if (stretch_.size() != tile_bytes)
    {
        try
        {
            std::vector<uint8_t>(tile_bytes).swap(stretch_);
        }
        catch (const std::bad_alloc&)
        {
            error_log_->error("VideoRenderer :: draw, no memory to stretch to {}x{}, device_id: {}", w, h,
                              device_id_);
            std::vector<uint8_t>().swap(stretch_);
            return;
        }
    }
    if (resizer_.ResizeImage_C4R(picture_.Data(), last_width_, last_height_, last_width_ * 4, stretch_.data(), w, h,
                                 w * 4) != 0)
        return;
    surface.draw_buffer(r, stretch_.data(), 0, 0);
}

void VideoRenderer::LogCounts()
{
    const uint64_t decoded = decoded_ ? decoded_() : 0;
    if (drawn_ == logged_drawn_ && decoded == logged_decoded_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - logged_at_ < kCountPeriod)
        return;
    logged_at_ = now;
    logged_drawn_ = drawn_;
    logged_decoded_ = decoded;
    if (system_)
        system_->debug("VideoRenderer[{0},{1}] :: frames decoded {2}, drawn {3}", name_, device_id_, decoded, drawn_);
}

} // namespace VideoRenderer
