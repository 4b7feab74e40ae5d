#include "toolkit/graphic.h"

#include "toolkit/wm_tools.h"

#include <cairo-xcb.h>
#include <utf8.h>
#include <xcb/xcb_image.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <mutex>

xcb_visualtype_t* default_visual_type(lyr::system_context& context)
{
    if (context.screen == nullptr)
        return nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(context.screen); depths.rem > 0; xcb_depth_next(&depths))
    {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals))
        {
            if (visuals.data->visual_id == context.screen->root_visual)
                return visuals.data;
        }
    }
    return nullptr;
}

namespace lyr
{

namespace
{

graphic* tm_graphic = nullptr;

constexpr bool no_fill(unsigned long color)
{
    return (color & 0xFF000000ul) == 0xFF000000ul;
}

void set_source(cairo_t* cr, unsigned long color)
{
    cairo_set_source_rgb(cr, static_cast<double>((color >> 16) & 0xFF) / 255.0,
                         static_cast<double>((color >> 8) & 0xFF) / 255.0, static_cast<double>(color & 0xFF) / 255.0);
}

// Texts come from settings, file names and other people: cairo takes only UTF-8, so a byte
// that is not part of a valid sequence is drawn and measured as U+FFFD instead.
void append_drawable(std::string& out, std::string_view text)
{
    if (utf8::find_invalid(text.begin(), text.end()) == text.end())
    {
        out.append(text);
        return;
    }
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(out));
}

} // namespace

graphic::graphic(system_context& context) : context_(context), primitives_(context) {}

graphic::~graphic()
{
    if (tm_graphic == this)
        tm_graphic = nullptr;
    release();
}

bool graphic::init(rect size, unsigned long background)
{
    size_ = size;
    background_ = background;
    if (context_.display == nullptr || pixmap_ != 0)
    {
        error_.type = error_type::already_started;
        error_.component = "graphic::init()";
        return false;
    }
    error_.clear();
    const auto width = static_cast<std::uint16_t>(size.width());
    const auto height = static_cast<std::uint16_t>(size.height());
    const xcb_drawable_t drawable = context_.wnd != 0 ? context_.wnd : context_.screen->root;
    const xcb_pixmap_t pixmap = xcb_generate_id(context_.connection);
    const auto cookie = xcb_create_pixmap_checked(context_.connection, context_.screen->root_depth, pixmap, drawable,
                                                  width, height);
    if (!check_cookie(cookie, context_.connection, error_, "graphic::init() xcb_create_pixmap"))
    {
        error_ = error(error_type::no_handle, "graphic::init() xcb_create_pixmap", "Can't create the x11 pixmap");
        return false;
    }
    pixmap_ = pixmap;
    xcb_visualtype_t* visual = default_visual_type(context_);
    cairo_surface_t* surface =
        visual != nullptr ? cairo_xcb_surface_create(context_.connection, pixmap_, visual, width, height) : nullptr;
    if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        if (surface != nullptr)
            cairo_surface_destroy(surface);
        error_ = error(error_type::no_handle, "graphic::init() cairo_xcb_surface_create", "Can't create the cairo surface");
        return false;
    }
    surface_ = surface;
    shapes_ = cairo_create(surface_);
    clear(size_);
    primitives_.init();
    return true;
}

void graphic::release()
{
    shared_.release(context_.connection);
    primitives_.release();
    if (shapes_ != nullptr)
    {
        cairo_destroy(shapes_);
        shapes_ = nullptr;
    }
    if (surface_ != nullptr)
    {
        cairo_surface_finish(surface_);
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
    }
    if (pixmap_ != 0)
    {
        if (context_.connection != nullptr)
            check_cookie(xcb_free_pixmap_checked(context_.connection, pixmap_), context_.connection, error_,
                         "graphic::release()");
        pixmap_ = 0;
    }
}

void graphic::set_background_color(unsigned long color)
{
    background_ = color;
    if (pixmap_ != 0 && surface_ != nullptr)
        draw_rect({0, 0, size_.width(), size_.height()}, color);
}

