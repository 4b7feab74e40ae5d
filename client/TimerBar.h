#pragma once

// The running conference's duration in large digits over the top-left corner of the renderer
// grid, followed by the time left when the conference has a limit; when the limit runs out it
// asks its owner, once, to leave the conference. Two texts of the main window, the lower one
// a pixel to the right and down in the complementary colour, keep the digits readable over
// any picture. The digits stay inside the grid's pane: in a pane too narrow for them the time
// left goes first, then the whole bar until the pane is wide enough again.
//
//   timer thread, 1 s --emit_event(TimerBarTick)--> UI thread: media clock -> text -> limit
//
// Threads: every operation runs on the UI thread; the timer's thread only posts its tick, and
// the clock is read, the texts set and the end callback called on the UI thread.

#include "app/TimeMeter.h"
#include "app/timer.h"
#include "client/OwnerLink.h"
#include "toolkit/text.h"
#include "toolkit/theme.h"
#include "toolkit/window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Client
{

class TimerBar
{
public:
    TimerBar(std::weak_ptr<lyr::window> parent, Common::TimeMeter& clock, std::function<void()> onEnd);
    ~TimerBar();
    TimerBar(const TimerBar&) = delete;
    TimerBar& operator=(const TimerBar&) = delete;

    // No right edge: the texts are as wide as their digits.
    static constexpr int kNoRight = 1 << 20;

    // Shows the texts at the corner (left, top) of a pane whose right edge is `right` and
    // ticks; `timeLimit` in seconds as the server gives it, 0 for none. A limit beyond what
    // the timer counts (2^63 s or more; the wire's UINT64_MAX is the usual "no limit") is
    // none. A second Run only takes the new limit and places and shows the texts again.
    void Run(std::uint64_t timeLimit, int left, int top, int right = kNoRight);
    void UpdatePosition(int left, int top, int right = kNoRight);
    // Stops ticking (joining the timer thread) and hides the texts.
    void End();
    // After a theme change: both texts take the new default theme's colours and font.
    void UpdateTheme();

private:
    void Place();
    // The tick's work (UI thread).
    void Tick();

    std::weak_ptr<lyr::window> parent_;
    Common::TimeMeter& clock_;
    std::function<void()> on_end_;
    const std::shared_ptr<OwnerLink<TimerBar>> link_;
    std::string subscription_;
    mt::timer timer_;
    std::shared_ptr<lyr::i_theme> front_theme_;
    std::shared_ptr<lyr::text> front_;
    std::shared_ptr<lyr::text> back_;
    bool running_ = false;
    int left_ = 0;
    int top_ = 0;
    int right_ = kNoRight;
    int width_ = 0;
    // The duration and, with a limit, " / " and the time left, as the last tick made them.
    std::string elapsed_text_;
    std::string left_text_;
    std::int64_t elapsed_ = 0;
    std::int64_t time_limit_ = 0;
    std::int64_t remaining_ = 0;
};

// A fresh theme holding the current default theme's values, with the "text" font at size 36;
// `inverted` gives it the complement (0xFFFFFF minus) of the default "text" colour.
std::shared_ptr<lyr::i_theme> MakeTimeTextTheme(bool inverted);

// Seconds as hours, minutes and seconds joined by ":", each of at least two digits; the
// hours are not wrapped at a day ("25:00:00").
std::string FormatDuration(std::int64_t seconds);

} // namespace Client
