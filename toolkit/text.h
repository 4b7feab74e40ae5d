#pragma once

// A read-only text in a rectangle: lines split at line feeds, each cut with "…" when too wide
// (or, with wrapping on, broken between words onto further lines), aligned as asked. Labels, titles and captions are this control. Takes no input and no focus.
// X event thread only; no locks.

#include "toolkit/control.h"
#include "toolkit/theme.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lyr
{

enum class hori_alignment : std::int32_t
{
    left = 0,
    center = 1,
    right = 2,
};

enum class vert_alignment : std::int32_t
{
    top = 0,
    center = 1,
    bottom = 2,
};

class text : public i_control, public std::enable_shared_from_this<text>
{
public:
    text(std::string_view content, hori_alignment horizontal, vert_alignment vertical,
         std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    text(const text&) = delete;
    text& operator=(const text&) = delete;

    void set_text(std::string_view content);
    const std::string& get_text() const { return text_; }
    void set_alignment(hori_alignment horizontal, vert_alignment vertical);
    // On: a line too wide for the rectangle goes on over the next lines (wrap_lines) instead of
    // being cut. The text itself is kept as set.
    void set_wrap(bool on);
    bool wraps() const { return wrap_; }
    // As last drawn: whether the text was drawn at all, and whether a line of it was too wide
    // for the rectangle (and shortened with "…") or found no room below the others. A label
    // that shows only part of its text is a layout fault the layout tests look for.
    bool drawn() const { return drawn_; }
    bool cut() const { return cut_; }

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
    void repaint();

    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect position_{};
    std::weak_ptr<window> parent_;
    bool showed_ = true;
    bool topmost_ = false;
    bool wrap_ = false;
    bool drawn_ = false;
    bool cut_ = false;
    std::string text_;
    hori_alignment horizontal_;
    vert_alignment vertical_;
};

} // namespace lyr
