#pragma once

// The contract between a window and everything it holds: drawn on the window's surface when
// it repaints, fed the events the window routes to it. X event thread only; controls have no
// locks. No virtual destructor: controls live in shared pointers of their own class.

#include "toolkit/common.h"
#include "toolkit/error.h"
#include "toolkit/theme.h"

#include <memory>
#include <string_view>

namespace lyr
{

class graphic;
class window;

class i_control
{
public:
    // `paint` is the area being repainted, in top-level surface coordinates.
    virtual void draw(graphic& surface, rect paint) = 0;
    // In the coordinates of the window that holds the control.
    virtual void set_position(rect position) = 0;
    // In the coordinates of the top-level drawing surface.
    virtual rect position() const = 0;
    // Keeps the window weakly and subscribes to it with the control itself as bound control.
    virtual void set_parent(std::shared_ptr<window> parent) = 0;
    virtual std::weak_ptr<window> parent() const = 0;
    virtual void clear_parent() = 0;
    virtual void set_topmost(bool on) = 0;
    virtual bool topmost() const = 0;
    virtual void update_theme_control_name(std::string_view name) = 0;
    // An empty theme means the application's default theme.
    virtual void update_theme(std::shared_ptr<i_theme> theme) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool showed() const = 0;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual bool enabled() const = 0;
    virtual bool focused() const = 0;
    virtual bool focusing() const = 0;
    virtual error get_error() const = 0;

protected:
    ~i_control() = default;
};

} // namespace lyr
