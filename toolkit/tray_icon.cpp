#include "toolkit/tray_icon.h"

#include "toolkit/window.h"

namespace lyr
{

tray_icon::tray_icon(std::weak_ptr<window> owner, std::string_view icon, std::string_view tip, callback on_action)
    : window_(std::move(owner)), icon_(icon), tip_(tip), callback_(std::move(on_action))
{
    // The window calls its receivers from a copy of its list: one before ours in the same
    // broadcast may drop the icon, so the receiver reaches it only while it lives.
    if (const auto w = window_.lock())
        subscriber_id_ = w->subscribe(
            [icon = std::weak_ptr<tray_icon*>(self_)](const event& e) {
                if (const auto self = icon.lock())
                    (*self)->receive_event(e);
            },
            event_type::internal);
}

tray_icon::~tray_icon()
{
    if (const auto w = window_.lock(); w && !subscriber_id_.empty())
        w->unsubscribe(subscriber_id_);
}

void tray_icon::change_icon(std::string_view icon)
{
    icon_ = icon;
}

void tray_icon::change_tip(std::string_view tip)
{
    tip_ = tip;
}

void tray_icon::show_message(std::string_view, std::string_view)
{
    // No balloon on this desktop.
}

void tray_icon::set_callback(callback on_action)
{
    callback_ = std::move(on_action);
}

void tray_icon::receive_event(const event&)
{
    // Nothing arrives here that the icon acts on.
}

} // namespace lyr
