/*
 * Loads PNG pictures into cairo surfaces and paints one of them, scaled, as a control. Taking
 * bytes or a file only records what is pending; picture() decodes it at the first draw or size
 * query and then drops the pending source, so this happens once. The control owns the decoded
 * surface and frees it before a replacement and on destruction. A file picture remembers its theme
 * folder, and draw takes the file again when that folder has changed. The free loading functions
 * decode at once into a surface their caller owns.
 */
#include "toolkit/image.h"

#include "toolkit/graphic.h"
#include "toolkit/path_tools.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lyr
{

namespace
{

struct png_bytes
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

cairo_status_t read_png_bytes(void* closure, unsigned char* out, unsigned int length)
{
    auto* r = static_cast<png_bytes*>(closure);
    // `at` never passes `size`, so the subtraction cannot wrap. A short read is refused whole:
    // with 100 bytes, `at` 96 and a request for 8, only 4 remain and cairo gets a read error.
    if (r->size - r->at < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

void load_image_from_file(std::string_view file_name, std::string_view folder, cairo_surface_t*& picture,
                          error& result)
{
    std::string path(folder);
    path += '/';
    path += file_name;
    path = real_path(path);

    // Opening the file first tells a missing file, which is reported, from a bad PNG, which is
    // not.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
    {
        // Saved before the strings below are built, which could change errno.
        const int code = errno;
        result = error(error_type::file_not_found, "image::load_image_from_file()",
                       "unable to open image file: " + path + " errno: " + std::to_string(code));
        return;
    }
    std::fclose(f);
    // The previous picture is released here so a reload never leaks it.
    free_image(picture);
    picture = cairo_image_surface_create_from_png(path.c_str());
}

void load_image_from_data(const std::vector<std::uint8_t>& png, cairo_surface_t*& picture)
{
    free_image(picture);
    png_bytes reader{png.data(), png.size()};
    picture = cairo_image_surface_create_from_png_stream(read_png_bytes, &reader);
}

void free_image(cairo_surface_t*& picture)
{
    if (picture != nullptr)
        cairo_surface_destroy(picture);
    picture = nullptr;
}

image::image(const std::vector<std::uint8_t>& png)
{
    take(png);
}

image::image(std::string_view file_name, std::shared_ptr<i_theme> theme)
    : theme_(std::move(theme)), file_name_(file_name)
{
    take_file();
}

image::~image()
{
    free_image(picture_);
}

std::string image::folder() const
{
    return theme_string("image", "path", theme_);
}

void image::take(const std::vector<std::uint8_t>& png)
{
    free_image(picture_);
    pending_path_.clear();
    pending_png_ = png;
    loaded_folder_ = folder();
}

void image::take_file()
{
    free_image(picture_);
    pending_png_.clear();
    pending_path_.clear();
    // Recorded before the open, so draw does not look again for a file missing from this folder
    // until the folder changes.
    loaded_folder_ = folder();
    std::string path = loaded_folder_;
    path += '/';
    path += file_name_;
    path = real_path(path);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
    {
        const int code = errno;
        error_ = error(error_type::file_not_found, "image::load_image_from_file()",
                       "unable to open image file: " + path + " errno: " + std::to_string(code));
        return;
    }
    std::fclose(f);
    pending_path_ = std::move(path);
}

cairo_surface_t* image::picture() const
{
    if (!pending_png_.empty())
    {
        load_image_from_data(pending_png_, picture_);
        // The swap gives the memory back, which clear() need not do, and marks the bytes as done
        // even if they did not decode.
        std::vector<std::uint8_t>().swap(pending_png_);
    }
    else if (!pending_path_.empty())
    {
        free_image(picture_);
        picture_ = cairo_image_surface_create_from_png(pending_path_.c_str());
        std::string().swap(pending_path_);
    }
    return picture_;
}

void image::change_image(const std::vector<std::uint8_t>& png)
{
    take(png);
    redraw();
}

void image::change_image(std::string_view file_name)
{
    file_name_ = file_name;
    take_file();
    redraw();
}

std::int32_t image::width() const
{
    cairo_surface_t* p = picture();
    return p != nullptr ? cairo_image_surface_get_width(p) : 0;
}

std::int32_t image::height() const
{
    cairo_surface_t* p = picture();
    return p != nullptr ? cairo_image_surface_get_height(p) : 0;
}

rect image::position() const
{
    return get_control_position(position_, parent_);
}

void image::draw(graphic& surface, rect)
{
    if (!showed_ || (position_.left == 0 && position_.top == 0 && position_.right == 0 && position_.bottom == 0))
        return;
    // This comes before picture(), so that this very draw shows the file from the new folder.
    if (!file_name_.empty() && folder() != loaded_folder_)
        take_file();
    cairo_surface_t* p = picture();
    // A picture that failed to decode has no pixels to paint.
    if (p == nullptr || width() == 0 || height() == 0)
        return;
    surface.draw_surface(*p, position());
}

void image::update_theme(std::shared_ptr<i_theme> theme)
{
    // A null theme does not replace one already set.
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    // The copy keeps the argument apart from file_name_, which change_image assigns to.
    if (!file_name_.empty())
        change_image(std::string(file_name_));
}

void image::redraw()
{
    if (!showed_)
        return;
    if (const auto w = parent_.lock())
        w->redraw(position(), false);
}

void image::show()
{
    showed_ = true;
    if (const auto w = parent_.lock())
        w->redraw(position(), false);
}

void image::hide()
{
    showed_ = false;
    // redraw() would return at once now that showed_ is false, so the window is asked directly.
    if (const auto w = parent_.lock())
        w->redraw(position(), true);
}

} // namespace lyr
