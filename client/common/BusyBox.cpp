/*
 * Shows a waiting window with a moving picture, two lines of text and a progress bar. Run fills
 * and opens the window, then starts the timer; its ticks come back as window events, on which
 * UpdateImage changes the picture. The flag open_ tells End and the destructor whether there is a
 * window to destroy.
 */
#include "client/common/BusyBox.h"

#include "client/common/UserEvents.h"

namespace Client
{

namespace
{
constexpr const char* kFrames[] = {"Loading/01.png", "Loading/02.png", "Loading/03.png", "Loading/04.png"};
} // namespace

BusyBox::BusyBox(std::weak_ptr<lyr::window> parent)
    : window_(std::make_shared<lyr::window>("window", nullptr)),
      image_(std::make_shared<lyr::image>(kFrames[0], nullptr)),
      title_(std::make_shared<lyr::text>("", lyr::hori_alignment::center, lyr::vert_alignment::top, "busy_title_text",
                                         nullptr)),
      sub_title_(std::make_shared<lyr::text>("", lyr::hori_alignment::center, lyr::vert_alignment::top,
                                             "busy_sub_title_text", nullptr)),
      progress_(std::make_shared<lyr::progress>(0, 100, 0, lyr::orientation::horizontal, "progress", nullptr)),
      timer_([w = std::weak_ptr<lyr::window>(window_)] {
          // The lambda holds the window weakly, so a tick that finds it gone emits nothing.
          if (const auto box = w.lock())
              box->emit_event(UserEventId::BusyBoxTick, 0);
      })
{
    window_->set_transient_for(parent.lock(), true);
}

BusyBox::~BusyBox()
{
    // Stopped first, so the timer asks for no further ticks while the subscription and window go.
    timer_.stop();
    if (!subscriber_id_.empty())
        window_->unsubscribe(subscriber_id_);
    if (open_)
        window_->destroy();
}

void BusyBox::Run(std::string_view title)
{
    window_->add_control(image_, {56, 20, 184, 148});
    window_->add_control(title_, {10, 190, 240, 240});
    window_->add_control(sub_title_, {10, 250, 240, 295});
    window_->add_control(progress_, {0, 300, 240, 320});
    progress_->set_value(0);
    progress_->hide();
    if (subscriber_id_.empty())
        subscriber_id_ = window_->subscribe([this](const lyr::event& e) { UpdateImage(e); }, lyr::event_type::internal);
    open_ = true;
    window_->init("", {-1, -1, kWidth, kHeight},
                  static_cast<lyr::window_style>(lyr::border_left | lyr::border_top | lyr::border_right |
                                                 lyr::border_bottom),
                  [this] {
                      // Clearing the flag keeps a later End or the destructor from destroying the
                      // window again.
                      open_ = false;
                      timer_.stop();
                  });
    title_->set_text(title);
    sub_title_->set_text("");
    if (!timer_.running())
        timer_.start(kTickMs);
}

void BusyBox::SetProgress(std::string_view text, int value)
{
    sub_title_->set_text(text);
    progress_->set_value(value);
    // A bar once shown stays up when the value drops back to 0; the next Run hides it.
    if (value > 0)
        progress_->show();
}

void BusyBox::End()
{
    if (open_)
        window_->destroy();
}

void BusyBox::UpdateImage(const lyr::event& e)
{
    if (e.internal_event.type != lyr::internal_event_type::user_emitted || e.internal_event.x != UserEventId::BusyBoxTick)
        return;
    image_->change_image(kFrames[frame_]);
    // After 3 comes 0. The constructor already shows frame 0, so the first tick sets it again and
    // leaves 1 here. Run does not reset the index, so a reopened box carries on from it.
    frame_ = (frame_ + 1) % 4;
}

} // namespace Client
