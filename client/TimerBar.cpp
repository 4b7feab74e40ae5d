#include "client/TimerBar.h"

#include <limits>

#include "client/common/UserEvents.h"
#include "toolkit/graphic.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Client
{

namespace
{

constexpr std::uint32_t kTickMs = 1000;
constexpr int kFontSize = 36;
constexpr int kInset = 15;
// The narrowest the texts are made: "00:00:00" at 36 pixels and then some.
constexpr int kMinWidth = 220;

} // namespace

std::string FormatDuration(std::int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[32];
    std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::shared_ptr<lyr::i_theme> MakeTimeTextTheme(bool inverted)
{
    auto theme = lyr::make_custom_theme("");
    const auto source = lyr::get_default_theme();
    if (source)
        theme->load_theme(*source);
    if (inverted)
        theme->set_color("text", "color", 0xFFFFFF - (theme->get_color("text", "color") & 0xFFFFFF));
    lyr::font f = theme->get_font("text", "font");
    f.size = kFontSize;
    theme->set_font("text", "font", f);
    return theme;
}

TimerBar::TimerBar(std::weak_ptr<lyr::window> parent, Common::TimeMeter& clock, std::function<void()> onEnd)
    : parent_(std::move(parent)), clock_(clock), on_end_(std::move(onEnd)),
      link_(std::make_shared<OwnerLink<TimerBar>>(*this)), timer_([this] {
          // The timer's thread touches no control: the tick is done on the UI thread.
          if (const auto w = parent_.lock())
              w->emit_event(TimerBarTick, 0);
      }),
      front_theme_(MakeTimeTextTheme(false)),
      front_(std::make_shared<lyr::text>("", lyr::hori_alignment::left, lyr::vert_alignment::center, "text",
                                         front_theme_)),
      back_(std::make_shared<lyr::text>("", lyr::hori_alignment::left, lyr::vert_alignment::center, "text",
                                        MakeTimeTextTheme(true)))
{
    front_->set_topmost(true);
    back_->set_topmost(true);
    front_->hide();
    back_->hide();
    if (const auto w = parent_.lock())
    {
        // The back text first, so that the front text lies above it.
        w->add_control(back_, {});
        w->add_control(front_, {});
        subscription_ = w->subscribe(
            [link = link_](const lyr::event& e) {
                if (e.internal_event.type == lyr::internal_event_type::user_emitted &&
                    e.internal_event.x == TimerBarTick)
                    link->With([](TimerBar& bar) { bar.Tick(); });
            },
            lyr::event_type::internal);
    }
}

TimerBar::~TimerBar()
{
    link_->Cut();
    timer_.stop();
    if (const auto w = parent_.lock())
    {
        w->unsubscribe(subscription_);
        w->remove_control(front_);
        w->remove_control(back_);
    }
}

void TimerBar::Run(std::uint64_t timeLimit, int left, int top, int right)
{
    if (parent_.expired())
        return;
    // Taken as a signed count such a limit would be negative and end the conference at the
    // first tick, and the time left would overflow.
    time_limit_ = timeLimit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                      ? 0
                      : static_cast<std::int64_t>(timeLimit);
    left_ = left;
    top_ = top;
    right_ = right;
    running_ = true;
    Place();
    timer_.start(kTickMs);
}

void TimerBar::UpdatePosition(int left, int top, int right)
{
    if (parent_.expired())
        return;
    left_ = left;
    top_ = top;
    right_ = right;
    Place();
}

void TimerBar::End()
{
    timer_.stop();
    // A tick posted before the stop may still be on its way: it finds the bar ended.
    running_ = false;
    if (parent_.expired())
        return;
    front_->hide();
    back_->hide();
}

void TimerBar::UpdateTheme()
{
    front_theme_ = MakeTimeTextTheme(false);
    front_->update_theme(front_theme_);
    back_->update_theme(MakeTimeTextTheme(true));
    Place();
}

void TimerBar::Place()
{
    // Wide and high enough for the digits at their size: a text is cut at its rectangle's
    // right edge, and glyphs beyond its top or bottom would stay behind when it is cleared.
    const auto w = parent_.lock();
    const lyr::font f = lyr::theme_font("text", "font", front_theme_);
    const int height = static_cast<int>(std::ceil(f.size * 1.2));
    const auto needs = [&](const std::string& text) {
        return w && !text.empty() ? lyr::measure_text(text, f, lyr::measuring_surface(w)).width() + 4 : 0;
    };
    // Inside the pane, the back text included (a pixel further right): digits past the grid's
    // edge would run over the splitter into the chat beside it. The time left goes first, then
    // the duration, which shortened would no longer be a time.
    const int room = right_ - left_ - kInset - 1;
    std::string text = elapsed_text_ + left_text_;
    int needed = needs(text);
    if (needed > room && !left_text_.empty())
    {
        text = elapsed_text_;
        needed = needs(text);
    }
    const bool fits = needed <= room;
    const int width = std::max(0, std::min(std::max(kMinWidth, needed), room));
    if (!(running_ && fits) && front_->showed())
    {
        // Hidden where they stand, which clears them there.
        front_->hide();
        back_->hide();
    }
    if (text != front_->get_text())
    {
        back_->set_text(text);
        front_->set_text(text);
    }
    const lyr::rect old_front = front_->position();
    const lyr::rect old_back = back_->position();
    const bool moved = width != width_ || old_front.left != left_ + kInset || old_front.top != top_ + kInset;
    width_ = width;
    front_->set_position({left_ + kInset, top_ + kInset, left_ + kInset + width, top_ + kInset + height});
    back_->set_position({left_ + kInset + 1, top_ + kInset + 1, left_ + kInset + 1 + width, top_ + kInset + 1 + height});
    if (w && moved)
    {
        // The old place is cleared of digits a narrower text no longer covers.
        w->redraw({std::min(old_front.left, old_back.left), std::min(old_front.top, old_back.top),
                   std::max(old_front.right, old_back.right), std::max(old_front.bottom, old_back.bottom)},
                  true);
    }
    if (running_ && fits && !front_->showed())
    {
        back_->show();
        front_->show();
    }
    if (w && front_->showed())
        w->redraw({left_ + kInset, top_ + kInset, left_ + kInset + 1 + width, top_ + kInset + 1 + height}, true);
}

void TimerBar::Tick()
{
    if (!running_)
        return;
    elapsed_ = static_cast<std::int64_t>(clock_.Measure() / 1000);
    std::string elapsed = FormatDuration(elapsed_);
    std::string left;
    bool limit_reached = false;
    if (time_limit_ != 0)
    {
        remaining_ = time_limit_ - elapsed_;
        left = " / " + FormatDuration(remaining_);
        if (elapsed_ >= time_limit_)
        {
            // Once per limit: only a new Run sets another.
            time_limit_ = 0;
            limit_reached = true;
        }
    }
    if (elapsed != elapsed_text_ || left != left_text_)
    {
        elapsed_text_ = std::move(elapsed);
        left_text_ = std::move(left);
        Place();
    }
    if (limit_reached && on_end_)
        on_end_();
}

} // namespace Client