void graphic::clear(rect r)
{
    if (r.is_null())
        r = {0, 0, size_.width(), size_.height()};
    draw_rect(r, background_);
}

bool graphic::flush(rect r)
{
    if (context_.wnd == 0 || context_.connection == nullptr || pixmap_ == 0)
        return false;
    cairo_surface_flush(surface_);
    const auto cookie = xcb_copy_area_checked(
        context_.connection, pixmap_, context_.wnd, primitives_.get_gc(background_), static_cast<std::int16_t>(r.left),
        static_cast<std::int16_t>(r.top), static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
        static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height()));
    return check_cookie(cookie, context_.connection, error_, "graphic::end_drawing xcb_copy_area");
}

void graphic::draw_pixel(rect position, unsigned long color)
{
    if (pixmap_ == 0)
        return;
    cairo_surface_flush(surface_);
    const xcb_point_t point{static_cast<std::int16_t>(position.left), static_cast<std::int16_t>(position.top)};
    xcb_poly_point(context_.connection, XCB_COORD_MODE_ORIGIN, pixmap_, primitives_.get_gc(color), 1, &point);
    cairo_surface_mark_dirty(surface_);
}

void graphic::draw_line(rect line, unsigned long color, unsigned width)
{
    if (pixmap_ == 0)
        return;
    cairo_surface_flush(surface_);
    const xcb_gcontext_t gc = primitives_.get_gc(color);
    const xcb_point_t points[] = {{static_cast<std::int16_t>(line.left), static_cast<std::int16_t>(line.top)},
                                  {static_cast<std::int16_t>(line.right), static_cast<std::int16_t>(line.bottom)}};
    // The cached context keeps the server's default (thin) width between lines.
    if (width > 1)
    {
        const std::uint32_t value = width;
        xcb_change_gc(context_.connection, gc, XCB_GC_LINE_WIDTH, &value);
    }
    xcb_poly_line(context_.connection, XCB_COORD_MODE_ORIGIN, pixmap_, gc, 2, points);
    if (width > 1)
    {
        const std::uint32_t value = 0;
        xcb_change_gc(context_.connection, gc, XCB_GC_LINE_WIDTH, &value);
    }
    cairo_surface_mark_dirty(surface_);
}

void graphic::draw_rect(rect r, unsigned long color)
{
    if (shapes_ == nullptr)
        return;
    const int left = std::min(r.left, r.right);
    const int top = std::min(r.top, r.bottom);
    set_source(shapes_, color);
    cairo_rectangle(shapes_, left, top, std::abs(r.width()), std::abs(r.height()));
    cairo_fill(shapes_);
}

void graphic::draw_rect(rect r, unsigned long border_color, unsigned long fill_color, unsigned border_width,
                        unsigned radius)
{
    if (shapes_ == nullptr)
        return;
    const double L = r.left, T = r.top, R = r.right, B = r.bottom, rad = radius;
    cairo_new_path(shapes_);
    if (radius != 0)
    {
        cairo_arc(shapes_, R - rad, T + rad, rad, -M_PI / 2, 0);
        cairo_arc(shapes_, R - rad, B - rad, rad, 0, M_PI / 2);
        cairo_arc(shapes_, L + rad, B - rad, rad, M_PI / 2, M_PI);
        cairo_arc(shapes_, L + rad, T + rad, rad, M_PI, 3 * M_PI / 2);
    }
    else
    {
        cairo_move_to(shapes_, L, T);
        cairo_line_to(shapes_, R, T);
        cairo_line_to(shapes_, R, B);
        cairo_line_to(shapes_, L, B);
        cairo_line_to(shapes_, L, T);
    }
    cairo_close_path(shapes_);
    if (!no_fill(fill_color))
    {
        set_source(shapes_, fill_color);
        cairo_fill_preserve(shapes_);
    }
    set_source(shapes_, border_color);
    cairo_set_line_width(shapes_, border_width);
    if (border_width != 0)
        cairo_stroke(shapes_);
    else
        cairo_new_path(shapes_); // a zero-width stroke would still touch pixels in cairo
}

