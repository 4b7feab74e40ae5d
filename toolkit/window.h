#pragma once

// The toolkit's only window type. Top-level: an undecorated X window of its own, registered
// with the listener, whose event thread hands it its X events. Embedded: a rectangle drawn on
// its parent's surface and fed by the parent's routing. Either way it holds a z-ordered list
// of controls and a list of subscribers, and is itself a control.
//
//   X server --> listener (event thread) --> process_events --> subscribers / bound controls
//
// Everything runs on the X event thread, except emit_event and redraw (any thread) and the
// hot-plug watcher's delivery of system events (the watcher's thread). The application's main
// window alone is constructed and initialised on the main thread.

#include "toolkit/common.h"
#include "toolkit/control.h"
#include "toolkit/error.h"
#include "toolkit/event_poster.h"
#include "toolkit/graphic.h"
#include "toolkit/listener.h"
#include "toolkit/system_event.h"
#include "toolkit/theme.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lyr
{

class udev_handler;
class button;

enum class window_control : std::int32_t
{
    close = 0,
    state = 1,
    pin = 2,
    switch_theme = 3,
    switch_lang = 4,
};

enum class window_state : std::int32_t
{
    normal = 0,
    minimized = 1,
    maximized = 2,
};

class i_window
{
public:
    virtual bool init(std::string_view caption, rect position, window_style style,
                      std::function<void()> close_callback = [] {}) = 0;
    virtual void destroy() = 0;
    virtual void add_control(std::shared_ptr<i_control> control, rect position) = 0;
    virtual void remove_control(std::shared_ptr<i_control> control) = 0;
    virtual void bring_to_front(std::shared_ptr<i_control> control) = 0;
    virtual void move_to_back(std::shared_ptr<i_control> control) = 0;
    // Any thread.
    virtual void redraw(rect position, bool clear) = 0;
    virtual std::string subscribe(std::function<void(const event&)> receiver, event_type mask,
                                  std::shared_ptr<i_control> control = {}) = 0;
    virtual void unsubscribe(std::string_view id) = 0;
    virtual system_context& context() = 0;
    virtual error get_error() const = 0;
    virtual ~i_window() = default;
};

using control_callback = std::function<void(window_control, std::string& text, bool& go_on)>;

class window : public i_window, public i_control, public event_target, public std::enable_shared_from_this<window>
{
public:
    struct event_subscriber
    {
        std::string id;
        std::function<void(const event&)> receiver;
        event_type mask = event_type::system;
        std::shared_ptr<i_control> control;
    };

    window(std::string_view theme_control_name, std::shared_ptr<i_theme> theme);
    ~window() override;
    window(const window&) = delete;
    window& operator=(const window&) = delete;

    // i_window
    bool init(std::string_view caption, rect position, window_style style,
              std::function<void()> close_callback = [] {}) override;
    void destroy() override;
    void add_control(std::shared_ptr<i_control> control, rect position) override;
    void remove_control(std::shared_ptr<i_control> control) override;
    void bring_to_front(std::shared_ptr<i_control> control) override;
    void move_to_back(std::shared_ptr<i_control> control) override;
    void redraw(rect position, bool clear) override;
    std::string subscribe(std::function<void(const event&)> receiver, event_type mask,
                          std::shared_ptr<i_control> control = {}) override;
    void unsubscribe(std::string_view id) override;
    system_context& context() override;
    error get_error() const override;

    // i_control
    void draw(graphic& surface, rect paint) override;
    void set_position(rect position) override;
    rect position() const override;
    void set_parent(std::shared_ptr<window> parent) override;
    std::weak_ptr<window> parent() const override;
    void clear_parent() override;
    void set_topmost(bool on) override;
    bool topmost() const override;
    bool focused() const override;
    bool focusing() const override;
    void update_theme_control_name(std::string_view name) override;
    void update_theme(std::shared_ptr<i_theme> theme) override;
    void show() override;
    void hide() override;
    bool showed() const override;
    void enable() override;
    void disable() override;
    bool enabled() const override;

    // Listener entry points (event thread).
    void process_events(xcb_generic_event_t& e) override;
    void receive_control_events(const event& e) override;
    void receive_plain_events(const event& e);

    // Embedding and ownership.
    void set_transient_for(std::shared_ptr<window> owner, bool docked);
    std::shared_ptr<window> get_transient_window() const;
    void set_root_window(bool on) { root_window_ = on; }
    bool is_physical_window() const;
    graphic& get_graphic() { return graphic_; }
    void enable_device_change_handling(bool on);

    // Controls, focus and docking.
    bool check_control_here(std::int32_t x, std::int32_t y) const;
    std::shared_ptr<i_control> get_focused() const;
    void set_focused(std::shared_ptr<i_control> control);
    void set_focused(std::size_t index);
    void change_focus();
    void execute_focused();
    void set_default_push_control(std::shared_ptr<i_control> control) { default_push_control_ = std::move(control); }
    void start_docking(std::shared_ptr<i_control> control);
    // `control` is no longer docked; the one docked before it, when still there, takes the
    // keys and presses back.
    void end_docking(const std::shared_ptr<i_control>& control);
    const std::vector<std::shared_ptr<i_control>>& controls() const { return controls_; }

    // Delivery.
    void send_event_to_control(const std::shared_ptr<i_control>& control, const event& e);
    void send_event_to_plains(const event& e);
    void send_event_to_plains_and_control(const event& e, const std::shared_ptr<i_control>& control);
    // Any thread: posts internal event user_emitted (x, y) to the event thread.
    void emit_event(std::int32_t x, std::int32_t y);
    // Any thread: true while this window (or, embedded, its top-level window) has its X window,
    // so posting to it can still reach the event thread.
    bool has_x_window() const;
    // What a thread that only posts keeps instead of the window (see event_poster.h): it
    // follows this window's X window, or its parent's while embedded.
    std::shared_ptr<event_poster> poster() const { return poster_; }

    void disable_draw();
    void enable_draw();
    bool draw_enabled() const;

    // Frame and states.
    void set_style(window_style style);
    window_style style() const { return style_; }
    void set_control_callback(control_callback callback) { control_callback_ = std::move(callback); }
    // A window manager's close request (its close button, Alt+F4) closes at once unless this is
    // set: then it takes destroy()'s road, the control callback asked first, as the caption's
    // own close button does. Event thread.
    void set_close_request_asks(bool asks) { close_request_asks_ = asks; }
    void minimize();
    void expand();
    void normal();
    window_state state() const { return state_.load(); }
    void set_min_size(int width, int height);
    void set_caption(std::string_view text);
    const std::string& caption() const { return caption_; }
    void set_wm_name(std::string_view text);
    void update_window_style();
    void update_buttons();
    void update_button_images();
    void pin();
    void switch_theme();
    void switch_lang();
    // Lets the owner act on a caption button and take the caption it answers with.
    void ask_caption(window_control control, button& caption_button);
    void change_style(xcb_atom_t type, std::uint32_t data0, std::uint32_t data1);
    void draw_border(graphic& surface);
    // The moving mode: 0 none, 1 move, 2 left, 3 right, 4 top, 5 bottom, 6 top-left,
    // 7 bottom-right, 8 top-right, 9 bottom-left.
    int moving_mode() const { return moving_mode_; }

private:
    enum atom_index
    {
        wm_protocols,
        wm_delete_window,
        wm_change_state,
        net_wm_state,
        net_wm_state_hidden,
        net_wm_state_above,
        net_wm_state_skip_taskbar,
        net_wm_name,
        utf8_string,
        net_active_window,
        net_wm_state_fullscreen,
        net_wm_state_maximized_vert,
        net_wm_state_maximized_horz,
        net_wm_moveresize,
        atom_count,
    };

    void init_atoms();
    void remove_window_decorations();
    void set_desktop_properties();
    void send_destroy_event();
    void close_x_window();
    void send_mouse_event(const mouse_event& m);
    void process_key(xcb_key_press_event_t& e, bool press);
    void process_button(xcb_button_press_event_t& e, bool press);
    void process_motion(xcb_motion_notify_event_t& e);
    void process_expose(xcb_expose_event_t& e);
    void process_configure(xcb_configure_notify_event_t& e);
    void process_property(xcb_property_notify_event_t& e);
    // A minimised window that the manager has shown again goes back to its previous state.
    void check_restored();
    void draw_controls(graphic& surface, rect area);
    void internal_to_plains(internal_event_type type, std::int32_t x, std::int32_t y);
    void internal_to_control(const std::shared_ptr<i_control>& control, internal_event_type type);
    bool ask(window_control what, std::string text);
    void arm_moving(std::int32_t x, std::int32_t y);
    void update_resize_cursor(std::int32_t x, std::int32_t y);
    unsigned long color(std::string_view value) const;
    std::int32_t dimension(std::string_view value) const;
    // The X link read by emit_event and redraw from any thread.
    struct x_link
    {
        xcb_connection_t* connection = nullptr;
        xcb_window_t wnd = 0;
    };
    x_link link() const;
    std::shared_ptr<window> locked_parent() const;

    system_context context_;
    graphic graphic_;
    std::vector<std::shared_ptr<i_control>> controls_;
    std::shared_ptr<i_control> hovered_;
    std::string caption_;
    rect position_{};
    rect centring_reference_{};
    rect normal_position_{};
    int min_width_ = 0;
    int min_height_ = 0;
    window_style style_ = frame;
    // Written on the event thread (the manager hides and shows the window), read from any.
    std::atomic<window_state> state_ = window_state::normal;
    window_state previous_state_ = window_state::normal;
    // Set once the manager has hidden the window after minimize(): only a window seen hidden can
    // be restored, so a late notification from before the minimize does not undo it.
    bool iconic_seen_ = false;
    std::string theme_control_name_;
    std::shared_ptr<i_theme> theme_;
    bool showed_ = true;
    bool enabled_ = true;
    bool root_window_ = false;
    std::atomic<bool> draw_disabled_{false};
    std::size_t focus_index_ = 0;

    // The parent link and the X handles are read by emit_event and redraw on any thread.
    mutable std::mutex link_mutex_;
    std::weak_ptr<window> parent_;        // guarded by link_mutex_
    xcb_connection_t* link_connection_ = nullptr; // guarded by link_mutex_
    xcb_window_t link_wnd_ = 0;           // guarded by link_mutex_

    std::string parent_control_id_;
    std::string parent_plain_id_;
    std::weak_ptr<window> transient_owner_;
    bool docked_ = false;
    // The windows docked in this one, the last on top: it alone takes the keys and presses. A
    // box docked over a docked window (an error over the settings) leaves that window docked
    // beneath it, not the owner open to the user while the window is still up.
    std::vector<std::shared_ptr<i_control>> docking_controls_;
    std::shared_ptr<i_control> docking_control() const;

    // Never empty; shared with the threads that post to this window.
    const std::shared_ptr<event_poster> poster_ = std::make_shared<event_poster>();

    mutable std::mutex subscribers_mutex_;
    std::vector<event_subscriber> subscribers_; // guarded by subscribers_mutex_

    int moving_mode_ = 0;
    std::int16_t press_x_ = 0;
    std::int16_t press_y_ = 0;
    error error_;
    std::function<void()> close_callback_ = [] {};
    control_callback control_callback_;
    bool close_request_asks_ = false;
    std::shared_ptr<i_control> default_push_control_;
    // Caption buttons, right to left on screen: close, expand/normal, minimize, pin, theme, language.
    std::shared_ptr<button> switch_lang_button_;
    std::shared_ptr<button> switch_theme_button_;
    std::shared_ptr<button> pin_button_;
    std::shared_ptr<button> minimize_button_;
    std::shared_ptr<button> expand_button_;
    std::shared_ptr<button> close_button_;
    xcb_atom_t atoms_[atom_count] = {};
    std::uint64_t last_left_release_ = 0;
    bool released_once_ = false;
    std::unique_ptr<udev_handler> device_watcher_;
    std::uint8_t held_modifier_ = 0;
};

// The X geometry of the context's window as {x, y, x + width, y + height}; all 0 without a reply.
rect get_window_size(system_context& context);

} // namespace lyr
