#pragma once

// The busy indicator shown inside the main window while the user waits: a four-frame
// loading animation, a title, a line of progress text and a progress bar shown once there
// is progress to report.
//
//   timer (333 ms, its own thread) --emit BusyBoxTick--> window --> UpdateImage (UI thread)
//
// UI thread only, except the timer's tick, which only posts.

#include "app/timer.h"
#include "toolkit/image.h"
#include "toolkit/progress.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <memory>
#include <string>
#include <string_view>

namespace Client
{

class BusyBox
{
public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 320;
    static constexpr int kTickMs = 333;

    explicit BusyBox(std::weak_ptr<lyr::window> parent);
    ~BusyBox();
    BusyBox(const BusyBox&) = delete;
    BusyBox& operator=(const BusyBox&) = delete;

    void Run(std::string_view title);
    // A value above 0 shows the progress bar; 0 changes only the text.
    void SetProgress(std::string_view text, int value);
    void End();

    // The frame shown next, 0 to 3.
    int Frame() const { return frame_; }
    bool IsOpen() const { return open_; }

private:
    void UpdateImage(const lyr::event& e);

    std::shared_ptr<lyr::window> window_;
    std::shared_ptr<lyr::image> image_;
    std::shared_ptr<lyr::text> title_;
    std::shared_ptr<lyr::text> sub_title_;
    std::shared_ptr<lyr::progress> progress_;
    mt::timer timer_;
    int frame_ = 0;
    bool open_ = false;
    // One subscription for the box's life, so a tick moves the animation by one frame
    // however often the box has been opened.
    std::string subscriber_id_;
};

} // namespace Client
