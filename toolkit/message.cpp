#include "toolkit/message.h"

#include "toolkit/graphic.h"
#include "toolkit/locale_selector.h"
#include "toolkit/system_event.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace lyr
{

namespace
{

using R = message_result;

// What each button gives, by button set; none where the set has no such button.
constexpr std::array<std::array<R, 3>, 7> button_results = {{
    {R::ok, R::none, R::none},
    {R::ok, R::cancel, R::none},
    {R::abort, R::retry, R::ignore},
    {R::yes, R::no, R::none},
    {R::yes, R::no, R::cancel},
    {R::retry, R::cancel, R::none},
    {R::cancel, R::try_again, R::continue_},
}};

// The locale keys (section "button") of the captions, by button set.
constexpr std::array<std::array<std::string_view, 3>, 7> button_keys = {{
    {"ok", "", ""},
    {"ok", "cancel", ""},
    {"abort", "retry", "ignore"},
    {"yes", "no", ""},
    {"yes", "no", "cancel"},
    {"retry", "cancel", ""},
    {"cancel", "try", "continue"},
}};

constexpr std::array<int, 7> button_counts = {1, 2, 3, 2, 3, 2, 3};

constexpr std::array<std::string_view, 4> icon_images = {"message_info", "message_question", "message_alert",
                                                         "message_stop"};

// Drag to move, close button, caption text and the four border lines.
constexpr window_style box_style =
    static_cast<window_style>(moving | close_button | title_showed | border_left | border_top | border_right |
                              border_bottom);

constexpr std::int32_t button_width = 80;
constexpr std::int32_t button_height = 25;
constexpr std::int32_t button_step = 100;

} // namespace

message::message(std::shared_ptr<window> parent, bool docked, std::shared_ptr<i_theme> theme)
    : parent_(std::move(parent)), docked_(docked), theme_(std::move(theme))
{
    window_ = std::make_shared<window>("window", theme_);
    icon_image_ = std::make_shared<image>(theme_image("message_info", theme_));
    text_ = std::make_shared<text>("", hori_alignment::left, vert_alignment::top, "text", theme_);
    button0_ = std::make_shared<button>("", [this] { button0_click(); }, "button", theme_);
    button1_ = std::make_shared<button>("", [this] { button1_click(); }, "button", theme_);
    button2_ = std::make_shared<button>("", [this] { button2_click(); }, "button", theme_);
    window_->set_transient_for(parent_, docked_);
}

message::~message()
{
    alive_.reset();
    waiting_.clear();
    // A button of a window still being torn down must not reach a box that is gone.
    for (const auto& b : {button0_, button1_, button2_})
        b->set_callback({});
    if (is_open())
        window_->destroy();
}

bool message::is_open() const
{
    return window_->context().display != nullptr;
}

rect message::get_text_size() const
{
    if (!parent_)
        return {};
    const std::string& content = text_->get_text();
    // The box draws on the surface of the top-level window its parent sits in (a docked parent
    // has none of its own), so it measures there too; the application's measurer is only a
    // fall-back while that surface is not made yet: a program need not have set one.
    graphic* surface = measuring_surface(parent_);
    const font f = theme_font("text", "font", theme_);
    // The widest line sets the width, measured: the line of most bytes need not be it (Cyrillic
    // takes two bytes a letter, a "W" is wider than an "i"), and a wider line would be cut.
    std::size_t lines = 0;
    rect widest = measure_text({}, f, surface);
    std::size_t start = 0;
    while (start < content.size())
    {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        const rect m = measure_text(std::string_view(content).substr(start, end - start), f, surface);
        if (lines == 0 || m.width() > widest.width())
            widest = m;
        ++lines;
        start = end + 1;
    }
    const double line_height = 1.2 * widest.height();
    if (!text_->wraps())
        return {0, 0, widest.width(), static_cast<std::int32_t>(static_cast<double>(lines) * line_height)};
    // Wrapped: the lines as the text control will draw them, the widest setting the width.
    const std::vector<std::string> wrapped = wrap_lines(content, surface, f, wrap_width());
    std::int32_t widest_wrapped = 0;
    for (const std::string& line : wrapped)
        widest_wrapped = std::max(widest_wrapped, measure_text(line, f, surface).width());
    return {0, 0, widest_wrapped, static_cast<std::int32_t>(static_cast<double>(wrapped.size()) * line_height)};
}

std::int32_t message::wrap_width() const
{
    // A docked box stays docked only while it is narrower than its parent: the text gets what
    // the parent's width leaves beside the icon and the margins (110 pixels), less one.
    return parent_ ? parent_->position().width() - 111 : 0;
}

bool message::needs_wrap(std::string_view content) const
{
    if (!docked_ || !parent_)
        return false;
    const std::int32_t room = wrap_width();
    if (room <= 0)
        return false;
    graphic* surface = measuring_surface(parent_);
    const font f = theme_font("text", "font", theme_);
    std::size_t start = 0;
    while (start < content.size())
    {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos)
            end = content.size();
        if (measure_text(content.substr(start, end - start), f, surface).width() > room)
            return true;
        start = end + 1;
    }
    return false;
}