bool graphic::draw_graphic(rect r, graphic& source, int source_x, int source_y)
{
    if (pixmap_ == 0 || source.pixmap_ == 0)
        return false;
    cairo_surface_flush(source.surface_);
    cairo_surface_flush(surface_);
    const auto cookie = xcb_copy_area_checked(
        context_.connection, source.pixmap_, pixmap_, primitives_.get_gc(background_),
        static_cast<std::int16_t>(source_x), static_cast<std::int16_t>(source_y), static_cast<std::int16_t>(r.left),
        static_cast<std::int16_t>(r.top), static_cast<std::uint16_t>(r.right), static_cast<std::uint16_t>(r.bottom));
    const bool ok = check_cookie(cookie, context_.connection, error_, "graphic::draw_graphic() xcb_copy_area");
    cairo_surface_mark_dirty(surface_);
    return ok;
}

void graphic::draw_surface(cairo_surface_t& image, rect r)
{
    if (shapes_ == nullptr)
        return;
    const int width = cairo_image_surface_get_width(&image);
    const int height = cairo_image_surface_get_height(&image);
    cairo_save(shapes_);
    if (width == 0 || height == 0)
    {
        cairo_set_source_surface(shapes_, &image, r.left, r.top);
    }
    else
    {
        const double x_factor = static_cast<double>(r.width()) / width;
        const double y_factor = static_cast<double>(r.height()) / height;
        cairo_scale(shapes_, x_factor, y_factor);
        cairo_set_source_surface(shapes_, &image, r.left / x_factor, r.top / y_factor);
    }
    cairo_paint(shapes_);
    cairo_restore(shapes_);
}

