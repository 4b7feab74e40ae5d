#pragma once

// Picks an integer within a range: a thumb dragged along a thin track, a click on the track,
// the mouse wheel, or the arrow and paging keys while focused. Every change the user makes is
// reported through the change callback. A drag goes on outside the slider's rectangle: a plain
// subscription follows the pointer over the whole window. X event thread only; no locks.

#include "toolkit/control.h"
#include "toolkit/system_event.h"
#include "toolkit/theme.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lyr
{

// Vertical grows from the bottom edge upwards, horizontal from the left edge rightwards.
enum class slider_orientation : std::int32_t
{
    vertical = 0,
    horizontal = 1,
};

class slider : public i_control, public std::enable_shared_from_this<slider>
{
public:
    using change_callback = std::function<void(int)>;

    slider(int from, int to, int value, change_callback callback, slider_orientation direction,
           std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    ~slider();
    slider(const slider&) = delete;
    slider& operator=(const slider&) = delete;

    // Stored as given (not clamped); the callback is not called.
    void set_value(int value);
    int get_value() const { return value_; }
    void set_range(int from, int to);
    void set_callback(change_callback callback) { callback_ = std::move(callback); }
    // One step up or down, as a wheel notch.
    void scroll_up();
    void scroll_down();
    // Asks the window to repaint the slider and its thumb's overhang while shown.
    void redraw(bool clear);

    void draw(graphic& surface, rect paint) override;
    void set_position(rect position) override;
    rect position() const override;
    void set_parent(std::shared_ptr<window> parent) override;
    std::weak_ptr<window> parent() const override { return parent_; }
    void clear_parent() override;
    void set_topmost(bool on) override { topmost_ = on; }
    bool topmost() const override { return topmost_; }
    void update_theme_control_name(std::string_view name) override;
    void update_theme(std::shared_ptr<i_theme> theme) override;
    void show() override;
    void hide() override;
    bool showed() const override { return showed_; }
    void enable() override;
    void disable() override;
    bool enabled() const override { return enabled_; }
    bool focused() const override { return focused_ && enabled_ && showed_; }
    bool focusing() const override { return enabled_ && showed_; }
    error get_error() const override { return {}; }

    bool dragging() const { return dragging_; }
    double units_per_pixel() const { return units_per_pixel_; }

private:
    void receive_control(const event& e);
    void receive_plain(const event& e);
    void update_units_per_pixel();
    void step(bool up);
    void move_slider(std::int32_t x, std::int32_t y);
    void jump_to(int value);
    void changed();
    std::int32_t theme_dim(std::string_view value) const;

    slider_orientation orientation_;
    int from_;
    int to_;
    int value_;
    change_callback callback_;
    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect position_{};
    std::weak_ptr<window> parent_;
    std::string control_subscription_;
    std::string plain_subscription_;
    bool showed_ = true;
    bool enabled_ = true;
    bool topmost_ = false;
    bool active_ = false;
    bool focused_ = false;
    bool dragging_ = false;
    bool inside_ = false;
    rect thumb_{};
    double units_per_pixel_ = 0;
};

} // namespace lyr
