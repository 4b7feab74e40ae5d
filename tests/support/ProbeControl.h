#pragma once

// A control that only records: what a window routes to it, in order, and how often it was
// drawn. It takes the focus when told to, as every focusable control does, so tests can follow
// the window's focus rules through real X input. Handlers run on the toolkit's event thread.

#include "toolkit/control.h"
#include "toolkit/graphic.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tqtest
{

class ProbeControl : public lyr::i_control, public std::enable_shared_from_this<ProbeControl>
{
public:
    explicit ProbeControl(bool focusing = true, unsigned long color = 0x00FF00) : focusing_(focusing), color_(color) {}

    void draw(lyr::graphic& surface, lyr::rect) override
    {
        ++draws;
        if (showed_ && !position_.is_null())
            surface.draw_rect(position(), color_);
    }
    void set_position(lyr::rect r) override { position_ = r; }
    lyr::rect position() const override { return lyr::get_control_position(position_, parent_); }
    void set_parent(std::shared_ptr<lyr::window> w) override
    {
        // A window joining its parent hands its controls the window again: keep one subscription.
        if (const auto old = parent_.lock(); old && !id_.empty())
            old->unsubscribe(id_);
        parent_ = w;
        ++parents_set;
        id_ = w->subscribe([this](const lyr::event& e) { Receive(e); }, static_cast<lyr::event_type>(15),
                           shared_from_this());
    }
    std::weak_ptr<lyr::window> parent() const override { return parent_; }
    void clear_parent() override
    {
        if (const auto w = parent_.lock())
            w->unsubscribe(id_);
        parent_.reset();
    }
    void set_topmost(bool on) override { topmost_ = on; }
    bool topmost() const override { return topmost_; }
    void update_theme_control_name(std::string_view) override {}
    void update_theme(std::shared_ptr<lyr::i_theme>) override {}
    void show() override { showed_ = true; }
    void hide() override { showed_ = false; }
    bool showed() const override { return showed_; }
    void enable() override { enabled_ = true; }
    void disable() override { enabled_ = false; }
    bool enabled() const override { return enabled_; }
    bool focused() const override { return focused_; }
    bool focusing() const override { return focusing_; }
    lyr::error get_error() const override { return {}; }

    std::vector<lyr::event> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // The mouse event types received, in order.
    std::vector<lyr::mouse_event_type> mouse()
    {
        std::vector<lyr::mouse_event_type> out;
        for (const auto& e : events())
            if (e.type == lyr::event_type::mouse)
                out.push_back(e.mouse_event.type);
        return out;
    }
    std::size_t count(lyr::internal_event_type type)
    {
        std::size_t n = 0;
        for (const auto& e : events())
            n += e.type == lyr::event_type::internal && e.internal_event.type == type ? 1 : 0;
        return n;
    }

    std::atomic<int> draws{0};
    int parents_set = 0;

private:
    void Receive(const lyr::event& e)
    {
        if (e.type == lyr::event_type::internal && e.internal_event.type == lyr::internal_event_type::set_focus)
            focused_ = focusing_;
        if (e.type == lyr::event_type::internal && e.internal_event.type == lyr::internal_event_type::remove_focus)
            focused_ = false;
        std::lock_guard lock(mutex_);
        events_.push_back(e);
    }

    bool focusing_;
    unsigned long color_;
    lyr::rect position_{};
    std::weak_ptr<lyr::window> parent_;
    std::string id_;
    bool topmost_ = false;
    bool showed_ = true;
    bool enabled_ = true;
    std::atomic<bool> focused_{false};
    std::mutex mutex_;
    std::vector<lyr::event> events_;
};

} // namespace tqtest
