#pragma once

// The popup under the toolbar's gain or volume button: a vertical slider from 0 to 100, an
// icon above it that turns the device on or off, and the value below it. Every change goes
// to the owner at once through the callback; the value is written to the settings when the
// box closes (a press outside it, or Escape released). UI thread only.

#include "toolkit/control.h"
#include "toolkit/image.h"
#include "toolkit/panel.h"
#include "toolkit/slider.h"
#include "toolkit/text.h"
#include "toolkit/window.h"

#include <functional>
#include <memory>
#include <string>

namespace Client
{

enum class VolumeBoxMode : int
{
    Microphone = 0,
    Loudspeaker = 1,
};

class VolumeBox : public lyr::i_control, public std::enable_shared_from_this<VolumeBox>
{
public:
    using Callback = std::function<void(int value, VolumeBoxMode mode, bool enabled)>;

    static constexpr int kWidth = 90;
    static constexpr int kHeight = 250;

    explicit VolumeBox(Callback callback);
    ~VolumeBox();
    VolumeBox(const VolumeBox&) = delete;
    VolumeBox& operator=(const VolumeBox&) = delete;

    // Opens (or moves and refills) the box under `control`, or above it without room below.
    void Acivate(lyr::rect control, int value, VolumeBoxMode mode, bool enabled);
    // Writes the slider's value to the setting of the current mode.
    void Save();

    // lyr::i_control
    void draw(lyr::graphic& surface, lyr::rect paint) override;
    void set_position(lyr::rect position) override;
    lyr::rect position() const override;
    void set_parent(std::shared_ptr<lyr::window> parent) override;
    std::weak_ptr<lyr::window> parent() const override;
    void clear_parent() override;
    void set_topmost(bool on) override;
    bool topmost() const override;
    void update_theme_control_name(std::string_view name) override;
    void update_theme(std::shared_ptr<lyr::i_theme> theme) override;
    void show() override;
    void hide() override;
    bool showed() const override;
    void enable() override;
    void disable() override;
    bool enabled() const override;
    bool focused() const override;
    bool focusing() const override;
    lyr::error get_error() const override;

private:
    void SliderChange(int value);
    void ReceiveEvent(const lyr::event& e);
    void DrawPanel(lyr::graphic& surface);
    void UpdateIcon();
    void HideChildren();
    std::shared_ptr<lyr::i_control> Children(int index) const;

    Callback callback_;
    VolumeBoxMode mode_ = VolumeBoxMode::Microphone;
    bool enabled_ = true;
    std::weak_ptr<lyr::window> parent_;
    std::string subscriber_id_;
    std::shared_ptr<lyr::panel> panel_;
    std::shared_ptr<lyr::slider> slider_;
    std::shared_ptr<lyr::image> icon_;
    std::shared_ptr<lyr::text> value_text_;
};

} // namespace Client