void message::show(std::string_view text, std::string_view caption, message_icon icon, message_button buttons,
                   message_callback result_callback)
{
    waiting_.push_back({std::string(text), std::string(caption), icon, buttons, std::move(result_callback)});
    if (!closing_ && !is_open())
        open_next();
}

void message::open_next()
{
    if (waiting_.empty())
        return;
    request next = std::move(waiting_.front());
    waiting_.pop_front();
    open(std::move(next));
}

void message::open(request r)
{
    icon_ = r.icon;
    button_set_ = r.buttons;
    result_callback_ = std::move(r.callback);
    result_ = message_result::none;
    // A docked box too wide for its parent would open as a window of its own, away from the
    // form it speaks about: its text is broken onto more lines instead, so it stays inside.
    text_->set_wrap(needs_wrap(r.text));
    text_->set_text(r.text);

    const auto icon_index = static_cast<std::size_t>(icon_);
    if (icon_index < icon_images.size())
        icon_image_->change_image(theme_image(icon_images[icon_index], theme_));

    const rect size = get_text_size();
    const std::int32_t w = size.width();
    const std::int32_t h = size.height();
    std::int32_t width = w + 110;
    const std::int32_t height = h + 130;

    window_->add_control(icon_image_, {20, 50, 68, 98});
    window_->add_control(text_, {90, 40, 90 + w, 50 + h});

    const auto set = static_cast<std::size_t>(button_set_);
    const int count = set < button_counts.size() ? button_counts[set] : 0;
    std::int32_t left = 0;
    if (count == 1)
        left = (w + 30) >> 1;
    else if (count == 2)
    {
        if (width <= 180)
        {
            left = 45;
            width = 270;
        }
        else
            left = (w - 70) / 2;
    }
    else if (count == 3)
    {
        if (width <= 270)
        {
            left = 45;
            width = 360;
        }
        else
            left = (w - 160) / 2;
    }
    const std::shared_ptr<button> buttons[3] = {button0_, button1_, button2_};
    for (int i = 0; i < count; ++i)
    {
        const std::int32_t x = left + i * button_step;
        buttons[i]->set_caption(locale("button", button_keys[set][static_cast<std::size_t>(i)]));
        window_->add_control(buttons[i], {x, h + 85, x + button_width, h + 85 + button_height});
    }
    if (count > 0)
        window_->set_focused(button0_);

    window_->init(r.caption, {0, 0, width, height}, box_style, [this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired())
            closed();
    });
}

void message::click(int index)
{
    const auto set = static_cast<std::size_t>(button_set_);
    if (set < button_results.size())
    {
        const R r = button_results[set][static_cast<std::size_t>(index)];
        if (r != R::none)
            result_ = r;
    }
    window_->destroy();
}

void message::button0_click() { click(0); }
void message::button1_click() { click(1); }
void message::button2_click() { click(2); }

void message::closed()
{
    const std::weak_ptr<int> alive = alive_;
    // The callback may show again (queued behind the waiting ones) or even drop the box.
    const message_callback callback = result_callback_;
    closing_ = true;
    if (callback)
        callback(result_);
    if (alive.expired())
        return;
    closing_ = false;
    open_next();
}

} // namespace lyr
