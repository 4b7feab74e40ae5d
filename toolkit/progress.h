#pragma once

// A passive meter: a background, a filled part whose length stands for a value within a range,
// and an outline. Takes no input and no focus and reacts to no event. X event thread only; no
// locks.

#include "toolkit/common.h"
#include "toolkit/control.h"
#include "toolkit/theme.h"

#include <memory>
#include <string>
#include <string_view>

namespace lyr
{

class progress : public i_control, public std::enable_shared_from_this<progress>
{
public:
    progress(int from, int to, int value, orientation direction, std::string_view theme_control_name,
             std::shared_ptr<i_theme> theme);
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    void set_range(int from, int to);
    // Not clamped: callers keep it within the range.
    void set_value(int value);
    int get_value() const { return value_; }
    // Asks the window to repaint the bar and its outline, without clearing, while shown.
    void redraw();

    void draw(graphic& surface, rect paint) override;
    void set_position(rect position) override { position_ = position; }
    rect position() const override;
    void set_parent(std::shared_ptr<window> parent) override { parent_ = parent; }
    std::weak_ptr<window> parent() const override { return parent_; }
    void clear_parent() override { parent_.reset(); }
    void set_topmost(bool on) override { topmost_ = on; }
    bool topmost() const override { return topmost_; }
    void update_theme_control_name(std::string_view name) override;
    void update_theme(std::shared_ptr<i_theme> theme) override;
    void show() override;
    void hide() override;
    bool showed() const override { return showed_; }
    void enable() override {}
    void disable() override {}
    bool enabled() const override { return true; }
    bool focused() const override { return false; }
    bool focusing() const override { return false; }
    error get_error() const override { return {}; }

private:
    void repaint(bool clear);

    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect position_{};
    std::weak_ptr<window> parent_;
    bool showed_ = true;
    bool topmost_ = false;
    int from_;
    int to_;
    int value_;
    orientation orientation_;
};

} // namespace lyr
