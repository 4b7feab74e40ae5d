#pragma once

// The toolkit's clickable control: push button, image button, image with text, switcher,
// radio, anchor and tab, chosen by its view. A click is a left press and a left release both
// on the button. X event thread only; no locks.

#include "toolkit/control.h"
#include "toolkit/graphic.h"
#include "toolkit/system_event.h"
#include "toolkit/theme.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

class image;
class tooltip;

enum class button_view : std::int32_t
{
    text = 0,
    image = 1,
    image_with_text_right = 2,
    image_with_text_below = 3,
    switcher = 4,
    radio = 5,
    anchor = 6,
    tab = 7,
};

class button : public i_control, public std::enable_shared_from_this<button>
{
public:
    button(std::string_view caption, std::function<void()> click, std::string_view theme_control_name,
           std::shared_ptr<i_theme> theme);
    button(std::string_view caption, std::function<void()> click, button_view view,
           std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    button(std::string_view caption, std::function<void()> click, button_view view,
           const std::vector<unsigned char>& image, int image_size, std::string_view theme_control_name,
           std::shared_ptr<i_theme> theme);
    // The picture is looked up in the image folder of the button's theme.
    button(std::string_view caption, std::function<void()> click, button_view view, std::string_view image_file,
           int image_size, std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    ~button();
    button(const button&) = delete;
    button& operator=(const button&) = delete;

    void set_caption(std::string_view text);
    const std::string& caption() const { return caption_; }
    // Whether a switch's or radio's caption was once too wide for its place and was shortened
    // with "…" (the caption keeps the shortened text).
    bool cut() const { return cut_; }
    // Whether the button was too narrow for its caption (or picture) at a draw since it was
    // last placed, and widened itself past the place it was given.
    bool widened() const { return widened_; }
    void set_image(const std::vector<unsigned char>& png);
    // A button without a picture looks the file up in the default theme's image folder.
    void set_image(std::string_view file_name);
    void set_button_view(button_view view);
    button_view view() const { return view_; }
    void turn(bool on);
    bool turned() const { return turned_; }
    void enable_focusing() { focusing_ = true; }
    void disable_focusing() { focusing_ = false; }
    void set_callback(std::function<void()> click) { click_ = std::move(click); }

    void draw(graphic& surface, rect paint) override;
    void set_position(rect position) override
    {
        position_ = position;
        widened_ = false;
    }
    rect position() const override;
    void set_parent(std::shared_ptr<window> parent) override;
    std::weak_ptr<window> parent() const override { return parent_; }
    void clear_parent() override;
    void set_topmost(bool on) override { topmost_ = on; }
    bool topmost() const override { return topmost_; }
    void update_theme_control_name(std::string_view name) override;
    void update_theme(std::shared_ptr<i_theme> theme) override;
    void show() override;
    void hide() override;
    bool showed() const override { return showed_; }
    void enable() override;
    void disable() override;
    bool enabled() const override { return enabled_; }
    bool focused() const override { return focused_ && enabled_ && showed_; }
    bool focusing() const override { return focusing_ && enabled_ && showed_; }
    error get_error() const override { return error_; }

    // The stored rectangle, as the button grew it.
    rect stored_position() const { return position_; }
    // The box shown under an image button while the pointer is over it.
    const std::shared_ptr<tooltip>& get_tooltip() const { return tooltip_; }

private:
    void receive(const event& e);
    void redraw();
    // Gives the button its picture from theme bytes, made or changed, and keeps the image's error.
    void set_picture(const std::vector<std::uint8_t>& png, std::string_view operation);
    void keep_image_error(std::string_view operation);

    button_view view_ = button_view::text;
    std::string caption_;
    std::shared_ptr<image> image_;
    int image_size_ = 0;
    std::shared_ptr<tooltip> tooltip_;
    std::function<void()> click_;
    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    rect position_{};
    std::weak_ptr<window> parent_;
    std::string subscription_;
    bool showed_ = true;
    bool enabled_ = true;
    bool topmost_ = false;
    bool active_ = false;
    bool focused_ = false;
    bool focusing_ = false;
    bool pressed_ = false;
    bool turned_ = false;
    bool cut_ = false;
    bool widened_ = false;
    rect text_size_{};
    error error_;
};

} // namespace lyr