bool graphic::draw_buffer(rect r, unsigned char* pixels, int source_x, int source_y)
{
    if (pixmap_ == 0 || pixels == nullptr)
        return false;
    const auto w = static_cast<std::uint16_t>(r.width());
    const auto h = static_cast<std::uint16_t>(r.height());
    xcb_connection_t* connection = context_.connection;
    const std::uint8_t depth = context_.screen->root_depth;

    // Straight onto the surface from memory the server maps: no copy through the socket and
    // no intermediate pixmap.
    cairo_surface_flush(surface_);
    const std::size_t surface_bytes =
        static_cast<std::size_t>(std::max(size_.width(), 1)) * static_cast<std::size_t>(std::max(size_.height(), 1)) * 4;
    if (source_x >= 0 && source_y >= 0 &&
        shared_.put(connection, pixmap_, primitives_.get_gc(background_), depth, pixels, w, h,
                    static_cast<std::uint16_t>(std::min<int>(source_x, w)),
                    static_cast<std::uint16_t>(std::min<int>(source_y, h)), w, h, static_cast<std::int16_t>(r.left),
                    static_cast<std::int16_t>(r.top), surface_bytes))
    {
        cairo_surface_mark_dirty(surface_);
        return true;
    }

    // Over the socket. A picture taken from its first column on goes straight onto the surface
    // in bands of whole rows, as a bare put would send it: no pixmap in between, no copy on
    // the server and no waits, which had cost a quarter more than the put itself.
    if (source_x == 0 && source_y >= 0)
    {
        const std::uint32_t stride = static_cast<std::uint32_t>(w) * 4;
        const std::uint64_t limit = static_cast<std::uint64_t>(xcb_get_maximum_request_length(connection)) * 4;
        const std::uint64_t room = limit > 64 ? limit - 64 : 0; // the request's own header
        const std::uint32_t band = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(room / std::max(stride, 1u), 1, h));
        const xcb_gcontext_t gc = primitives_.get_gc(background_);
        for (std::uint32_t y = static_cast<std::uint32_t>(std::min<int>(source_y, h)); y < h; y += band)
        {
            const std::uint32_t rows = std::min<std::uint32_t>(band, h - y);
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc, w, static_cast<std::uint16_t>(rows),
                          static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top + (y - source_y)), 0,
                          depth, rows * stride, pixels + static_cast<std::size_t>(y) * stride);
        }
        cairo_surface_mark_dirty(surface_);
        return true;
    }

    // A picture taken from further right: its rows are not contiguous, so the whole picture
    // goes into a pixmap of its own and the part asked for is copied from there.
    const xcb_pixmap_t frame = xcb_generate_id(connection);
    if (!check_cookie(xcb_create_pixmap_checked(connection, depth, frame, pixmap_, w, h), connection, error_,
                      "graphic::draw_buffer() xcb_create_pixmap"))
        return false;

    // Described in place: the caller's buffer is sent as it is, never copied here.
    xcb_image_t* image = xcb_image_create_native(connection, w, h, XCB_IMAGE_FORMAT_Z_PIXMAP, depth, nullptr,
                                                 static_cast<std::uint32_t>(w) * h * 4, pixels);
    if (image == nullptr || image->stride != static_cast<std::uint32_t>(w) * 4)
    {
        if (image != nullptr)
            xcb_image_destroy(image);
        error_ = error(error_type::no_handle, "graphic::draw_buffer()", "xcb_image_create_native error");
        xcb_free_pixmap(connection, frame);
        return false;
    }
    const xcb_gcontext_t gc = primitives_.get_gc(background_);
    // In bands of whole rows that each fit one request: a picture larger than the server's
    // request limit (a 4K tile is twice the usual 16 MB) sent at once would make the
    // library close the connection, and with it every window of the process.
    const std::uint32_t stride = image->stride;
    const std::uint64_t limit = static_cast<std::uint64_t>(xcb_get_maximum_request_length(connection)) * 4;
    const std::uint64_t room = limit > 64 ? limit - 64 : 0; // the request's own header
    const std::uint32_t band = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(room / stride, 1, h));
    for (std::uint32_t y = 0; y < h; y += band)
    {
        const std::uint32_t rows = std::min<std::uint32_t>(band, h - y);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, frame, gc, w, static_cast<std::uint16_t>(rows), 0,
                      static_cast<std::int16_t>(y), 0, depth, rows * stride,
                      pixels + static_cast<std::size_t>(y) * stride);
    }
    xcb_image_destroy(image); // frees the description only; the pixels stay the caller's

    cairo_surface_flush(surface_);
    const auto cookie = xcb_copy_area_checked(connection, frame, pixmap_, gc, static_cast<std::int16_t>(source_x),
                                              static_cast<std::int16_t>(source_y), static_cast<std::int16_t>(r.left),
                                              static_cast<std::int16_t>(r.top), w, h);
    xcb_free_pixmap(connection, frame);
    const bool ok = check_cookie(cookie, connection, error_, "graphic::draw_buffer() xcb_copy_area");
    cairo_surface_mark_dirty(surface_);
    return ok;
}

bool graphic::try_measure_text(std::string_view text, const font& f, rect& result)
{
    result = {};
    if (text.empty())
    {
        result = {0, 0, 0, f.size};
        return true;
    }
    if (surface_ == nullptr)
    {
        error_ = error(error_type::no_handle, "graphic::measure_text()", "No cairo surface");
        return false;
    }
    cairo_t* cr = primitives_.get_font(f, surface_);
    if (cr == nullptr)
    {
        error_ = error(error_type::no_handle, "graphic::measure_text()", "No cairo font context");
        return false;
    }
    // Ink extents drop leading and trailing spaces; framing the text with dots keeps them.
    std::string framed;
    framed.reserve(text.size() + 2);
    framed.push_back('.');
    append_drawable(framed, text);
    framed.push_back('.');
    cairo_text_extents_t dot{};
    cairo_text_extents_t whole{};
    cairo_text_extents(cr, ".", &dot);
    cairo_text_extents(cr, framed.c_str(), &whole);
    if (!text_call_ok(cr, f, "graphic::measure_text()"))
        return false;
    result = {0, 0, static_cast<std::int32_t>(std::ceil(whole.width - 3 * dot.width)),
              static_cast<std::int32_t>(std::ceil(whole.height))};
    return true;
}

