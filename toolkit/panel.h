#pragma once

// A plain filled rectangle under other controls (a toolbar's strip, a pane's background),
// optionally followed by drawing its owner supplies. Takes no input and no focus.
// X event thread only; no locks.

#include "toolkit/control.h"
#include "toolkit/theme.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lyr
{

class panel : public i_control, public std::enable_shared_from_this<panel>
{
public:
    // Draws in surface coordinates after the fill and keeps inside the panel itself.
    using draw_callback = std::function<void(graphic&)>;

    panel(std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    panel(draw_callback callback, std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    panel(const panel&) = delete;
    panel& operator=(const panel&) = delete;

    // Asks the window to repaint the panel's rectangle, without clearing, while shown.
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
    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect position_{};
    std::weak_ptr<window> parent_;
    bool showed_ = true;
    bool topmost_ = false;
    draw_callback draw_callback_;
};

} // namespace lyr
