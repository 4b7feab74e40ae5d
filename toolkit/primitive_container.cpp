/*
 * Looks up drawing contexts by colour or by font and creates them on a miss. The maps own what
 * they hold, so callers must not free a returned handle; drop_font and release do that. The last
 * failure stays in error_ until init clears it.
 */
#include "toolkit/primitive_container.h"

namespace lyr
{

xcb_gcontext_t primitive_container::get_gc(unsigned long color)
{
    if (context_.connection == nullptr)
    {
        error_ = error(error_type::no_handle, "primitive_container::get_gc(color)", "no context_.connection");
        return 0xFFFFFFFFu;
    }
    if (const auto it = gcs_.find(color); it != gcs_.end())
        return it->second;
    // A surface made before its window exists draws on a pixmap of the root's depth, which
    // a context made on the root serves as well.
    const xcb_drawable_t drawable =
        context_.wnd != 0 ? context_.wnd : (context_.screen != nullptr ? context_.screen->root : 0);
    const xcb_gcontext_t gc = xcb_generate_id(context_.connection);
    // XCB takes attribute values as 32-bit words, so the colour is narrowed here while the map key
    // keeps its full width.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(color)};
    xcb_create_gc(context_.connection, gc, drawable, XCB_GC_FOREGROUND, values);
    gcs_.emplace(color, gc);
    return gc;
}

cairo_t* primitive_container::get_font(const font& f, cairo_surface_t* surface)
{
    if (surface == nullptr)
        return nullptr;
    // The surface is not part of the key: a hit returns the context bound to the surface of the
    // first call, so release has to come before a change of surface.
    font_key key{f.name, f.size, f.decorations};
    if (const auto it = fonts_.find(key); it != fonts_.end())
        return it->second;
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, f.name.c_str(),
                           (f.decorations & italic) != 0 ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           (f.decorations & bold) != 0 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, f.size);
    // cairo_create never returns null and a cairo error sticks to its context, so this one check
    // covers the creation, the face and the size.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    {
        error_ = error(error_type::no_handle, "primitive_container::get_font()", cairo_status_to_string(cairo_status(cr)));
        cairo_destroy(cr);
        return nullptr;
    }
    fonts_.emplace(std::move(key), cr);
    return cr;
}

void primitive_container::drop_font(const font& f)
{
    const auto it = fonts_.find(font_key{f.name, f.size, f.decorations});
    if (it == fonts_.end())
        return;
    cairo_destroy(it->second);
    fonts_.erase(it);
}

void primitive_container::release()
{
    // Freeing a graphics context needs the connection, so release must run before it is closed;
    // the cairo contexts are destroyed either way.
    if (context_.connection != nullptr)
    {
        for (const auto& [color, gc] : gcs_)
            xcb_free_gc(context_.connection, gc);
        gcs_.clear();
    }
    for (const auto& [key, cr] : fonts_)
        cairo_destroy(cr);
    fonts_.clear();
}

} // namespace lyr
