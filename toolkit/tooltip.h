#pragma once

// A small bordered box with one line of text shown next to another control, always on top of
// the window's other controls. Shown and hidden only by its owner; no delay, no timer.
// X event thread only; no locks.

#include "toolkit/control.h"
#include "toolkit/theme.h"

#include <memory>
#include <string>
#include <string_view>

namespace lyr
{

class tooltip : public i_control, public std::enable_shared_from_this<tooltip>
{
public:
    tooltip(std::string_view content, std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    tooltip(const tooltip&) = delete;
    tooltip& operator=(const tooltip&) = delete;

    void set_text(std::string_view content);
    const std::string& get_text() const { return text_; }
    // Sizes the box to its text and places it by the control, then shows it.
    void show_on_control(i_control& control, int indent);

    void draw(graphic& surface, rect paint) override;
    void set_position(rect position) override { position_ = position; }
    rect position() const override;
    void set_parent(std::shared_ptr<window> parent) override { parent_ = parent; }
    std::weak_ptr<window> parent() const override { return parent_; }
    void clear_parent() override { parent_.reset(); }
    void set_topmost(bool) override {}
    bool topmost() const override { return true; }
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
    void update_size();
    void redraw();
    rect widened() const;

    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    std::string text_;
    rect position_{};
    std::weak_ptr<window> parent_;
    bool showed_ = false;
};

} // namespace lyr
