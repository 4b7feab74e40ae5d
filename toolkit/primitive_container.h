#pragma once

#include "toolkit/common.h"
#include "toolkit/error.h"

#include <cairo.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

namespace lyr
{

// A surface's caches: one X graphics context per foreground colour and one cairo context per
// font, made on first use and kept until release, so steady drawing creates nothing.
// X event thread only.
class primitive_container
{
public:
    explicit primitive_container(system_context& context) : context_(context) {}
    ~primitive_container() { release(); }
    primitive_container(const primitive_container&) = delete;
    primitive_container& operator=(const primitive_container&) = delete;

    // The graphics context whose foreground is `color`; all bits set without a connection.
    xcb_gcontext_t get_gc(unsigned long color);
    // A cairo context on `surface` with the font selected; null for a null surface or when
    // cairo cannot make one.
    cairo_t* get_font(const font& f, cairo_surface_t* surface);
    // Forgets the font's context (cairo keeps a context that failed failed for good): the
    // next get_font makes a new one.
    void drop_font(const font& f);

    void init() { error_.clear(); }
    void release();
    error get_error() const { return error_; }

private:
    using font_key = std::tuple<std::string, std::int32_t, std::uint32_t>;

    system_context& context_;
    error error_;
    std::map<unsigned long, xcb_gcontext_t> gcs_;
    std::map<font_key, cairo_t*> fonts_;
};

} // namespace lyr
