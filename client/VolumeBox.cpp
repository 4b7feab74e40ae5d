/*
 * Joins four toolkit controls into one popup; the box draws nothing itself, and the panel's
 * visibility stands for that of the whole. set_parent hands the children to the window and
 * subscribes to its mouse and keyboard events, after which Acivate fills, places and shows them.
 * Slider moves arrive through SliderChange and icon presses through ReceiveEvent, and both reach
 * the owner's callback with the value, the mode and the on/off flag.
 */
#include "client/VolumeBox.h"

#include "app/config.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"

namespace Client
{

namespace
{

// An X keycode, compared with the first byte of a key event; as an ASCII character 9 would be Tab.
constexpr int kEscape = 9;

// The edges count as outside: with left 100 and right 190, x = 100 is out and 101 to 189 are in.
bool StrictlyInside(lyr::rect r, int x, int y)
{
    return x > r.left && x < r.right && y > r.top && y < r.bottom;
}

} // namespace

VolumeBox::VolumeBox(Callback callback)
    : callback_(std::move(callback)),
      panel_(std::make_shared<lyr::panel>([this](lyr::graphic& g) { DrawPanel(g); }, "panel", nullptr)),
      slider_(std::make_shared<lyr::slider>(0, 100, 100, [this](int value) { SliderChange(value); },
                                            lyr::slider_orientation::vertical, "slider", nullptr)),
      icon_(std::make_shared<lyr::image>("MainToolbar/loudspeaker.png", nullptr)),
      value_text_(std::make_shared<lyr::text>("100", lyr::hori_alignment::center, lyr::vert_alignment::center, "text",
                                              nullptr))
{
    for (int i = 0; i < 4; ++i)
    {
        Children(i)->set_topmost(true);
        Children(i)->hide();
    }
}

VolumeBox::~VolumeBox()
{
    // The children's callbacks and the window's subscriber hold a bare `this`, so both are taken
    // out of the window before the object goes.
    if (const auto w = parent_.lock())
    {
        for (int i = 0; i < 4; ++i)
            w->remove_control(Children(i));
        if (!subscriber_id_.empty())
            w->unsubscribe(subscriber_id_);
    }
}

// Index order is also the order of adding to the window: the panel comes first, so that the others
// lie above it.
std::shared_ptr<lyr::i_control> VolumeBox::Children(int index) const
{
    switch (index)
    {
    case 0: return panel_;
    case 1: return slider_;
    case 2: return icon_;
    default: return value_text_;
    }
}

void VolumeBox::UpdateIcon()
{
    if (mode_ == VolumeBoxMode::Microphone)
        icon_->change_image(enabled_ ? "MainToolbar/microphone.png" : "MainToolbar/microphone_disabled.png");
    else if (mode_ == VolumeBoxMode::Loudspeaker)
        icon_->change_image(enabled_ ? "MainToolbar/loudspeaker.png" : "MainToolbar/loudspeaker_disabled.png");
}

void VolumeBox::Acivate(lyr::rect control, int value, VolumeBoxMode mode, bool enabled)
{
    // Mode and flag are set first: UpdateIcon chooses the picture from them, and SliderChange
    // passes them on with the value.
    mode_ = mode;
    enabled_ = enabled;
    UpdateIcon();
    slider_->set_value(value);
    value_text_->set_text(std::to_string(value));
    const lyr::rect place = lyr::get_popup_position(parent_, control, {0, 0, kWidth, kHeight}, 2);
    set_position(place);
    show();
    if (const auto w = parent_.lock())
        w->set_focused(slider_);
}

// The flag goes along unchanged, so moving the slider does not turn a disabled device on.
void VolumeBox::SliderChange(int value)
{
    value_text_->set_text(std::to_string(value));
    if (callback_)
        callback_(value, mode_, enabled_);
}

// Only the slider's value is stored, under a key chosen by the mode; the on/off flag is not.
void VolumeBox::Save()
{
    if (mode_ == VolumeBoxMode::Microphone)
        lyr::config::set_int("CaptureDevices", "MicrophoneGain", slider_->get_value());
    else if (mode_ == VolumeBoxMode::Loudspeaker)
        lyr::config::set_int("AudioRenderer", "Volume", slider_->get_value());
}

// Hiding alone writes no setting, which is why ReceiveEvent calls Save before it.
void VolumeBox::HideChildren()
{
    for (int i = 0; i < 4; ++i)
        Children(i)->hide();
}

void VolumeBox::ReceiveEvent(const lyr::event& e)
{
    // The subscription lasts while the box is hidden too; without this check each press elsewhere
    // in the window would save again.
    if (!panel_->showed())
        return;
    if (e.type == lyr::event_type::mouse)
    {
        const auto& m = e.mouse_event;
        if (m.type != lyr::mouse_event_type::left_down && m.type != lyr::mouse_event_type::right_down)
            return;
        if (!StrictlyInside(panel_->position(), m.x, m.y))
        {
            Save();
            HideChildren();
        }
        else if (StrictlyInside(icon_->position(), m.x, m.y))
        {
            // The box stays open, and the owner gets the unchanged value with the new flag.
            enabled_ = !enabled_;
            UpdateIcon();
            if (callback_)
                callback_(slider_->get_value(), mode_, enabled_);
        }
    }
    else if (e.type == lyr::event_type::keyboard && e.keyboard_event.type == lyr::keyboard_event_type::up &&
             static_cast<unsigned char>(e.keyboard_event.key[0]) == kEscape)
    {
        Save();
        HideChildren();
    }
}

void VolumeBox::DrawPanel(lyr::graphic& surface)
{
    // Colours are looked up at each drawing, so the panel follows a theme change although
    // update_theme is empty.
    surface.draw_rect(panel_->position(), static_cast<std::uint32_t>(lyr::theme_color("window", "border")),
                      static_cast<std::uint32_t>(lyr::theme_color("window", "background")), 1, 0);
}

void VolumeBox::draw(lyr::graphic&, lyr::rect) {}

// For the 90 by 250 box this gives a 32 by 32 icon, a slider 50 wide and 160 high, and a text 70
// by 15.
void VolumeBox::set_position(lyr::rect r)
{
    panel_->set_position(r);
    icon_->set_position({r.left + 29, r.top + 10, r.right - 29, r.top + 42});
    slider_->set_position({r.left + 20, r.top + 50, r.right - 20, r.bottom - 40});
    value_text_->set_position({r.left + 10, r.bottom - 25, r.right - 10, r.bottom - 10});
}

lyr::rect VolumeBox::position() const { return panel_->position(); }

void VolumeBox::set_parent(std::shared_ptr<lyr::window> parent)
{
    parent_ = parent;
    if (!parent)
        return;
    // Empty rectangles until Acivate places the box.
    for (int i = 0; i < 4; ++i)
        parent->add_control(Children(i), {0, 0, 0, 0});
    subscriber_id_ = parent->subscribe([this](const lyr::event& e) { ReceiveEvent(e); },
                                       static_cast<lyr::event_type>(static_cast<std::uint32_t>(lyr::event_type::mouse) |
                                                                    static_cast<std::uint32_t>(lyr::event_type::keyboard)));
}

std::weak_ptr<lyr::window> VolumeBox::parent() const { return parent_; }

void VolumeBox::clear_parent()
{
    if (const auto w = parent_.lock())
    {
        for (int i = 0; i < 4; ++i)
            Children(i)->clear_parent();
        w->unsubscribe(subscriber_id_);
        subscriber_id_.clear();
    }
    // With no parent left, the destructor finds no window and has nothing to undo.
    parent_.reset();
}

void VolumeBox::set_topmost(bool) {}
bool VolumeBox::topmost() const { return false; }
void VolumeBox::update_theme_control_name(std::string_view) {}
void VolumeBox::update_theme(std::shared_ptr<lyr::i_theme>) {}

void VolumeBox::show()
{
    if (panel_->showed())
        return;
    for (int i = 0; i < 4; ++i)
        Children(i)->show();
}

void VolumeBox::hide() { HideChildren(); }
bool VolumeBox::showed() const { return panel_->showed(); }
void VolumeBox::enable() {}
void VolumeBox::disable() {}
// Answers for the control itself; the device's state is enabled_.
bool VolumeBox::enabled() const { return true; }
bool VolumeBox::focused() const { return false; }
bool VolumeBox::focusing() const { return false; }
lyr::error VolumeBox::get_error() const { return {}; }

} // namespace Client
