#pragma once

// One PNG picture scaled into its rectangle, from bytes or from a file in the theme's image
// folder; also the loading functions every picture of the toolkit goes through. Takes no input
// and no focus. X event thread only; no locks.
//
// A picture is decoded when it is first drawn or measured, not when it is made: a window makes
// the buttons of every dialog it may open, and decoding all their pictures at start would
// hold up the first picture of the window for ones nobody has seen yet. A missing file is
// still reported when the image is made.

#include "toolkit/control.h"
#include "toolkit/error.h"
#include "toolkit/theme.h"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

// Opens folder + "/" + file_name ("~/" expanded). A file that cannot be opened sets `result`
// and leaves `picture` untouched; one that is not a PNG gives a 0 x 0 picture and no error.
void load_image_from_file(std::string_view file_name, std::string_view folder, cairo_surface_t*& picture,
                          error& result);
// Bytes that are not a PNG give cairo's error surface, 0 x 0, and nothing is recorded.
void load_image_from_data(const std::vector<std::uint8_t>& png, cairo_surface_t*& picture);
void free_image(cairo_surface_t*& picture);

class image : public i_control, public std::enable_shared_from_this<image>
{
public:
    explicit image(const std::vector<std::uint8_t>& png);
    image(std::string_view file_name, std::shared_ptr<i_theme> theme);
    ~image();
    image(const image&) = delete;
    image& operator=(const image&) = delete;

    void change_image(const std::vector<std::uint8_t>& png);
    void change_image(std::string_view file_name);
    std::int32_t width() const;
    std::int32_t height() const;

    void draw(graphic& surface, rect paint) override;
    void set_position(rect position) override { position_ = position; }
    rect position() const override;
    void set_parent(std::shared_ptr<window> parent) override { parent_ = parent; }
    std::weak_ptr<window> parent() const override { return parent_; }
    void clear_parent() override { parent_.reset(); }
    void set_topmost(bool on) override { topmost_ = on; }
    bool topmost() const override { return topmost_; }
    void update_theme_control_name(std::string_view) override {}
    void update_theme(std::shared_ptr<i_theme> theme) override;
    void show() override;
    void hide() override;
    bool showed() const override { return showed_; }
    void enable() override {}
    void disable() override {}
    bool enabled() const override { return true; }
    bool focused() const override { return false; }
    bool focusing() const override { return false; }
    error get_error() const override { return error_; }

private:
    void redraw();
    std::string folder() const;
    // Sets what is to be decoded: bytes, or the file (its place checked now).
    void take(const std::vector<std::uint8_t>& png);
    void take_file();
    // The decoded picture, decoding what is pending first; null when there is none.
    cairo_surface_t* picture() const;

    std::shared_ptr<i_theme> theme_;
    rect position_{};
    std::weak_ptr<window> parent_;
    bool showed_ = true;
    bool topmost_ = false;
    std::string file_name_;
    // Waiting to be decoded: bytes, or the path of a file (at most one of them).
    mutable std::vector<std::uint8_t> pending_png_;
    mutable std::string pending_path_;
    // The theme's picture folder the picture was last taken from: a picture drawn by a list's
    // or a dialog's own drawing is no control of any window, so no theme update reaches it,
    // and it follows a switched theme when it is next drawn.
    std::string loaded_folder_;
    mutable cairo_surface_t* picture_ = nullptr;
    error error_;
};

} // namespace lyr
