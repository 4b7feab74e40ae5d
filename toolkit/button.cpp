/*
 * Turns window events into state flags and a click callback, and paints a control from those
 * flags. set_parent ties the button to a window by subscribing receive and adding the tooltip;
 * clear_parent and the destructor undo both. Changes such as a new caption end in redraw, which
 * asks the window for a repaint, and draw then does layout and painting. draw also writes state:
 * it caches the caption's size, may enlarge the stored rectangle and ask for another pass, and may
 * shorten a toggle's caption. Picture failures are kept in error_ for get_error.
 */
#include "toolkit/button.h"

#include "toolkit/image.h"
#include "toolkit/tooltip.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/window.h"
#include "toolkit/wm_tools.h"

#include <algorithm>

namespace lyr
{

namespace
{

// The views whose click flips turned_; with the others it changes only when turn is called from
// outside.
bool is_toggle(button_view view)
{
    return view == button_view::switcher || view == button_view::radio;
}

} // namespace

// The other constructors delegate here and set their view afterwards. The theme argument has been
// moved into theme_ by the time the body runs, so the body must read the member.
button::button(std::string_view caption, std::function<void()> click, std::string_view theme_control_name,
               std::shared_ptr<i_theme> theme)
    : caption_(caption), click_(std::move(click)), theme_control_name_(theme_control_name), theme_(std::move(theme))
{
    tooltip_ = std::make_shared<tooltip>(caption_, "tooltip", theme_);
    // Read once: a later theme change leaves focusing_ alone, and enable_focusing or
    // disable_focusing override it.
    focusing_ = theme_dimension(theme_control_name_, "focusing", theme_) != 0;
}

button::button(std::string_view caption, std::function<void()> click, button_view view,
               std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : button(caption, std::move(click), theme_control_name, std::move(theme))
{
    view_ = view;
    // turned_ starts false, so a toggle starts with its "off" picture. image_size_ stays 0 here
    // because draw takes a toggle picture's size from the image itself.
    if (view_ == button_view::switcher)
        set_picture(theme_image("button_switcher_off", theme_), "button::constructor[image from theme standart buttons]");
    else if (view_ == button_view::radio)
        set_picture(theme_image("button_radio_off", theme_), "button::constructor[image from theme standart buttons]");
}

button::button(std::string_view caption, std::function<void()> click, button_view view,
               const std::vector<unsigned char>& png, int image_size, std::string_view theme_control_name,
               std::shared_ptr<i_theme> theme)
    : button(caption, std::move(click), theme_control_name, std::move(theme))
{
    view_ = view;
    // The side of the square that draw reserves for the picture in the image views; set_image does
    // not change it.
    image_size_ = image_size;
    image_ = std::make_shared<image>(png);
    keep_image_error("button::constructor[image from data]");
}

button::button(std::string_view caption, std::function<void()> click, button_view view, std::string_view image_file,
               int image_size, std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : button(caption, std::move(click), theme_control_name, std::move(theme))
{
    view_ = view;
    image_size_ = image_size;
    image_ = std::make_shared<image>(image_file, theme_);
    keep_image_error("button::constructor[image from file]");
}

button::~button()
{
    // Leaves a live window as clear_parent does, without a shared reference to itself.
    if (const auto w = parent_.lock())
    {
        w->unsubscribe(subscription_);
        w->remove_control(tooltip_);
    }
}

void button::keep_image_error(std::string_view operation)
{
    // The image keeps its last failure until another one: the button shows it under the
    // operation that just used the image. A picture that is not a PNG is no failure of the
    // image's; the button then simply paints no picture.
    const error e = image_->get_error();
    // Success does not clear error_, so get_error goes on reporting the last failure.
    if (e.type == error_type::ok)
        return;
    error_ = error(e.type, std::string(operation) + "::" + e.component, e.message);
}

// An existing image object is changed in place; the first picture of a button built without one
// creates it.
void button::set_picture(const std::vector<std::uint8_t>& png, std::string_view operation)
{
    if (image_)
        image_->change_image(png);
    else
        image_ = std::make_shared<image>(png);
    keep_image_error(operation);
}

// draw paints at this rectangle, but measures and grows position_, the stored one.
rect button::position() const
{
    return get_control_position(position_, parent_);
}

void button::set_parent(std::shared_ptr<window> w)
{
    // A window joining a parent hands its controls their window again: the earlier
    // subscription goes, so the button is subscribed once.
    if (const auto earlier = parent_.lock())
    {
        earlier->unsubscribe(subscription_);
        if (earlier != w)
            earlier->remove_control(tooltip_);
    }
    // Hover and focus belong to the window being left, so neither is carried into the next one.
    // This also runs when w is null, which leaves the button detached.
    subscription_.clear();
    active_ = false;
    focused_ = false;
    parent_ = w;
    if (!w)
        return;
    // The tooltip is in the button's window exactly while the button is.
    w->add_control(tooltip_, tooltip_->position());
    // shared_from_this requires that a shared_ptr already owns the button, so set_parent cannot be
    // called from a constructor. The lambda holds a bare this, which is why the destructor has to
    // unsubscribe.
    subscription_ = w->subscribe([this](const event& e) { receive(e); },
                                 static_cast<event_type>(static_cast<std::uint32_t>(event_type::mouse) |
                                                         static_cast<std::uint32_t>(event_type::internal)),
                                 shared_from_this());
}

// Leaves active_ and focused_ as they are; the next set_parent resets them.
void button::clear_parent()
{
    if (const auto w = parent_.lock())
    {
        w->remove_control(tooltip_);
        w->unsubscribe(subscription_);
    }
    subscription_.clear();
    parent_.reset();
}

void button::redraw()
{
    if (!showed_)
        return;
    if (const auto w = parent_.lock())
    {
        // The repaint covers the border on all sides: with a border of 2, a button at 10, 10, 110,
        // 40 asks for 8, 8, 112, 42.
        const std::int32_t b = theme_dimension(theme_control_name_, "border_width", theme_);
        const rect r = position();
        w->redraw({r.left - b, r.top - b, r.right + b, r.bottom + b}, true);
    }
}

void button::set_caption(std::string_view text)
{
    caption_ = text;
    cut_ = false;
    tooltip_->set_text(caption_);
    // An empty size is the mark by which draw knows it must measure the caption again.
    text_size_ = {};
    redraw();
}

void button::set_image(const std::vector<unsigned char>& png)
{
    set_picture(png, "button::set_image[from data]");
    redraw();
}

void button::set_image(std::string_view file_name)
{
    if (image_)
        image_->change_image(file_name);
    else
        image_ = std::make_shared<image>(file_name, nullptr);
    keep_image_error("button::set_image[from file]");
    redraw();
}

// Loads no picture: after a change to switcher or radio, the on or off picture comes with the next
// turn or update_theme.
void button::set_button_view(button_view view)
{
    view_ = view;
    redraw();
}

// Does not run click_; receive does that itself after turning. In the framed views turned_ selects
// the active fill, and in a tab the colour of the bottom strip.
void button::turn(bool on)
{
    turned_ = on;
    if (view_ == button_view::switcher)
        set_picture(theme_image(on ? "button_switcher_on" : "button_switcher_off"), "button::turn");
    else if (view_ == button_view::radio)
        set_picture(theme_image(on ? "button_radio_on" : "button_radio_off"), "button::turn");
    redraw();
}

void button::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    update_theme(theme_);
}

void button::update_theme(std::shared_ptr<i_theme> theme)
{
    // A null theme is ignored once the button has one, so a themed button cannot lose its theme
    // this way.
    if (theme_ && !theme)
        return;
    theme_ = std::move(theme);
    tooltip_->update_theme(theme_);
    // Switcher and radio pictures always come from the default theme, whatever the button's own.
    if (view_ == button_view::switcher)
        set_picture(theme_image(turned_ ? "button_switcher_on" : "button_switcher_off"),
                    "button::update_theme[switcher]");
    else if (view_ == button_view::radio)
        set_picture(theme_image(turned_ ? "button_radio_on" : "button_radio_off"), "button::update_theme[radio]");
    else if (image_)
        image_->update_theme(theme_);
    redraw();
}

void button::show()
{
    if (showed_)
        return;
    showed_ = true;
    redraw();
}

void button::hide()
{
    showed_ = false;
    tooltip_->hide();
    if (const auto w = parent_.lock())
    {
        // Asks the window directly, since redraw returns at once when showed_ is false and the
        // button's old area would stay painted.
        const std::int32_t b = theme_dimension(theme_control_name_, "border_width", theme_);
        const rect r = position();
        w->redraw({r.left - b, r.top - b, r.right + b, r.bottom + b}, true);
    }
}

void button::enable()
{
    enabled_ = true;
    redraw();
}

// The hover, press and focus flags keep their values. While disabled, receive ignores events and
// focused() reports false.
void button::disable()
{
    enabled_ = false;
    redraw();
}

void button::draw(graphic& surface, rect paint)
{
    if (!showed_ || position_.is_null())
        return;
    font f = theme_font(theme_control_name_, "font", theme_);
    std::string text = caption_;
    // Measured once per caption: equal left and right edges mean "not measured yet". The image
    // view shows no text and skips this.
    if (view_ != button_view::image && !caption_.empty() && text_size_.left == text_size_.right)
    {
        text_size_ = measure_text(caption_, f, &surface);
        text_size_.bottom += 2;
    }
    const std::int32_t tw = text_size_.width();
    const std::int32_t th = text_size_.height();
    const std::int32_t isz = image_size_;
    const std::int32_t iw = image_ ? image_->width() : 0;
    const std::int32_t ih = image_ ? image_->height() : 0;
    const std::int32_t W = position_.width();
    const std::int32_t H = position_.height();
    // Comparing the edge's address tells width from height, so only a wider button sets widened_.
    // Callers return right after, leaving this pass unpainted; the next draw tests the remaining
    // dimension.
    const auto grow = [&](std::int32_t& edge, std::int32_t value) {
        // Too small for its content: the button grows, one dimension per draw, and asks again.
        widened_ = widened_ || &edge == &position_.right;
        edge = value;
        redraw();
    };
    const rect at = position();
    const std::int32_t L = at.left, T = at.top, R = at.right, B = at.bottom;
    std::int32_t image_x = 0, image_y = 0, text_x = 0, text_y = 0;
    switch (view_)
    {
    case button_view::text:
    case button_view::anchor:
    case button_view::tab:
        // The limit and the new size differ by one so that growing ends: with tw 60, a width up to
        // 69 becomes 70, and 70 passes the next test.
        if (W <= tw + 9)
            return grow(position_.right, position_.left + tw + 10);
        if (H <= th + 5)
            return grow(position_.bottom, position_.top + th + 6);
        // Only the text view centres its caption; anchor and tab start at the left edge.
        text_x = view_ == button_view::text ? L + (R - L - tw) / 2 : L;
        text_y = T + (B - T - th) / 2;
        break;
    case button_view::image:
        if (W < isz)
            return grow(position_.right, position_.left + isz);
        if (H < isz)
            return grow(position_.bottom, position_.top + isz);
        image_x = L + (R - L - isz) / 2;
        image_y = T + (B - T - isz) / 2;
        break;
    case button_view::image_with_text_right:
        if (W <= isz + tw + 9)
            return grow(position_.right, position_.left + isz + tw + 10);
        if (H <= isz + 9)
            return grow(position_.bottom, position_.top + isz + 10);
        if (H <= th + 5)
            return grow(position_.bottom, position_.top + th + 6);
        // Picture, gap of 5 and caption are centred as one group. With isz 16, tw 50 and a width
        // of 76, 5 units remain, so the picture starts at 2 and the text at 23.
        image_x = L + (R - L - tw - isz - 5) / 2;
        text_x = image_x + isz + 5;
        image_y = T + (B - T - isz) / 2;
        text_y = T + (B - T - th) / 2;
        break;
    case button_view::image_with_text_below:
        if (W <= isz + 9)
            return grow(position_.right, position_.left + isz + 10);
        if (H <= isz + th + 9)
            return grow(position_.bottom, position_.top + isz + th + 10);
        if (H <= th + 5)
            return grow(position_.bottom, position_.top + th + 6);
        image_x = L + (R - L - isz) / 2;
        // The same grouping, vertically: with isz 32, th 18 and a height of 60, the picture starts
        // at 2 and the text at 39. The width test above considers the picture alone.
        image_y = T + (B - T - th - isz - 5) / 2;
        text_y = image_y + isz + 5;
        text_x = L + (R - L - tw) / 2;
        break;
    case button_view::switcher:
    case button_view::radio:
        // Toggles grow in height only. A caption too wide for them is shortened instead.
        if (H <= ih + 5)
            return grow(position_.bottom, position_.top + ih + 6);
        if (H <= th + 5)
            return grow(position_.bottom, position_.top + th + 6);
        image_x = L;
        image_y = T + (B - T - ih) / 2;
        text_x = L + iw + 5;
        text_y = T + (B - T - th) / 2;
        {
            // truncate_line works on caption_ itself, so a change of length reveals a cut, and
            // cut_ then stays set until set_caption. With L 0, R 200 and a picture 20 wide, the
            // text starts at 25 and has 165 units of room.
            const std::size_t whole = caption_.size();
            truncate_line(caption_, surface, f, R - text_x - 10, "…");
            cut_ = cut_ || caption_.size() != whole;
        }
        text = caption_;
        break;
    }

    const auto color = [&](std::string_view value) { return theme_color(theme_control_name_, value, theme_); };
    // Relies on the enum's order: values 0 to 3 are the views with a frame. A new view's number
    // decides whether it gets one.
    if (view_ <= button_view::image_with_text_below)
    {
        // Focus outranks hover for the outline; for the fill, disabled outranks both hover and
        // turned.
        const unsigned long outline =
            focused() ? color("focused_border") : active_ ? color("hover_border") : color("border");
        const unsigned long fill = !enabled_ ? color("disabled") : (active_ || turned_) ? color("active") : color("calm");
        // Negative theme values are raised to 0 first, as the cast to unsigned would make them
        // huge.
        surface.draw_rect(at, outline, fill,
                          static_cast<unsigned>(std::max(theme_dimension(theme_control_name_, "border_width", theme_), 0)),
                          static_cast<unsigned>(std::max(theme_dimension(theme_control_name_, "round", theme_), 0)));
    }
    if (image_ && view_ != button_view::text && view_ != button_view::anchor && view_ != button_view::tab)
    {
        // The image is the button's own part, not a control of the window: it is placed in
        // surface coordinates and drawn without a parent.
        const bool sized = view_ <= button_view::image_with_text_below;
        // Framed views give the picture the requested square, toggles its own width and height.
        image_->set_position({image_x, image_y, image_x + (sized ? isz : iw), image_y + (sized ? isz : ih)});
        image_->draw(surface, paint);
    }
    if (view_ != button_view::image && !text.empty())
    {
        unsigned long c = color("text");
        if (view_ == button_view::anchor)
        {
            c = color("anchor");
            // f is a local copy, so the underline ends with this draw.
            f.decorations |= underline;
        }
        // Framed views show the disabled state by their fill; anchor and tab have none, so their
        // text carries it.
        if ((view_ == button_view::anchor || view_ == button_view::tab) && !enabled_)
            c = color("disabled");
        surface.draw_text({text_x, text_y, text_x + tw, text_y + th}, text, c, f);
    }
    // A strip 2 units high along the bottom marks the turned tab; otherwise it takes the window's
    // background colour.
    if (view_ == button_view::tab)
        surface.draw_rect({L, B - 2, R, B}, turned_ ? (enabled_ ? color("calm") : color("disabled"))
                                                    : theme_color("window", "background"));
}

void button::receive(const event& e)
{
    if (!showed_ || !enabled_)
        return;
    // Holding the shared pointer keeps the window alive until the handler returns, including while
    // click_ runs.
    const auto w = parent_.lock();
    if (e.type == event_type::mouse)
    {
        switch (e.mouse_event.type)
        {
        case mouse_event_type::enter:
            active_ = true;
            if (w)
                set_cursor(w->context(), view_ == button_view::anchor ? cursor::hand : cursor::arrow);
            redraw();
            // Only the image view needs the tooltip, because its caption is not painted.
            if (view_ == button_view::image && !caption_.empty())
                tooltip_->show_on_control(*this, 5);
            break;
        case mouse_event_type::leave:
            // Leaving cancels the press, so pressing, moving off and coming back to release is no
            // click.
            pressed_ = false;
            if (view_ == button_view::image && !caption_.empty())
                tooltip_->hide();
            active_ = false;
            if (w)
                set_cursor(w->context(), cursor::arrow);
            redraw();
            break;
        case mouse_event_type::left_down:
            pressed_ = true;
            break;
        case mouse_event_type::left_up:
            if (!pressed_)
                break;
            active_ = false;
            tooltip_->hide();
            // The toggle turns before click_ runs, so a callback that asks turned() gets the new
            // state.
            if (is_toggle(view_))
                turn(!turned_);
            pressed_ = false;
            if (click_)
                click_();
            break;
        default:
            break;
        }
        return;
    }
    if (e.type != event_type::internal)
        return;
    switch (e.internal_event.type)
    {
    case internal_event_type::set_focus:
        // Only taking focus depends on focusing_; losing it is accepted in either case, so focus
        // can still be dropped after disable_focusing.
        if (focusing_)
        {
            focused_ = true;
            redraw();
        }
        break;
    case internal_event_type::remove_focus:
        focused_ = false;
        redraw();
        break;
    case internal_event_type::execute_focused:
        // Acts as a click without a press: neither pressed_ nor focused_ is checked here.
        if (is_toggle(view_))
            turn(!turned_);
        if (click_)
            click_();
        break;
    default:
        break;
    }
}

} // namespace lyr
