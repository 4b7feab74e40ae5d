#pragma once

// The off-screen surface a window and its controls draw on: an X pixmap with a cairo XCB
// surface over it. Fills, frames, text and images go through cairo; pixels, lines, copies
// and raw video frames through core X requests. Nothing reaches the screen until flush.
// X event thread only; no locks.

#include "toolkit/common.h"
#include "toolkit/error.h"
#include "toolkit/primitive_container.h"
#include "toolkit/shared_pixels.h"

#include <cairo.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace lyr
{

class graphic
{
public:
    explicit graphic(system_context& context);
    ~graphic();
    graphic(const graphic&) = delete;
    graphic& operator=(const graphic&) = delete;

    // Creates the pixmap (size.width x size.height) and its cairo surface and fills it with
    // `background`. A second init without release is refused with already_started.
    bool init(rect size, unsigned long background);
    void release();
    rect max_size() const { return size_; }

    void set_background_color(unsigned long color);
    // Fills with the background; the null rect means the whole surface.
    void clear(rect r);
    // Copies the rect of the pixmap to the same place on the window.
    bool flush(rect r);

    // A point at (left, top).
    void draw_pixel(rect position, unsigned long color);
    // A line from (left, top) to (right, bottom); widths 0 and 1 both give one pixel.
    void draw_line(rect line, unsigned long color, unsigned width);
    // Fills the area between the edges, whichever way round they are given.
    void draw_rect(rect r, unsigned long color);
    // A framed rectangle; a fill colour of 0xFF000000 or above means no fill.
    void draw_rect(rect r, unsigned long border_color, unsigned long fill_color, unsigned border_width,
                   unsigned radius);
    // Copies `right` x `bottom` pixels from (source_x, source_y) of `source` to (left, top).
    bool draw_graphic(rect r, graphic& source, int source_x, int source_y);
    // Paints an image surface scaled to cover the rect exactly.
    void draw_surface(cairo_surface_t& image, rect r);
    // Puts a frame in the server's native 32-bit layout (blue, green, red, unused on the usual
    // visual), width x height of the rect, from (source_x, source_y) to (left, top).
    bool draw_buffer(rect r, unsigned char* pixels, int source_x, int source_y);

    xcb_pixmap_t drawable() const { return pixmap_; }
    cairo_surface_t* surface() const { return surface_; }

    // The uncached size of one line of text, left and top 0.
    rect measure_text(std::string_view text, const font& f);
    // The baseline sits five sixths of the font size below `top`.
    void draw_text(rect position, std::string_view text, unsigned long color, const font& f);

    error get_error() const { return error_; }

    // As measure_text, telling whether the measurement succeeded (a failed one is all 0).
    bool try_measure_text(std::string_view text, const font& f, rect& result);

private:
    // After a text call: true when cairo took it; otherwise records the error and drops the
    // font's context so the next text call starts on a fresh one.
    bool text_call_ok(cairo_t* cr, const font& f, std::string_view component);

    system_context& context_;
    primitive_container primitives_;
    rect size_{};
    unsigned long background_ = 0;
    xcb_pixmap_t pixmap_ = 0;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* shapes_ = nullptr; // fills, frames and images
    shared_pixels shared_;      // raw frames, when the server can map our memory
    error error_;
};

// The process-wide cache of text sizes, keyed by hashes of the text and the font (the text
// itself is not kept). Bounded: the least recently used entry goes when it is full.
class text_size_cache
{
public:
    static constexpr std::size_t default_capacity = 65536;

    explicit text_size_cache(std::size_t capacity = default_capacity) : capacity_(capacity) {}

    std::optional<std::pair<std::int32_t, std::int32_t>> find(const std::string& key);
    void store(const std::string& key, std::pair<std::int32_t, std::int32_t> size);
    std::size_t size() const { return index_.size(); }
    std::size_t capacity() const { return capacity_; }
    void clear();

private:
    using entry = std::pair<std::string, std::pair<std::int32_t, std::int32_t>>;

    std::size_t capacity_;
    std::list<entry> order_; // most recently used first
    std::unordered_map<std::string, std::list<entry>::iterator> index_;
};

// The cache behind lyr::measure_text.
text_size_cache& tm_cache();

// The cached size of a text: from the given surface, else from the one init_text_measurer
// set; with neither {0, 0, 0, size} and nothing is stored. A failed measurement is not stored.
rect measure_text(std::string_view text, const font& f, graphic* surface = nullptr);
// A surface that is destroyed stops being the measurer by itself.
void init_text_measurer(graphic& surface);
std::uint64_t font_hash(const font& f);

} // namespace lyr

// The screen's root visual, or null when no visual matches.
xcb_visualtype_t* default_visual_type(lyr::system_context& context);