bool graphic::text_call_ok(cairo_t* cr, const font& f, std::string_view component)
{
    const cairo_status_t status = cairo_status(cr);
    if (status == CAIRO_STATUS_SUCCESS)
        return true;
    error_ = error(error_type::system_error, component, cairo_status_to_string(status));
    // A cairo context keeps its first error and ignores every later call: left in place, this
    // font would draw nothing and measure 0 on this surface from now on.
    primitives_.drop_font(f);
    return false;
}

rect graphic::measure_text(std::string_view text, const font& f)
{
    rect result;
    try_measure_text(text, f, result);
    return result;
}

void graphic::draw_text(rect position, std::string_view text, unsigned long color, const font& f)
{
    if (surface_ == nullptr)
    {
        error_ = error(error_type::no_handle, "graphic::draw_text()", "No cairo surface");
        return;
    }
    cairo_t* cr = primitives_.get_font(f, surface_);
    if (cr == nullptr)
    {
        error_ = error(error_type::no_handle, "graphic::draw_text()", "No cairo font context");
        return;
    }
    set_source(cr, color);
    // In 64 bits: a font set by hand (not read from a theme) may be of any size.
    cairo_move_to(cr, position.left, static_cast<double>(position.top + (static_cast<std::int64_t>(f.size) * 5) / 6));
    std::string line;
    append_drawable(line, text.substr(0, text.find('\0')));
    cairo_show_text(cr, line.c_str());
    text_call_ok(cr, f, "graphic::draw_text()");
}

namespace
{
// Guards every text size cache's entries. Controls measure their texts where they are made,
// which need not be the event thread that measures while it draws, so the shared cache
// behind measure_text is reached from several threads.
std::mutex text_cache_mutex;
} // namespace

std::optional<std::pair<std::int32_t, std::int32_t>> text_size_cache::find(const std::string& key)
{
    std::lock_guard lock(text_cache_mutex);
    const auto it = index_.find(key);
    if (it == index_.end())
        return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void text_size_cache::store(const std::string& key, std::pair<std::int32_t, std::int32_t> size)
{
    if (capacity_ == 0)
        return;
    std::lock_guard lock(text_cache_mutex);
    if (const auto it = index_.find(key); it != index_.end())
    {
        it->second->second = size;
        order_.splice(order_.begin(), order_, it->second);
        return;
    }
    if (index_.size() >= capacity_)
    {
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(key, size);
    index_.emplace(key, order_.begin());
}

void text_size_cache::clear()
{
    std::lock_guard lock(text_cache_mutex);
    index_.clear();
    order_.clear();
}

text_size_cache& tm_cache()
{
    // Never destroyed: the event thread may still be drawing while the program's statics go
    // at exit, and this one comes to life after the listener, so it would go first.
    static auto* cache = new text_size_cache();
    return *cache;
}

std::uint64_t font_hash(const font& f)
{
    return std::hash<std::string>{}(f.name + std::to_string(f.size) + std::to_string(f.decorations));
}

rect measure_text(std::string_view text, const font& f, graphic* surface)
{
    if (text.empty())
        return {0, 0, 0, f.size};
    const std::string key =
        std::to_string(std::hash<std::string_view>{}(text)) + "_" + std::to_string(font_hash(f));
    if (const auto hit = tm_cache().find(key))
        return {0, 0, hit->first, hit->second};
    graphic* measurer = surface != nullptr ? surface : tm_graphic;
    if (measurer == nullptr)
        return {0, 0, 0, f.size};
    rect result;
    if (measurer->try_measure_text(text, f, result))
        tm_cache().store(key, {result.width(), result.height()});
    return result;
}

void init_text_measurer(graphic& surface)
{
    tm_graphic = &surface;
}

} // namespace lyr
