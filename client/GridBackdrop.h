#pragma once

// The background of the renderer grid between its tiles. Each repaint of the grid draws every
// tile over its whole rectangle, so clearing the grid's whole area first (a window's worth of
// pixels filled by the X server 25 times a second) paid for pixels that are drawn again at
// once; the backdrop clears only what no shown tile covers: the gaps, the margins, and what
// a speaker's frame or a long caption drew past its tile. It lies at the back of its window's
// controls, so every other control in its area (the tiles, the splitters in the strips the
// repaint takes in beside the grid, the texts over it) is drawn after it, once, onto the
// background it cleared; what the window draws before it (a panel sent to the back later) is
// not the grid's and is left as drawn.
//
// Threads: the UI thread (the window's event thread) only.

#include "toolkit/control.h"

#include <functional>
#include <memory>
#include <vector>

namespace Client
{

class GridBackdrop : public lyr::i_control
{
public:
    // `covered`: the rectangles the tiles will draw whole at this repaint.
    explicit GridBackdrop(std::function<std::vector<lyr::rect>()> covered) : covered_(std::move(covered)) {}

    // The parts of `area` outside every one of `covered`, as few rectangles as rows allow.
    static std::vector<lyr::rect> Uncovered(lyr::rect area, const std::vector<lyr::rect>& covered);

    void draw(lyr::graphic& surface, lyr::rect paint) override;
    void set_position(lyr::rect position) override { position_ = position; }
    lyr::rect position() const override { return position_; }
    void set_parent(std::shared_ptr<lyr::window> parent) override { parent_ = parent; }
    std::weak_ptr<lyr::window> parent() const override { return parent_; }
    void clear_parent() override { parent_.reset(); }
    void set_topmost(bool) override {}
    bool topmost() const override { return false; }
    void update_theme_control_name(std::string_view) override {}
    void update_theme(std::shared_ptr<lyr::i_theme>) override {}
    void show() override {}
    void hide() override {}
    bool showed() const override { return true; }
    void enable() override {}
    void disable() override {}
    bool enabled() const override { return true; }
    bool focused() const override { return false; }
    bool focusing() const override { return false; }
    lyr::error get_error() const override { return {}; }

private:
    std::function<std::vector<lyr::rect>()> covered_;
    lyr::rect position_{};
    std::weak_ptr<lyr::window> parent_;
};

} // namespace Client
