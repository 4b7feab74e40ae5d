#include "client/MiniWindow.h"

#include "client/common/UserEvents.h"
#include "toolkit/locale_selector.h"
#include "toolkit/wm_tools.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace Client
{

namespace
{

constexpr std::uint32_t kMiniRedrawMs = 40;
constexpr int kBlinkTicks = 30; // 1.2 s at 40 ms
constexpr int kMargin = 10;     // from the screen's right and top edges
constexpr const char* kCameraOn = "MiniWindow/camera_on.png";
constexpr const char* kCameraOff = "MiniWindow/camera_off.png";
constexpr const char* kMicrophoneOn = "MiniWindow/microphone_on.png";
constexpr const char* kMicrophoneOff = "MiniWindow/microphone_off.png";

// A switched-on device's icon blinks; a switched-off one stays in view.
void Blink(lyr::image& icon)
{
    if (icon.showed())
        icon.hide();
    else
        icon.show();
}

} // namespace

MiniWindow::MiniWindow(std::weak_ptr<lyr::window> parent)
    : parent_(std::move(parent)), camera_(std::make_shared<lyr::image>(kCameraOn, nullptr)),
      microphone_(std::make_shared<lyr::image>(kMicrophoneOn, nullptr)),
      link_(std::make_shared<OwnerLink<MiniWindow>>(*this)), timer_([this] { Redraw(); })
{
}

MiniWindow::~MiniWindow()
{
    link_->Cut();
    End();
}

void MiniWindow::Run()
{
    if (!window_)
    {
        const auto parent = parent_.lock();
        if (!parent)
            return;
        const lyr::rect screen = lyr::get_screen_size(parent->context());
        if (screen.is_null())
        {
            spdlog::get("Error")->error("MiniWindow :: Run, the screen size is unknown");
            return;
        }
        auto w = std::make_shared<lyr::window>("window", nullptr);
        w->subscribe([link = link_](const lyr::event& e) { link->With([&](MiniWindow& mini) { mini.ReceiveEvents(e); }); },
                     static_cast<lyr::event_type>(static_cast<std::uint32_t>(lyr::event_type::mouse) |
                                                  static_cast<std::uint32_t>(lyr::event_type::internal)));
        w->add_control(camera_, {});
        w->add_control(microphone_, {});
        window_ = w;
        PlaceIcons();
        camera_->show();
        microphone_->show();
        const lyr::rect place{screen.right - Width - kMargin, kMargin, screen.right - kMargin, kMargin + Height};
        if (!w->init(lyr::locale("client", "title"), place,
                     static_cast<lyr::window_style>(lyr::topmost | lyr::moving), [] {}))
        {
            spdlog::get("Error")->error("MiniWindow :: Run, the window is not shown: {0}", w->get_error().str());
            window_.reset();
            return;
        }
        blink_counter_ = 0;
    }
    timer_.start(kMiniRedrawMs);
}

void MiniWindow::End()
{
    if (!window_)
        return;
    // No Redraw may reach the window once it is closed.
    timer_.stop();
    const auto w = std::move(window_);
    tile_.reset();
    w->destroy();
}

void MiniWindow::SetCameraState(bool on)
{
    camera_on_ = on;
    camera_->change_image(on ? kCameraOn : kCameraOff);
    // Caught in the hidden half of a blink, the off icon would never be seen.
    if (!on)
        camera_->show();
    PlaceIcons();
}

void MiniWindow::SetMicrophoneState(bool on)
{
    microphone_on_ = on;
    microphone_->change_image(on ? kMicrophoneOn : kMicrophoneOff);
    if (!on)
        microphone_->show();
    PlaceIcons();
}

void MiniWindow::PlaceIcons()
{
    const int mw = microphone_->width();
    const int mh = microphone_->height();
    const int cw = camera_->width();
    const int ch = camera_->height();
    microphone_->set_position({256 - mw, 10, 256, 10 + mh});
    camera_->set_position({246 - mw - cw, 10, 246 - mw, 10 + ch});
}

void MiniWindow::ShowRenderer(std::shared_ptr<lyr::i_control> control)
{
    if (!window_ || !control || parent_.expired())
        return;
    // A control sits in one window at a time: it leaves the grid's window, and the tile shown
    // here before leaves this one.
    if (const auto holder = control->parent().lock(); holder && holder != window_)
        holder->remove_control(control);
    if (const auto old = tile_.lock(); old && old != control && old->parent().lock() == window_)
        window_->remove_control(old);
    // Still listed here but handed to another window meanwhile: listed afresh, so that it
    // knows this window as its own again.
    const auto& listed = window_->controls();
    if (std::find(listed.begin(), listed.end(), control) != listed.end() && control->parent().lock() != window_)
        window_->remove_control(control);
    const lyr::rect whole{0, 0, Width, Height};
    window_->add_control(control, whole);
    control->set_position(whole);
    window_->bring_to_front(camera_);
    window_->bring_to_front(microphone_);
    tile_ = control;
}

void MiniWindow::Redraw()
{
    if (!window_)
        return;
    window_->redraw({0, 0, Width, Height}, false);
    if (blink_counter_ != kBlinkTicks)
    {
        ++blink_counter_;
        return;
    }
    blink_counter_ = 1;
    window_->emit_event(UserEventId::MiniWindowBlink, 0);
}

void MiniWindow::ReceiveEvents(const lyr::event& e)
{
    if (e.type == lyr::event_type::internal)
    {
        if (e.internal_event.type != lyr::internal_event_type::user_emitted || e.internal_event.x != UserEventId::MiniWindowBlink)
            return;
        if (camera_on_)
            Blink(*camera_);
        if (microphone_on_)
            Blink(*microphone_);
        return;
    }
    if (e.type != lyr::event_type::mouse)
        return;
    // Right button up, 6 (the middle button's release) or a left double click.
    const auto type = static_cast<std::int32_t>(e.mouse_event.type);
    if (type == static_cast<std::int32_t>(lyr::mouse_event_type::right_up) || type == 6 ||
        type == static_cast<std::int32_t>(lyr::mouse_event_type::left_double))
    {
        if (const auto parent = parent_.lock())
            parent->emit_event(Normalize, 0);
    }
}

} // namespace Client
