#include "toolkit/listener.h"

#include "toolkit/framework.h"
#include "toolkit/wm_tools.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <vector>

namespace lyr
{

namespace
{

// The X window an event belongs to; 0 for kinds no window handles (and X errors).
xcb_window_t event_window(const xcb_generic_event_t& e)
{
    switch (e.response_type & 0x7F)
    {
    case XCB_EXPOSE: return reinterpret_cast<const xcb_expose_event_t&>(e).window;
    case XCB_CONFIGURE_NOTIFY: return reinterpret_cast<const xcb_configure_notify_event_t&>(e).event;
    case XCB_PROPERTY_NOTIFY: return reinterpret_cast<const xcb_property_notify_event_t&>(e).window;
    case XCB_MAP_NOTIFY: return reinterpret_cast<const xcb_map_notify_event_t&>(e).window;
    case XCB_CLIENT_MESSAGE: return reinterpret_cast<const xcb_client_message_event_t&>(e).window;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: return reinterpret_cast<const xcb_key_press_event_t&>(e).event;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: return reinterpret_cast<const xcb_button_press_event_t&>(e).event;
    case XCB_MOTION_NOTIFY: return reinterpret_cast<const xcb_motion_notify_event_t&>(e).event;
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: return reinterpret_cast<const xcb_enter_notify_event_t&>(e).event;
    default: return 0;
    }
}

} // namespace

listener* get_listener()
{
    static listener instance;
    return &instance;
}

listener::~listener()
{
    // At exit the listener may still hold windows, whose destructors send their last requests
    // on the X connection: they go after the event thread has ended and before the connection
    // is closed, not after (that wrote into the closed connection's freed memory).
    running_.store(false);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
    {
        wake();
        thread_.join();
    }
    decltype(windows_) windows;
    {
        std::lock_guard lock(windows_mutex_);
        windows.swap(windows_);
    }
    windows.clear();
    stop();
}

bool listener::init()
{
    if (context_.display != nullptr && broken_.load())
        stop(); // the old connection is gone: open a new one
    if (context_.display == nullptr)
    {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr)
        {
            error_ = error(error_type::system_error, "listener::start()", "Can't make the connection to X server");
            broken_.store(true);
            return false;
        }
        XSetEventQueueOwner(display, XCBOwnsEventQueue);
        context_.display = display;
        context_.connection = XGetXCBConnection(display);
        context_.screen = xcb_setup_roots_iterator(xcb_get_setup(context_.connection)).data;
        context_.wnd = 0;
        error_.clear();
        broken_.store(false);

        wake_window_ = xcb_generate_id(context_.connection);
        xcb_create_window(context_.connection, 0, wake_window_, context_.screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(context_.connection);
    }
    start();
    return true;
}

void listener::start()
{
    if (context_.connection == nullptr)
        return;
    std::lock_guard lock(loop_mutex_);
    running_.store(true);
    if (!loop_ended_)
        return; // the loop is still waiting for its next event: it simply goes on
    if (thread_.joinable())
        thread_.join(); // a loop that ended after its last window
    loop_ended_ = false;
    thread_ = std::thread(&listener::process_events, this);
}

void listener::wake()
{
    if (context_.connection == nullptr || wake_window_ == 0 || xcb_connection_has_error(context_.connection))
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = wake_window_;
    message.type = XCB_ATOM_NONE;
    xcb_send_event(context_.connection, 0, wake_window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(context_.connection);
}

void listener::stop()
{
    running_.store(false);
    if (thread_.joinable())
    {
        if (thread_.get_id() == std::this_thread::get_id())
            return; // from a handler: the loop ends after it; the owner joins later
        wake();
        thread_.join();
    }
    if (context_.display != nullptr)
    {
        if (!xcb_connection_has_error(context_.connection))
        {
            if (wake_window_ != 0)
                xcb_destroy_window(context_.connection, wake_window_);
            release_cursors(context_.connection);
            XCloseDisplay(context_.display);
        }
        else
        {
            // Closing a broken connection would run Xlib's fatal I/O handler, which ends the
            // process. The dead display is kept instead, in a list that outlives every
            // static, until the process ends.
            static auto* lost_displays = new std::vector<Display*>();
            lost_displays->push_back(context_.display);
        }
        context_ = {};
        wake_window_ = 0;
    }
}

void listener::add_window(xcb_window_t id, std::shared_ptr<event_target> window)
{
    {
        std::lock_guard lock(windows_mutex_);
        windows_.try_emplace(id, wnd{std::move(window), false});
    }
    // The loop ends with the last window; one opened as it ends (a notice shown from the last
    // window's close callback) or after it ended needs the loop again. In a handler the loop
    // has not ended yet and simply goes on.
    if (!broken_.load())
        start();
}

void listener::delete_window(xcb_window_t id)
{
    std::lock_guard lock(windows_mutex_);
    windows_.erase(id);
    if (windows_.empty())
        running_.store(false);
}

void listener::process_events()
{
    xcb_connection_t* connection = context_.connection;
    while (true)
    {
        {
            std::lock_guard lock(loop_mutex_);
            if (!running_.load())
            {
                loop_ended_ = true;
                return;
            }
        }
        xcb_generic_event_t* raw = xcb_wait_for_event(connection);
        if (raw == nullptr)
        {
            // The server is gone. Say so and let the main loop end, so the program does not
            // sit on its single-instance marker with no window left.
            if (running_.exchange(false))
            {
                error_ = error(error_type::system_error, "listener::process_events()",
                               "The connection to the X server was lost");
                broken_.store(true);
                framework::stop();
            }
            std::lock_guard lock(loop_mutex_);
            loop_ended_ = true;
            return;
        }
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> e(raw, &std::free);
        if ((e->response_type & 0x7F) == XCB_MAPPING_NOTIFY)
        {
            // Xlib turns key codes into text from its copy of the keyboard map; it only
            // refreshes that copy when told. Tools that type text another layout lacks (xdotool,
            // on-screen keyboards) remap a spare key code just for one press.
            const auto& change = reinterpret_cast<const xcb_mapping_notify_event_t&>(*e);
            XMappingEvent mapping{};
            mapping.type = MappingNotify;
            mapping.display = context_.display;
            mapping.request = change.request;
            mapping.first_keycode = change.first_keycode;
            mapping.count = change.count;
            XRefreshKeyboardMapping(&mapping);
            continue;
        }
        const xcb_window_t id = event_window(*e);
        if (id == 0)
            continue;

        std::shared_ptr<event_target> target;
        bool send_created = false;
        {
            std::lock_guard lock(windows_mutex_);
            const auto it = windows_.find(id);
            if (it == windows_.end())
                continue;
            target = it->second.window;
            send_created = !it->second.created_sent;
            it->second.created_sent = true;
        }
        if (!target)
            continue;
        if (send_created)
        {
            event created{};
            created.type = event_type::internal;
            created.internal_event = {internal_event_type::window_created, 0, 0};
            target->receive_control_events(created);
        }
        target->process_events(*e);
    }
}

} // namespace lyr
