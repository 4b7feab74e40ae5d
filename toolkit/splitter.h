#pragma once

// The draggable bar between two areas of a window. It moves only itself: while dragged it
// follows the pointer along one axis, kept between two optional margins, and tells its owner
// its new top-left corner; the owner lays out the neighbours and repaints. A drag runs from a
// left press on the bar to the next left release anywhere in the window, so it goes on when
// the pointer slips off the bar. X event thread only; no locks.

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

enum class splitter_orientation : std::int32_t
{
    vertical = 0,   // an upright bar moved left and right
    horizontal = 1, // a lying bar moved up and down
};

class splitter : public i_control, public std::enable_shared_from_this<splitter>
{
public:
    splitter(splitter_orientation orientation, std::function<void(int x, int y)> callback,
             std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    ~splitter();
    splitter(const splitter&) = delete;
    splitter& operator=(const splitter&) = delete;

    void set_callback(std::function<void(int x, int y)> callback) { callback_ = std::move(callback); }
    // The smallest near edge and the largest far edge on the moving axis; -1 switches one off.
    void set_margins(int first, int second);
    bool dragging() const { return dragging_; }

    void draw(graphic& surface, rect paint) override;
    void set_position(rect position) override { position_ = position; }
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
    bool focused() const override { return false; }
    bool focusing() const override { return false; }
    error get_error() const override { return {}; }

private:
    void receive_control_events(const event& e);
    void receive_plain_events(const event& e);
    void redraw();

    splitter_orientation orientation_;
    std::function<void(int, int)> callback_;
    int first_margin_ = -1;
    int second_margin_ = -1;
    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect position_{};
    std::weak_ptr<window> parent_;
    std::string control_subscription_;
    std::string plain_subscription_;
    bool showed_ = true;
    bool enabled_ = true;
    bool dragging_ = false;
    bool topmost_ = false;
    rect last_reported_{};
};

} // namespace lyr
