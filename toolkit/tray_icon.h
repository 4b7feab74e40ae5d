#pragma once

// A window's notification-area icon: its image name, its tip, its message balloon and what the
// user did with it. The X11 desktop of this client has no notification area that we serve, so
// the icon only keeps the latest values it was given: it shows nothing, pops up nothing and
// never calls its callback. Not a control: no rectangle, no drawing. UI thread only.

#include "toolkit/system_event.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lyr
{

class window;

enum class tray_icon_action : std::int32_t
{
    clicked = 0,
    exit_requested = 1,
    message_clicked = 2,
    double_clicked = 3,
};

class tray_icon : public std::enable_shared_from_this<tray_icon>
{
public:
    using callback = std::function<void(tray_icon_action)>;

    tray_icon(std::weak_ptr<window> owner, std::string_view icon, std::string_view tip, callback on_action);
    ~tray_icon();
    tray_icon(const tray_icon&) = delete;
    tray_icon& operator=(const tray_icon&) = delete;

    void change_icon(std::string_view icon);
    void change_tip(std::string_view tip);
    void show_message(std::string_view title, std::string_view text);
    void set_callback(callback on_action);
    void receive_event(const event& e);

    const std::string& icon() const { return icon_; }
    const std::string& tip() const { return tip_; }
    bool has_callback() const { return static_cast<bool>(callback_); }
    // Empty when the window was already gone at construction.
    const std::string& subscriber_id() const { return subscriber_id_; }

private:
    // Lives exactly as long as the icon (the constructor subscribes before any shared pointer
    // to the icon exists, so weak_from_this is not there yet).
    const std::shared_ptr<tray_icon*> self_ = std::make_shared<tray_icon*>(this);
    std::weak_ptr<window> window_;
    std::string icon_;
    std::string tip_;
    callback callback_;
    std::string subscriber_id_;
};

} // namespace lyr
