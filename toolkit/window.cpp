/*
 * Implements a window that either has an X window of its own or is embedded as a control in a
 * parent window. X events enter at process_events and go to subscribers as toolkit events; an
 * embedded window gets them through the two subscriptions that set_parent makes in its parent.
 * Repaints go the other way: redraw climbs to the top-level window and sends it an Expose, and
 * process_expose paints border and controls on one surface. init takes the embedded road if a
 * parent is set by then. The subscriber list and the X link have locks; the control list, hover
 * and focus have none.
 */
#include "toolkit/window.h"

#include "toolkit/button.h"
#include "toolkit/input.h"
#include "toolkit/locale_selector.h"
#include "toolkit/theme_selector.h"
#include "toolkit/tools.h"
#include "toolkit/udev_handler.h"
#include "toolkit/wm_tools.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

namespace lyr
{

namespace
{

constexpr xcb_atom_t wm_command_atom = 34; // the predefined WM_COMMAND, our own messages' type
// ICCCM and EWMH want requests to the window manager sent to the root window with this mask,
// because the manager is the client that selects these events there.
constexpr std::uint32_t wm_requests_mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
// The server sends only the kinds of event selected here. A new case in process_events for such a
// kind needs its bit in this mask too; client messages arrive whatever the mask says.
constexpr std::uint32_t window_event_mask = 0x42807F;

// Waits for the server's answer, so each call costs a round trip. The result is 0 if the request
// fails, or if only_if_exists is set and no client has made the name yet; code that compares atoms
// has to rule out 0 first.
xcb_atom_t intern(xcb_connection_t* connection, std::string_view name, bool only_if_exists)
{
    const auto cookie = xcb_intern_atom(connection, only_if_exists ? 1 : 0, static_cast<std::uint16_t>(name.size()),
                                        name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr)
        return 0;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Edges that only touch do not overlap: {0, 0, 10, 10} and {10, 0, 20, 10} fail on 10 < 10.
bool overlaps(rect a, rect b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// True as soon as one bit is shared. A mask of several bits is therefore no test for all of them,
// which is why draw compares the four border bits itself.
bool has(window_style style, window_style bit)
{
    return (static_cast<std::uint32_t>(style) & static_cast<std::uint32_t>(bit)) != 0;
}

bool wants(event_type mask, event_type kind)
{
    return (static_cast<std::uint32_t>(mask) & static_cast<std::uint32_t>(kind)) != 0;
}

event make_internal(internal_event_type type, std::int32_t x, std::int32_t y)
{
    event e{};
    e.type = event_type::internal;
    e.internal_event = {type, x, y};
    return e;
}

event make_mouse(mouse_event_type type, std::int32_t x, std::int32_t y, std::int32_t wheel = 0)
{
    event e{};
    e.type = event_type::mouse;
    e.mouse_event = {type, x, y, wheel};
    return e;
}

bool is_modifier(std::uint8_t code)
{
    return code == 37 || code == 50 || code == 62 || code == 64 || code == 105 || code == 118;
}

// The keys that process_key reports by their code instead of by a character. keypad_digit is asked
// only about codes in this list, so a code added there has to be here as well.
bool is_named(std::uint8_t code)
{
    switch (code)
    {
    case 9: case 22: case 23: case 36: case 79: case 80: case 81: case 83: case 85: case 87: case 88: case 89:
    case 104: case 110: case 111: case 112: case 113: case 114: case 115: case 116: case 117: case 119:
        return true;
    default:
        return false;
    }
}

char keypad_digit(std::uint8_t code)
{
    switch (code)
    {
    case 79: return '7';
    case 80: return '8';
    case 81: return '9';
    case 83: return '4';
    case 85: return '6';
    case 87: return '1';
    case 88: return '2';
    case 89: return '3';
    default: return 0;
    }
}

} // namespace

window::window(std::string_view theme_control_name, std::shared_ptr<i_theme> theme)
    : graphic_(context_), theme_control_name_(theme_control_name), theme_(std::move(theme))
{
    // The buttons live and die with the window and act only on its event thread.
    const auto make = [&](std::string_view tooltip, std::function<void()> action, std::string_view image,
                          std::string_view control) {
        auto b = std::make_shared<button>(tooltip, std::move(action), button_view::image, theme_image(image, theme_), 24,
                                          control, theme_);
        // The caption buttons stay out of the keyboard focus, so Tab and the focus index count
        // only the window's real content.
        b->disable_focusing();
        return b;
    };
    switch_lang_button_ = make(locale(theme_control_name_, "switch_lang"), [this] { switch_lang(); },
                               "window_switch_lang", "tool_button");
    switch_theme_button_ = make(locale(theme_control_name_, "light_theme"), [this] { switch_theme(); },
                                "window_switch_theme", "tool_button");
    pin_button_ = make(locale(theme_control_name_, "pin"), [this] { pin(); }, "window_pin", "tool_button");
    minimize_button_ = make("", [this] { minimize(); }, "window_minimize", "tool_button");
    // One button serves both ways: from any state but normal it goes back to normal.
    expand_button_ = make(
        "",
        [this] {
            if (state_ != window_state::normal)
                normal();
            else
                expand();
        },
        "window_expand", "tool_button");
    close_button_ = make("", [this] { destroy(); }, "window_close", "red_tool_button");
}

window::~window()
{
    // Threads may still hold the poster: what they post from now on goes nowhere.
    poster_->set_parent(nullptr);
    poster_->set_x_window(nullptr, 0);
    // An X window that still exists is not destroyed here; the message asks for its closing
    // through the event queue.
    if (context_.connection != nullptr && context_.wnd != 0)
        send_destroy_event();
    // The watcher's callback holds a raw pointer to this window and runs on another thread. stop
    // joins that thread, so no device event can reach a window that is half destroyed.
    if (device_watcher_)
        device_watcher_->stop();
    device_watcher_.reset();
    graphic_.release();
}

unsigned long window::color(std::string_view value) const
{
    return theme_color(theme_control_name_, value, theme_);
}

std::int32_t window::dimension(std::string_view value) const
{
    return theme_dimension(theme_control_name_, value, theme_);
}

// The lock covers only the copy. The caller gets a strong reference, so the parent stays alive
// during the call made on it, and no lock is held while that call climbs further up.
std::shared_ptr<window> window::locked_parent() const
{
    std::lock_guard lock(link_mutex_);
    return parent_.lock();
}

// Connection and id are copied under one lock, so a thread sees either both or neither. Methods
// that may run off the event thread use this pair instead of context_, which has no lock.
window::x_link window::link() const
{
    std::lock_guard lock(link_mutex_);
    return {link_connection_, link_wnd_};
}

// Looks at this window first and then up the chain of parents, so an embedded window answers for
// the top-level one that shows it.
bool window::has_x_window() const
{
    if (link().wnd != 0)
        return true;
    const auto parent = locked_parent();
    return parent && parent->has_x_window();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void window::init_atoms()
{
    // The order must be that of the atom constants, since atoms_ is filled by position and read by
    // constant. A name added in one place only would shift the ones after it.
    static constexpr const char* names[atom_count] = {
        "WM_PROTOCOLS",         "WM_DELETE_WINDOW",           "WM_CHANGE_STATE",
        "_NET_WM_STATE",        "_NET_WM_STATE_HIDDEN",      "_NET_WM_STATE_ABOVE",
        "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_NAME",         "UTF8_STRING",
        "_NET_ACTIVE_WINDOW",   "_NET_WM_STATE_FULLSCREEN",   "_NET_WM_STATE_MAXIMIZED_VERT",
        "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_MOVERESIZE",
    };
    // WM_PROTOCOLS alone is looked up without being created; the other names are made if the
    // server does not know them yet.
    for (int i = 0; i < atom_count; ++i)
        atoms_[i] = intern(context_.connection, names[i], i == wm_protocols);
}

void window::remove_window_decorations()
{
    // The property has its own name as its type, and window managers that follow the Motif hints
    // read the five words from it. The window draws its caption and buttons itself, so a manager's
    // title bar would come on top of them.
    const xcb_atom_t hints = intern(context_.connection, "_MOTIF_WM_HINTS", false);
    // flags = decorations, decorations = none
    const std::uint32_t words[5] = {2, 0, 0, 0, 0};
    xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, context_.wnd, hints, hints, 32, 5, words);
}

// Needs the X window's id and the final place, since the size hints repeat position_. It runs
// before the window is mapped, because a manager reads these properties when it takes the window
// over.
void window::set_desktop_properties()
{
    // Window managers, task lists and `xdotool search --pid` find a program's windows by these.
    const xcb_atom_t pid_atom = intern(context_.connection, "_NET_WM_PID", false);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, context_.wnd, pid_atom, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    // The last byte is never handed to gethostname, so the name ends in a zero even if it was cut
    // short, and strlen stays inside the array.
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) == 0)
        xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, context_.wnd, XCB_ATOM_WM_CLIENT_MACHINE,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(std::strlen(host)), host);
    // The place the window asks for is its own choice (centred, or where the user left it):
    // without this a window manager puts it by its own placement rules.
    std::uint32_t size_hints[18] = {};
    size_hints[0] = 1 | 2 | 4 | 8; // USPosition, USSize, PPosition, PSize
    size_hints[1] = static_cast<std::uint32_t>(position_.left);
    size_hints[2] = static_cast<std::uint32_t>(position_.top);
    size_hints[3] = static_cast<std::uint32_t>(position_.width());
    size_hints[4] = static_cast<std::uint32_t>(position_.height());
    xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, context_.wnd, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, size_hints);
    // WM_CLASS holds two strings one after the other, instance and class, each with its own
    // closing zero. sizeof counts both zeros, where strlen would stop at the first.
    static const char wm_class[] = "tqclient\0Tessellink";
    xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, context_.wnd, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                        8, sizeof(wm_class), wm_class);
}

// Prepares the caption buttons, places the window against its owner, and then finishes as an
// embedded window or creates an X window. It returns false with error_ set if there is no
// connection or the server refuses the window. The object must already be owned by a shared_ptr,
// since add_control and the listener are given shared_from_this().
bool window::init(std::string_view caption, rect place, window_style style, std::function<void()> close_callback)
{
    error_.clear();
    caption_ = caption;
    if (!place.is_null())
        position_ = place;
    style_ = style;
    // An empty callback is replaced by one that does nothing, because destroy and close_x_window
    // call it without a check.
    close_callback_ = close_callback ? std::move(close_callback) : [] {};

    // The empty rectangles last only until update_buttons below gives the buttons their places. A
    // second init adds nothing twice, since add_control ignores a control it already has.
    for (const auto& b : {switch_lang_button_, switch_theme_button_, pin_button_, minimize_button_, expand_button_,
                          close_button_})
        add_control(b, {});
    update_button_images();
    update_buttons();

    if (const auto owner = transient_owner_.lock())
    {
        // A minimized owner is brought back before its position is read for the centring.
        if (owner->state() == window_state::minimized)
            owner->normal();
        const rect own = owner->position();
        // Docking needs a window smaller than its owner both ways; otherwise it gets an X window
        // of its own. A 400 by 300 window in a 1000 by 700 owner is put at {300, 200, 700, 500}.
        // add_control sets the parent, and that is what sends init down the embedded road further
        // on.
        if (docked_ && position_.width() < own.width() && position_.height() < own.height())
        {
            const std::int32_t w = position_.width();
            const std::int32_t h = position_.height();
            const std::int32_t left = (own.width() - w) / 2;
            const std::int32_t top = (own.height() - h) / 2;
            owner->add_control(shared_from_this(), {left, top, left + w, top + h});
            owner->start_docking(shared_from_this());
        }
        else
        {
            // An embedded owner has no place on the screen of its own, so the search climbs to the
            // first ancestor that has. With none, or with one that has no size, the window is
            // centred on the screen.
            std::shared_ptr<window> physical = owner;
            while (physical && !physical->is_physical_window())
                physical = physical->parent().lock();
            const std::int32_t w = position_.width();
            const std::int32_t h = position_.height();
            const rect a = physical ? physical->position() : rect{};
            if (!physical || a.width() < 1 || a.height() < 1)
            {
                const rect screen = get_screen_size(get_listener()->context());
                position_.left = (screen.width() - w) / 2;
                position_.top = (screen.height() - h) / 2;
            }
            else
            {
                // With the ancestor at 100 and 1000 wide, a window 400 wide starts at 100 + (1000
                // - 400) / 2 = 400.
                position_.left = a.left + (a.width() - w) / 2;
                position_.top = a.top + (a.height() - h) / 2;
            }
            position_.right = position_.left + w;
            position_.bottom = position_.top + h;
            // The owner takes no input while this window is up; close_x_window enables it again.
            owner->disable();
        }
    }

    // Embedded: there is no X window to make. The subscribers learn of the creation and the size,
    // and the parent repaints the area.
    if (locked_parent())
    {
        internal_to_plains(internal_event_type::window_created, 0, 0);
        internal_to_plains(internal_event_type::size_changed, position_.width(), position_.height());
        if (const auto p = locked_parent())
            p->redraw(position(), true);
        return true;
    }

    const system_context& shared = get_listener()->context();
    if (shared.display == nullptr || shared.connection == nullptr || shared.screen == nullptr)
    {
        error_ = error(error_type::system_error, "window::init()", "window can't open the connection to X server");
        return false;
    }
    context_.display = shared.display;
    context_.connection = shared.connection;
    context_.screen = shared.screen;
    init_atoms();

    const rect screen = get_screen_size(context_);
    // A left of -1 asks for centring, and right then holds the width instead of a coordinate. On a
    // screen 1920 wide, right = 800 gives left = 560 and right = 1360. left has to be worked out
    // first, because the second line overwrites the width. Top and bottom follow the same rule.
    if (position_.left == -1)
    {
        position_.left = (screen.width() - position_.right) / 2;
        position_.right = position_.left + position_.right;
    }
    if (position_.top == -1)
    {
        position_.top = (screen.height() - position_.bottom) / 2;
        position_.bottom = position_.top + position_.bottom;
    }

    const xcb_window_t id = xcb_generate_id(context_.connection);
    const std::uint32_t events = window_event_mask;
    const auto cookie = xcb_create_window_checked(
        context_.connection, XCB_COPY_FROM_PARENT, id, context_.screen->root, static_cast<std::int16_t>(position_.left),
        static_cast<std::int16_t>(position_.top), static_cast<std::uint16_t>(std::max(position_.width(), 1)),
        static_cast<std::uint16_t>(std::max(position_.height(), 1)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
        context_.screen->root_visual, XCB_CW_EVENT_MASK, &events);
    // On failure context_ is emptied again, so the window does not pass for a physical one and a
    // later init can start anew.
    if (!check_cookie(cookie, context_.connection, error_, "window::init() xcb_create_window"))
    {
        context_ = {};
        return false;
    }
    context_.wnd = id;
    {
        // From here on other threads can reach the X window through link().
        std::lock_guard lock(link_mutex_);
        link_connection_ = context_.connection;
        link_wnd_ = id;
    }
    poster_->set_x_window(context_.connection, id);

    remove_window_decorations();
    set_desktop_properties();

    // A window hidden before init starts minimized. minimize has to come after the id is set, as
    // it sends a request, and before the state_ test below, which writes the hint for starting
    // iconic.
    if (!showed_)
        minimize();
    // Before the window is mapped, its states are written straight into the property. Once it is
    // mapped, EWMH wants them changed by messages to the root window, which is what change_style
    // sends.
    std::vector<xcb_atom_t> states;
    if (has(style_, lyr::topmost))
        states.push_back(atoms_[net_wm_state_above]);
    if (!showed_)
        states.push_back(atoms_[net_wm_state_skip_taskbar]);
    xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, id, atoms_[net_wm_state], XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());

    if (state_ == window_state::minimized)
    {
        // A window manager takes WM_CHANGE_STATE only from a window it already manages; one
        // that is yet to be mapped asks to start iconic through WM_HINTS (flags StateHint,
        // initial state IconicState), or it would come up shown.
        const std::uint32_t hints[9] = {2, 0, 3, 0, 0, 0, 0, 0, 0};
        xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                            hints);
        change_style(atoms_[wm_change_state], 3, 0);
    }
    else if (state_ == window_state::maximized)
    {
        state_ = window_state::normal; // expand() does nothing on a window it thinks is maximized
        expand();
    }

    if (const auto owner = transient_owner_.lock())
    {
        // context() climbs to the owner's top-level window, so an embedded owner also gives an id
        // the window manager knows.
        const xcb_window_t owner_id = owner->context().wnd;
        xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR,
                            XCB_ATOM_WINDOW, 32, 1, &owner_id);
    }
    internal_to_plains(internal_event_type::size_changed, position_.width(), position_.height());
    // The surface is made as large as the screen, so an ordinary resize needs no new one.
    // process_configure replaces it if the window ever outgrows it.
    graphic_.release();
    graphic_.init(screen, color("background"));

    set_wm_name(caption_);
    // With WM_DELETE_WINDOW listed, the window manager asks for the closing with a message instead
    // of cutting the client's connection.
    xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, id, atoms_[wm_protocols], XCB_ATOM_ATOM, 32, 1,
                        &atoms_[wm_delete_window]);

    // Registered before the name and the map leave our request buffer: a close request sent
    // as soon as another client can see the window would otherwise find no one to hand it to
    // and be lost. From here the event thread owns the window, so only local copies are used.
    xcb_connection_t* const connection = context_.connection;
    get_listener()->add_window(id, shared_from_this());
    xcb_map_window(connection, id);
    xcb_flush(connection);
    return true;
}

// Sends the window a message that process_events answers with close_x_window, so the closing
// happens on the event thread whichever thread asked. An event mask of 0 delivers it to the client
// that created the window. The message type tells it from the window manager's own request. After
// the closing, link() is empty and the call does nothing.
void window::send_destroy_event()
{
    const x_link l = link();
    if (l.connection == nullptr || l.wnd == 0)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = l.wnd;
    message.type = wm_command_atom;
    message.data.data32[0] = atoms_[wm_delete_window];
    xcb_send_event(l.connection, 0, l.wnd, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(l.connection);
}

void window::close_x_window()
{
    // Our own delete message and the window manager's may both be queued; the first one
    // closes, the listener forgets the window, and the close callback runs once.
    const xcb_window_t id = context_.wnd;
    if (id == 0)
        return;
    // The surface is released while the X window and the connection are still there, and the id
    // was copied above because context_ is emptied below.
    graphic_.release();
    xcb_unmap_window(context_.connection, id);
    xcb_destroy_window(context_.connection, id);
    xcb_flush(context_.connection);
    {
        // Emptying the link stops redraw calls from other threads: they find no window and return.
        std::lock_guard lock(link_mutex_);
        link_connection_ = nullptr;
        link_wnd_ = 0;
    }
    poster_->set_x_window(nullptr, 0);
    // With context_ empty, a second close message finds id 0 and returns at the top.
    context_ = {};
    // Keeps this window alive until the callback is done: the listener held the last reference.
    const auto self = shared_from_this();
    get_listener()->delete_window(id);
    if (const auto owner = transient_owner_.lock())
        owner->enable();
    // Called from a copy, since the callback may init the window again and so replace
    // close_callback_ while it runs. The owner is enabled by then, so the callback can already
    // work with it.
    const auto callback = close_callback_;
    callback();
}

// Lets the control callback veto an action; without a callback the answer is yes. Whatever the
// callback writes into text is dropped here, while ask_caption uses it.
bool window::ask(window_control what, std::string text)
{
    if (!control_callback_)
        return true;
    bool go_on = true;
    control_callback_(what, text, go_on);
    return go_on;
}

// Cuts the controls loose, then closes. An embedded window is gone when this returns: it has left
// its parent, ended its docking and run its callback. A top-level one has only sent its message,
// and the rest happens in close_x_window. If the callback refuses, nothing has changed yet.
void window::destroy()
{
    if (!ask(window_control::close, "close"))
        return;
    const auto list = controls_;
    for (const auto& c : list)
        c->clear_parent();
    hovered_.reset();
    controls_.clear();

    if (const auto p = locked_parent())
    {
        // This also clears this window's parent through clear_parent. The local p keeps the parent
        // alive for the rest of the block.
        p->remove_control(shared_from_this());
        if (const auto owner = transient_owner_.lock())
            owner->end_docking(shared_from_this());
        const auto callback = close_callback_;
        callback();
        return;
    }
    send_destroy_event();
}

void window::show()
{
    showed_ = true;
    if (locked_parent())
    {
        for (const auto& c : controls_)
            c->show();
    }
    else if (context_.wnd != 0)
        update_window_style();
}

void window::hide()
{
    showed_ = false;
    if (const auto p = locked_parent())
    {
        for (const auto& c : controls_)
            c->hide();
        // The area is widened by the border's width on each side and cleared, so that no line of
        // the border stays behind.
        const std::int32_t b = dimension("border_width");
        rect r = position();
        p->redraw({r.left - b, r.top - b, r.right + b, r.bottom + b}, true);
    }
    else if (context_.wnd != 0)
        update_window_style();
}

bool window::showed() const { return showed_; }
void window::enable() { enabled_ = true; }
// While disabled, send_mouse_event drops pointer events unless a docked window is up, and then
// that window is the only control it finds.
void window::disable() { enabled_ = false; }
bool window::enabled() const { return enabled_; }

// Embedded and docked windows count as topmost whatever their style, so a parent draws them after
// its ordinary controls and finds them first under the pointer.
bool window::topmost() const
{
    return docked_ || static_cast<bool>(locked_parent()) || has(style_, lyr::topmost);
}

void window::set_topmost(bool on)
{
    const auto bits = static_cast<std::uint32_t>(style_);
    set_style(static_cast<window_style>(on ? bits | lyr::topmost : bits & ~static_cast<std::uint32_t>(lyr::topmost)));
}

void window::set_parent(std::shared_ptr<window> p)
{
    // Set again, the subscriptions in the earlier parent go first: a window holds one pair.
    if (const auto earlier = locked_parent())
    {
        earlier->unsubscribe(parent_control_id_);
        earlier->unsubscribe(parent_plain_id_);
    }
    parent_control_id_.clear();
    parent_plain_id_.clear();
    {
        std::lock_guard lock(link_mutex_);
        parent_ = p;
    }
    // Linked to the parent's poster, or to none when the parent is taken away.
    poster_->set_parent(p ? p->poster() : nullptr);
    if (!p)
        return;
    // A window that had an X window of its own gives it up when it becomes a control of another.
    if (context_.display != nullptr)
        send_destroy_event();
    const auto self = shared_from_this();
    const event_type all = static_cast<event_type>(15);
    // The first subscription names this window as its control and gets what the parent sends to it
    // alone. The second names none and gets the parent's broadcasts. Both capture a raw pointer,
    // so they have to be taken back through their ids, as clear_parent does.
    parent_control_id_ = p->subscribe([this](const event& e) { receive_control_events(e); }, all, self);
    parent_plain_id_ = p->subscribe([this](const event& e) { receive_plain_events(e); }, all);
    pin_button_->set_caption(locale(theme_control_name_, "unpin"));
    // From a copy: a control setting up its parts may add them to this window.
    const auto controls = controls_;
    for (const auto& c : controls)
        c->set_parent(self);
}

std::weak_ptr<window> window::parent() const
{
    std::lock_guard lock(link_mutex_);
    return parent_;
}

void window::clear_parent()
{
    // The subscriptions go first, while the parent can still be reached.
    if (const auto p = locked_parent())
    {
        p->unsubscribe(parent_control_id_);
        p->unsubscribe(parent_plain_id_);
    }
    parent_control_id_.clear();
    parent_plain_id_.clear();
    poster_->set_parent(nullptr);
    std::lock_guard lock(link_mutex_);
    parent_.reset();
}

// Has to be called before init, which reads both values to decide on docking, centring and the
// transient hint.
void window::set_transient_for(std::shared_ptr<window> owner, bool docked)
{
    transient_owner_ = owner;
    docked_ = docked;
}

std::shared_ptr<window> window::get_transient_window() const { return transient_owner_.lock(); }

bool window::is_physical_window() const
{
    return root_window_ || (context_.connection != nullptr && context_.wnd != 0);
}

// Climbs to the top-level window's context. The result is a reference into that window, so it must
// not be kept longer than the window lives.
system_context& window::context()
{
    if (const auto p = locked_parent())
        return p->context();
    return context_;
}

error window::get_error() const { return error_; }

void window::update_theme(std::shared_ptr<i_theme> theme)
{
    // A null theme never replaces one that is already set. With none set it passes, and the
    // controls and images are refreshed all the same.
    if (theme_ && !theme)
        return;
    theme_ = theme;
    if (context_.display != nullptr && context_.wnd != 0)
    {
        // The background changes before the repaint is asked for; the repaint clears with it.
        graphic_.set_background_color(color("background"));
        const rect g = get_window_size(context_);
        redraw({0, 0, g.width(), g.height()}, true);
    }
    for (const auto& c : controls_)
        c->update_theme(theme);
    update_button_images();
}

void window::update_theme_control_name(std::string_view name)
{
    theme_control_name_ = name;
    // Handing the same theme in again repaints everything with the colors found under the new
    // name.
    update_theme(theme_);
}

void window::enable_device_change_handling(bool on)
{
    if (on && !device_watcher_)
    {
        // The watcher calls back on its own thread, so plain subscribers that take system events
        // receive them there and not on the event thread. Switching off joins that thread and must
        // therefore not be done from such a subscriber.
        device_watcher_ = std::make_unique<udev_handler>([this](const event& e) { send_event_to_plains(e); });
        device_watcher_->start();
    }
    else if (!on && device_watcher_)
    {
        device_watcher_->stop();
        device_watcher_.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Controls, subscribers and focus

void window::add_control(std::shared_ptr<i_control> control, rect r)
{
    if (!control || std::find(controls_.begin(), controls_.end(), control) != controls_.end())
        return;
    // The parent comes before the position, because a control may work out its place through its
    // parent. The control joins the end of the list, so it is drawn last and found first among
    // those of its kind.
    control->set_parent(shared_from_this());
    control->set_position(r);
    controls_.push_back(control);
    redraw(control->position(), false);
}

void window::remove_control(std::shared_ptr<i_control> control)
{
    if (!control)
        return;
    const auto it = std::find(controls_.begin(), controls_.end(), control);
    if (it != controls_.end())
        controls_.erase(it);
    // The control is also taken out of the docking stack and the hover, or later events would
    // still go to it.
    std::erase(docking_controls_, control);
    if (hovered_ == control)
        hovered_.reset();
    // The position is read while the parent is still set, since it may depend on it.
    const rect r = control->position();
    control->clear_parent();
    const std::int32_t b = dimension("border_width");
    redraw({r.left - b, r.top - b, r.right + b, r.bottom + b}, true);
}

// The end of the list is the front: draw_controls paints it last and send_mouse_event searches
// from there. The same order drives Tab, so a control moved here also moves in the focus order. No
// repaint is asked for.
void window::bring_to_front(std::shared_ptr<i_control> control)
{
    if (controls_.size() < 2)
        return;
    const auto it = std::find(controls_.begin(), controls_.end(), control);
    if (it != controls_.end())
        controls_.erase(it);
    controls_.push_back(control);
}

void window::move_to_back(std::shared_ptr<i_control> control)
{
    if (controls_.size() < 2)
        return;
    const auto it = std::find(controls_.begin(), controls_.end(), control);
    if (it != controls_.end())
        controls_.erase(it);
    controls_.insert(controls_.begin(), control);
}

// Counts a control only if it is shown and has a subscription of its own. A shown control without
// one leaves its area free for dragging the window, as arm_moving asks here before it starts a
// move.
bool window::check_control_here(std::int32_t x, std::int32_t y) const
{
    std::lock_guard lock(subscribers_mutex_);
    for (const auto& c : controls_)
    {
        if (!c->showed() || !c->position().contains(x, y))
            continue;
        for (const auto& s : subscribers_)
            if (s.control == c)
                return true;
    }
    return false;
}

std::shared_ptr<i_control> window::get_focused() const
{
    for (const auto& c : controls_)
        if (c->focused())
            return c;
    return {};
}

bool window::focused() const { return static_cast<bool>(get_focused()); }

bool window::focusing() const
{
    return std::any_of(controls_.begin(), controls_.end(), [](const auto& c) { return c->focusing(); });
}

// Returns a random id of 20 characters that unsubscribe takes. With a control the receiver gets
// events meant for that control; without one it gets the broadcasts. Either way the mask filters
// by event type.
std::string window::subscribe(std::function<void(const event&)> receiver, event_type mask,
                              std::shared_ptr<i_control> control)
{
    static constexpr char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_int_distribution<int> pick(0, 61);
    std::string id(20, '0');
    for (auto& ch : id)
        ch = alphabet[pick(generator)];
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.push_back({id, std::move(receiver), mask, std::move(control)});
    return id;
}

// An unknown or empty id does nothing. A broadcast already under way works on its own copy of the
// list, so a receiver removed meanwhile can still be called once more.
void window::unsubscribe(std::string_view id)
{
    std::lock_guard lock(subscribers_mutex_);
    const auto it = std::find_if(subscribers_.begin(), subscribers_.end(), [&](const auto& s) { return s.id == id; });
    if (it != subscribers_.end())
        subscribers_.erase(it);
}

void window::send_event_to_control(const std::shared_ptr<i_control>& control, const event& e)
{
    // The receiver is copied and then called with the lock released, so that it can subscribe,
    // unsubscribe or send events itself. Only the first matching subscription of the control is
    // served.
    std::function<void(const event&)> receiver;
    {
        std::lock_guard lock(subscribers_mutex_);
        for (const auto& s : subscribers_)
            if (s.control && s.control == control && wants(s.mask, e.type))
            {
                receiver = s.receiver;
                break;
            }
    }
    if (receiver)
        receiver(e);
}

void window::send_event_to_plains(const event& e)
{
    send_event_to_plains_and_control(e, {});
}

void window::send_event_to_plains_and_control(const event& e, const std::shared_ptr<i_control>& control)
{
    // Receivers run from a copy and without the lock, in the order they subscribed, so they may
    // change the list. Subscriptions tied to a control are skipped unless it is the one passed in.
    std::vector<event_subscriber> copy;
    {
        std::lock_guard lock(subscribers_mutex_);
        copy = subscribers_;
    }
    for (const auto& s : copy)
    {
        if (!s.receiver || !wants(s.mask, e.type))
            continue;
        if (!s.control || (control && s.control == control))
            s.receiver(e);
    }
}

void window::internal_to_plains(internal_event_type type, std::int32_t x, std::int32_t y)
{
    send_event_to_plains(make_internal(type, x, y));
}

void window::internal_to_control(const std::shared_ptr<i_control>& control, internal_event_type type)
{
    send_event_to_control(control, make_internal(type, 0, 0));
}

void window::set_focused(std::shared_ptr<i_control> control)
{
    // Counts the controls that accept focus ahead of the new one, so focus_index_ is its place
    // among those. If the second of three does not accept focus, focusing the third sets the index
    // to 1.
    std::size_t accepting = 0;
    for (const auto& c : controls_)
    {
        if (c == control)
        {
            if (c->focused())
                return;
            focus_index_ = accepting;
        }
        else if (c->focused())
            internal_to_control(c, internal_event_type::remove_focus);
        if (c->focusing())
            ++accepting;
    }
    // Sent after the loop, so any other control has been told to drop the focus first, wherever it
    // stands in the list.
    if (control)
        internal_to_control(control, internal_event_type::set_focus);
}

void window::set_focused(std::size_t index)
{
    // The index counts only controls that accept focus; one past the last of them changes nothing.
    std::size_t accepting = 0;
    for (const auto& c : controls_)
    {
        if (!c->focusing())
            continue;
        if (accepting++ == index)
        {
            internal_to_control(c, internal_event_type::set_focus);
            return;
        }
    }
}

void window::change_focus()
{
    if (controls_.empty())
        return;
    // A docked window keeps the keys while it is up: Tab moves among its own controls. The
    // owner's controls may be taken out and put back meanwhile, so a position counted among
    // them would land on whichever control now stands there.
    if (const auto docking = docking_control())
    {
        internal_to_control(docking, internal_event_type::set_focus);
        return;
    }
    for (const auto& c : controls_)
    {
        if (!c->focused())
            continue;
        // A control may hold on to the focus when asked to drop it; then the move ends here.
        internal_to_control(c, internal_event_type::remove_focus);
        if (c->focused())
            return;
        ++focus_index_;
        break;
    }
    const auto accepting = static_cast<std::size_t>(
        std::count_if(controls_.begin(), controls_.end(), [](const auto& c) { return c->focusing(); }));
    // Wraps after the last one: with three accepting controls, index 2 becomes 3 and goes back to
    // 0. With none it stays 0, and set_focused finds nothing.
    if (focus_index_ >= accepting)
        focus_index_ = 0;
    set_focused(focus_index_);
}

void window::execute_focused()
{
    // The order of precedence is the docked window, then a focused input with an Enter action of
    // its own, then the default push control, and last the focused control. An input therefore
    // runs its action even if a default control is set.
    const auto docking = docking_control();
    if (!docking)
        if (const auto field = std::dynamic_pointer_cast<input>(get_focused()); field && field->enter_callback())
        {
            // A copy: the action may close the window and the input with it.
            const auto action = field->enter_callback();
            action();
            return;
        }
    std::shared_ptr<i_control> target = docking;
    if (!target)
        target = default_push_control_;
    if (!target)
        target = get_focused();
    if (target)
        internal_to_control(target, internal_event_type::execute_focused);
}

// The docked windows form a stack whose last entry gets the input. Docking one again moves it to
// the end instead of listing it twice. The window itself is disabled, so its other controls get no
// mouse events.
void window::start_docking(std::shared_ptr<i_control> control)
{
    disable();
    std::erase(docking_controls_, control);
    docking_controls_.push_back(control);
    internal_to_plains(internal_event_type::remove_focus, 0, 0);
    set_focused(control);
}

// Docked windows may end in any order. The one now last gets the focus, and the window is enabled
// again only when none is left.
void window::end_docking(const std::shared_ptr<i_control>& control)
{
    std::erase(docking_controls_, control);
    if (const auto beneath = docking_control())
        set_focused(beneath);
    else
        enable();
}

std::shared_ptr<i_control> window::docking_control() const
{
    return docking_controls_.empty() ? nullptr : docking_controls_.back();
}

// ---------------------------------------------------------------------------------------------
// Routing

void window::send_mouse_event(const mouse_event& m)
{
    const auto docking = docking_control();
    if (!enabled_ && !docking)
        return;
    // The old control gets its leave before anyone sees the new event.
    if (hovered_ && !hovered_->position().contains(m.x, m.y))
    {
        send_event_to_control(hovered_, make_mouse(mouse_event_type::leave, m.x, m.y));
        hovered_.reset();
    }
    event e{};
    e.type = event_type::mouse;
    e.mouse_event = m;
    // Plain subscribers see every event that passes the check at the top, even one that lies over
    // no control.
    send_event_to_plains(e);

    std::shared_ptr<i_control> found;
    // Both searches run from the end of the list, topmost controls first, which is the reverse of
    // the drawing order. The control found is thus the one painted uppermost at that point.
    if (enabled_)
    {
        for (auto it = controls_.rbegin(); it != controls_.rend() && !found; ++it)
            if ((*it)->topmost() && (*it)->showed() && (*it)->position().contains(m.x, m.y))
                found = *it;
        for (auto it = controls_.rbegin(); it != controls_.rend() && !found; ++it)
            if ((*it)->showed() && (*it)->position().contains(m.x, m.y))
                found = *it;
    }
    else
    {
        for (const auto& c : controls_)
            if (c == docking && c->position().contains(m.x, m.y))
            {
                found = c;
                break;
            }
    }
    if (!found)
        return;

    // The control already under the pointer gets the event itself. A left press gives it the focus
    // first, so it handles the press as the focused control.
    if (found == hovered_)
    {
        if (found->focusing() && m.type == mouse_event_type::left_down)
            set_focused(found);
        send_event_to_control(found, e);
        return;
    }
    // The old control still contains the point here, but another one lies over it, so the check at
    // the top did not send the leave.
    if (hovered_)
        send_event_to_control(hovered_, make_mouse(mouse_event_type::leave, m.x, m.y));
    hovered_.reset();
    // The top rows and the top-right corner belong to the frame: resizing and moving.
    if (m.y <= 4 || (m.y <= 23 && m.x >= position().width() - 4))
        return;
    // The event that brought the pointer in is not passed on: the control gets an enter in its
    // place, and later events in full.
    hovered_ = found;
    // An embedded window routes by the point, so it is told where the pointer came in: at
    // (0, 0) it would hover none of its controls until the next event, and a press there
    // would only hover the control under the pointer.
    const bool routes_by_point = static_cast<bool>(std::dynamic_pointer_cast<window>(found));
    send_event_to_control(found, routes_by_point ? make_mouse(mouse_event_type::enter, m.x, m.y)
                                                 : make_mouse(mouse_event_type::enter, 0, 0));
}

void window::process_key(xcb_key_press_event_t& x, bool press)
{
    const std::uint8_t code = x.detail;
    event e{};
    e.type = event_type::keyboard;
    if (!press)
    {
        // Only the last modifier pressed is remembered, and releasing any of them clears it. The
        // press of a modifier sends no event, while its release goes out as an up event.
        if (is_modifier(code) || code == 77)
            held_modifier_ = 0;
        e.keyboard_event.type = keyboard_event_type::up;
        e.keyboard_event.key[0] = static_cast<char>(code);
    }
    else if (is_modifier(code))
    {
        held_modifier_ = code;
        return;
    }
    else if (is_named(code))
    {
        // This code moves the focus and never reaches a control as a key.
        if (code == 23)
        {
            change_focus();
            return;
        }
        // With 37 or 105 held these two codes go on as ordinary down events, so a control can tell
        // them from the plain press that runs the focused action.
        if ((code == 36 || code == 104) && held_modifier_ != 37 && held_modifier_ != 105)
        {
            execute_focused();
            return;
        }
        XKeyboardState leds{};
        if (context_.display != nullptr)
            XGetKeyboardControl(context_.display, &leds);
        const char digit = keypad_digit(code);
        // Code 87 goes out as the character "1" with size 1 when this LED bit is set, and as a
        // down event carrying 87 when it is not.
        if ((leds.led_mask & 0x2) != 0 && digit != 0)
        {
            e.keyboard_event.type = keyboard_event_type::key;
            e.keyboard_event.key[0] = digit;
            e.keyboard_event.key_size = 1;
        }
        else
        {
            e.keyboard_event.type = keyboard_event_type::down;
            e.keyboard_event.key[0] = static_cast<char>(code);
        }
    }
    else
    {
        e.keyboard_event.type = keyboard_event_type::key;
        if (context_.display != nullptr)
        {
            // XLookupString takes an Xlib event, so the fields it works from are copied over from
            // the XCB one.
            XKeyEvent key{};
            key.type = KeyPress;
            key.display = context_.display;
            key.window = x.event;
            key.root = x.root;
            key.time = x.time;
            key.state = x.state;
            key.keycode = code;
            key.same_screen = True;
            char text[8] = {};
            KeySym sym = 0;
            const int n = XLookupString(&key, text, sizeof(text), &sym, nullptr);
            // XLookupString speaks Latin-1 only: a Cyrillic letter gives no bytes and "é" one
            // byte that is not UTF-8. Control characters (Ctrl+C is 3) are kept as it gives
            // them; every other key is its keysym's character in UTF-8.
            const bool control = n == 1 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F);
            if (!control && sym != NoSymbol)
            {
                char utf8[8] = {};
                const int m = xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(sym), utf8, sizeof(utf8));
                // m counts the closing NUL; 0 means the keysym has no character.
                const int bytes = m > 1 && m - 1 <= 4 ? m - 1 : 0;
                // For "é" m is 3, two bytes and the zero, so 2 bytes are copied. A result of 0 or
                // less copies nothing and leaves key_size at 0.
                std::memcpy(e.keyboard_event.key, utf8, static_cast<std::size_t>(bytes));
                e.keyboard_event.key_size = static_cast<std::uint8_t>(bytes);
            }
            else
            {
                const int kept = std::clamp(n, 0, 4);
                std::memcpy(e.keyboard_event.key, text, static_cast<std::size_t>(kept));
                e.keyboard_event.key_size = static_cast<std::uint8_t>(kept);
            }
        }
    }
    e.keyboard_event.modifier = held_modifier_;
    // The focused control gets the key together with the plain subscribers. If it is an embedded
    // window, receive_control_events hands the key on to its own focused control.
    send_event_to_plains_and_control(e, get_focused());
}

void window::process_button(xcb_button_press_event_t& x, bool press)
{
    const std::int32_t px = x.event_x;
    const std::int32_t py = x.event_y;
    // A release before any motion calls off the move that the press armed.
    if (!press)
        moving_mode_ = 0;
    switch (x.detail)
    {
    case 1:
        if (press)
        {
            // A press right after a release is the second half of a double click: its release
            // becomes left_double, the press itself is swallowed.
            if (released_once_ && x.time - last_left_release_ <= 200)
                return;
            press_x_ = static_cast<std::int16_t>(px);
            press_y_ = static_cast<std::int16_t>(py);
            send_mouse_event({mouse_event_type::left_down, px, py, 0});
            // Only arms a move or a resize. It starts with the first motion, so a plain click
            // never begins a drag.
            arm_moving(px, py);
        }
        else
        {
            // After a release at 1000 ms, a press at 1150 is swallowed and a release at 1250 comes
            // 250 ms later, so it is a left_double. A press at 1250 is sent as left_down, yet a
            // release at 1290 still counts as double.
            const bool is_double = released_once_ && x.time - last_left_release_ < 301;
            send_mouse_event({is_double ? mouse_event_type::left_double : mouse_event_type::left_up, px, py, 0});
            last_left_release_ = x.time;
            released_once_ = true;
        }
        break;
    case 3:
        send_mouse_event({press ? mouse_event_type::right_down : mouse_event_type::right_up, px, py, 0});
        break;
    // X reports each wheel step as a press and a release of button 4 or 5, so only the press is
    // counted.
    case 4:
        if (press)
            send_mouse_event({mouse_event_type::wheel, px, py, 1});
        break;
    case 5:
        if (press)
            send_mouse_event({mouse_event_type::wheel, px, py, -1});
        break;
    default:
        break;
    }
}

namespace
{
bool cursor_size_view = false; // one flag for the whole process, event thread only

// The resize zone under (x, y), 4 pixels deep along the window's edges: 0 none, 1 bottom-right,
// 2 top-right, 3 right, 4 top-left, 5 bottom-left, 6 left, 7 bottom, 8 top (corners first).
int edge_zone(std::int32_t x, std::int32_t y, const rect& g)
{
    const std::int32_t w = g.width();
    const std::int32_t h = g.height();
    // In an 800 by 600 window (797, 598) is zone 1, (797, 300) zone 3 and (400, 598) zone 7. The
    // corners are settled inside the right and left cases, so the two last tests see only the
    // stretch between them.
    if (x >= w - 4)
        return y >= h - 4 ? 1 : y <= 4 ? 2 : 3;
    if (x <= 4)
        return y <= 4 ? 4 : y >= h - 4 ? 5 : 6;
    if (y >= h - 4)
        return 7;
    if (y <= 4)
        return 8;
    return 0;
}
} // namespace

void window::arm_moving(std::int32_t x, std::int32_t y)
{
    // Only a top-level window in its normal state can be dragged; an embedded one has no X window
    // to move.
    if (context_.wnd == 0 || state_ != window_state::normal)
        return;
    if (has(style_, moving) && !check_control_here(x, y))
        moving_mode_ = 1;
    if (!has(style_, resizable))
        return;
    // Moving modes of the resize zones, in the order of `edge_zone`.
    static constexpr std::int32_t mode[] = {0, 7, 8, 3, 6, 9, 2, 5, 4};
    // A resize zone wins over the move armed above. The bottom-right corner is zone 1, which gives
    // mode 7, and process_motion turns that into direction 4.
    if (const int zone = edge_zone(x, y, get_window_size(context_)); zone != 0)
        moving_mode_ = mode[zone];
}

void window::update_resize_cursor(std::int32_t x, std::int32_t y)
{
    const rect g = get_window_size(context_);
    const std::int32_t w = g.width();
    const std::int32_t h = g.height();
    // Cursors of the resize zones, in the order of `edge_zone`.
    static constexpr int size_cursor[] = {-1, 4, 5, 6, 4, 5, 6, 7, 7};
    int kind = size_cursor[edge_zone(x, y, g)];
    // The plain cursor is restored only if this method had set a resize cursor, so a cursor chosen
    // by a control is left alone. The spare pixel beside the zones keeps it from flickering at
    // their edge: at a width of 800, x has to be between 6 and 794.
    if (kind < 0 && cursor_size_view && x != 5 && x < w - 5 && y != 5 && y < h - 5)
        kind = 0;
    if (kind < 0)
        return;
    set_cursor(context_, static_cast<cursor>(kind));
    cursor_size_view = kind != 0;
}

void window::process_motion(xcb_motion_notify_event_t& x)
{
    if (context_.wnd != 0 && state_ == window_state::normal && has(style_, resizable))
        update_resize_cursor(x.event_x, x.event_y);
    if (moving_mode_ != 0 && context_.wnd != 0 && state_ == window_state::normal)
    {
        // Turns a moving mode into the direction numbers of _NET_WM_MOVERESIZE: mode 1 gives 8, a
        // move, and mode 7 gives 4, a resize by the bottom-right corner.
        static constexpr std::uint32_t direction[10] = {0, 8, 7, 3, 1, 5, 0, 4, 2, 6};
        // The pressed button holds a pointer grab for this client. Until it is let go the window
        // manager can't grab the pointer to carry out the drag.
        xcb_ungrab_pointer(context_.connection, XCB_CURRENT_TIME);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = context_.wnd;
        message.type = atoms_[net_wm_moveresize];
        message.data.data32[0] = static_cast<std::uint32_t>(x.root_x);
        message.data.data32[1] = static_cast<std::uint32_t>(x.root_y);
        message.data.data32[2] = direction[moving_mode_];
        message.data.data32[3] = 1;
        xcb_send_event(context_.connection, 0, context_.screen->root, wm_requests_mask,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(context_.connection);
        // One request is made for each press. The manager follows the pointer from now on, and
        // this motion is not sent to the controls.
        moving_mode_ = 0;
        return;
    }
    send_mouse_event({mouse_event_type::move, x.event_x, x.event_y, 0});
}

void window::process_events(xcb_generic_event_t& e)
{
    // The high bit marks events sent by a client. It is masked off so that the Expose from redraw
    // reaches the same case as the server's.
    switch (e.response_type & 0x7F)
    {
    case XCB_KEY_PRESS: process_key(reinterpret_cast<xcb_key_press_event_t&>(e), true); break;
    case XCB_KEY_RELEASE: process_key(reinterpret_cast<xcb_key_press_event_t&>(e), false); break;
    case XCB_BUTTON_PRESS: process_button(reinterpret_cast<xcb_button_press_event_t&>(e), true); break;
    case XCB_BUTTON_RELEASE: process_button(reinterpret_cast<xcb_button_press_event_t&>(e), false); break;
    case XCB_MOTION_NOTIFY: process_motion(reinterpret_cast<xcb_motion_notify_event_t&>(e)); break;
    case XCB_ENTER_NOTIFY:
    {
        // The pointer also comes in without moving, when the window is raised or a window over
        // it goes away: the control under it is entered now, or the next press would only
        // enter it and be lost.
        const auto& x = reinterpret_cast<xcb_enter_notify_event_t&>(e);
        if (!hovered_ || !hovered_->position().contains(x.event_x, x.event_y))
            send_mouse_event({mouse_event_type::move, x.event_x, x.event_y, 0});
        break;
    }
    // A hovered control that does not contain (0, 0) gets its leave from the position check in
    // send_mouse_event.
    case XCB_LEAVE_NOTIFY: send_mouse_event({mouse_event_type::leave, 0, 0, 0}); break;
    case XCB_EXPOSE: process_expose(reinterpret_cast<xcb_expose_event_t&>(e)); break;
    case XCB_CONFIGURE_NOTIFY: process_configure(reinterpret_cast<xcb_configure_notify_event_t&>(e)); break;
    case XCB_PROPERTY_NOTIFY: process_property(reinterpret_cast<xcb_property_notify_event_t&>(e)); break;
    case XCB_MAP_NOTIFY:
        // The state is brought up to date first, so subscribers to window_mapped see the restored
        // one.
        check_restored();
        internal_to_plains(internal_event_type::window_mapped, 0, 0);
        break;
    case XCB_CLIENT_MESSAGE:
    {
        const auto& m = reinterpret_cast<xcb_client_message_event_t&>(e);
        // The atom is checked against 0 because an unknown atom would otherwise match a message
        // whose first word is 0. Other client messages go out as user_emitted, with their second
        // and third words as x and y.
        if (m.format == 32 && atoms_[wm_delete_window] != 0 && m.data.data32[0] == atoms_[wm_delete_window])
        {
            // Our own message (destroy's last step) closes. The window manager's is the
            // user's close: for a window that asks, it takes the caption button's road.
            if (close_request_asks_ && m.type != wm_command_atom)
                destroy();
            else
                close_x_window();
        }
        else
            internal_to_plains(internal_event_type::user_emitted, static_cast<std::int32_t>(m.data.data32[1]),
                               static_cast<std::int32_t>(m.data.data32[2]));
        break;
    }
    default:
        break;
    }
}

void window::receive_control_events(const event& e)
{
    if (e.type == event_type::internal && e.internal_event.type == internal_event_type::window_created)
    {
        // For a top-level window the listener sends it with the first X event; for an
        // embedded one it comes from the parent.
        if (!showed_)
            return;
        send_event_to_plains(e);
        redraw({0, 0, position_.width(), position_.height()}, true);
        return;
    }
    if (!showed_)
        return;
    switch (e.type)
    {
    case event_type::keyboard:
        // The parent has already chosen this window, so the key goes straight to the control that
        // has the focus in it.
        if (const auto f = get_focused())
            send_event_to_control(f, e);
        break;
    case event_type::mouse: send_mouse_event(e.mouse_event); break;
    case event_type::internal:
        switch (e.internal_event.type)
        {
        // Focus given to an embedded window goes on to one of its own controls.
        case internal_event_type::set_focus: change_focus(); break;
        case internal_event_type::remove_focus:
        {
            // The index moves one past the control that loses the focus, so when the focus comes
            // back to this window it goes on with the next control. An index equal to the count is
            // left for change_focus to wrap.
            std::size_t accepting = 0;
            for (const auto& c : controls_)
            {
                if (c->focused())
                {
                    internal_to_control(c, internal_event_type::remove_focus);
                    ++focus_index_;
                }
                if (c->focusing())
                    ++accepting;
            }
            if (focus_index_ > accepting)
                focus_index_ = 0;
            break;
        }
        case internal_event_type::execute_focused: execute_focused(); break;
        default: break;
        }
        break;
    default: break;
    }
}

void window::receive_plain_events(const event& e)
{
    if (e.type == event_type::internal && e.internal_event.type == internal_event_type::size_changed)
    {
        // The size is the parent's, so it is not passed on. A docked window centres itself anew:
        // 400 by 300 in a parent now 1200 by 900 goes to {400, 300, 800, 600}, and set_position
        // then tells its own subscribers their size.
        if (docked_)
        {
            const std::int32_t w = position_.width();
            const std::int32_t h = position_.height();
            const std::int32_t left = (e.internal_event.x - w) / 2;
            const std::int32_t top = (e.internal_event.y - h) / 2;
            set_position({left, top, left + w, top + h});
        }
        return;
    }
    send_event_to_plains(e);
}

void window::emit_event(std::int32_t x, std::int32_t y)
{
    poster_->post(x, y);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void window::disable_draw()
{
    // A flag and not a count: a single enable_draw undoes any number of disable_draw calls.
    // set_position ends with enable_draw, so a caller's own pause does not outlast it.
    draw_disabled_.store(true, std::memory_order_seq_cst);
}

void window::enable_draw()
{
    draw_disabled_.store(false, std::memory_order_seq_cst);
}

bool window::draw_enabled() const { return !draw_disabled_.load(std::memory_order_seq_cst); }

// Paints nothing itself. The request climbs to the top-level window with its rectangle unchanged
// and is sent there as an Expose, which the event thread draws later. Through link() this also
// works off the event thread.
void window::redraw(rect r, bool clear)
{
    if (r.is_null() || !draw_enabled())
        return;
    if (const auto p = locked_parent())
    {
        p->redraw(r, clear);
        return;
    }
    const x_link l = link();
    if (l.connection == nullptr || l.wnd == 0)
        return;
    xcb_expose_event_t expose{};
    expose.response_type = XCB_EXPOSE;
    expose.pad0 = clear ? 1 : 0; // ours: the server's own Expose events carry 0 here
    expose.window = l.wnd;
    // Expose carries unsigned values, so a negative corner is cut to 0 while the size stays: {-5,
    // 0, 20, 10} becomes x = 0 with width 25, which still covers the visible part.
    expose.x = static_cast<std::uint16_t>(std::max(r.left, 0));
    expose.y = static_cast<std::uint16_t>(std::max(r.top, 0));
    expose.width = static_cast<std::uint16_t>(std::max(r.right - r.left, 0));
    expose.height = static_cast<std::uint16_t>(std::max(r.bottom - r.top, 0));
    expose.count = 0;
    xcb_send_event(l.connection, 0, l.wnd, XCB_EVENT_MASK_EXPOSURE, reinterpret_cast<const char*>(&expose));
    xcb_flush(l.connection);
}

void window::draw_controls(graphic& surface, rect area)
{
    // Two passes over a copy: ordinary controls first and topmost ones over them, each in list
    // order. Drawing may change controls_ without upsetting the loops.
    const auto list = controls_;
    for (const auto& c : list)
        if (!c->topmost() && overlaps(c->position(), area))
            c->draw(surface, area);
    for (const auto& c : list)
        if (c->topmost() && overlaps(c->position(), area))
            c->draw(surface, area);
}

void window::process_expose(xcb_expose_event_t& x)
{
    const rect area{x.x, x.y, x.x + x.width, x.y + x.height};
    // An Expose of the server's own (not sent by a client: the high bit of its type is clear)
    // says the window lost that part of its picture, as when the window manager maps it after
    // its first repaints. It is made again from the background, as a cleared repaint is: drawn
    // over what the surface still holds, every label and switch caption in it would be drawn over
    // its own text and look bold.
    const bool from_server = (x.response_type & 0x80) == 0;
    if (x.pad0 != 0 || from_server)
        graphic_.clear(area);
    if (!caption_.empty() && has(style_, title_showed) && is_physical_window())
    {
        const font f = theme_font(theme_control_name_, "caption_font", theme_);
        const rect m = measure_text(caption_, f, &graphic_);
        const rect text{m.left + 10, m.top + 5, m.right + 10, m.bottom + 5};
        if (overlaps(text, area))
        {
            // The caption's background is painted under it each time, so a repaint without
            // clearing does not put letters over letters.
            graphic_.draw_rect(text, color("background"));
            graphic_.draw_text(text, caption_, color("text"), f);
        }
    }
    // The border goes under the controls, and the flush comes last, so the finished area reaches
    // the window in one step.
    draw_border(graphic_);
    draw_controls(graphic_, area);
    graphic_.flush(area);
}

// Paints an embedded window onto its parent's surface, at its place there. A top-level window is
// painted by process_expose instead.
void window::draw(graphic& surface, rect paint)
{
    if (!showed_)
        return;
    const unsigned long border = color("border");
    const unsigned long background = color("background");
    const auto width = static_cast<unsigned>(std::max(dimension("border_width"), 0));
    const auto round = static_cast<unsigned>(std::max(dimension("round"), 0));
    const rect at = position();
    const std::uint32_t all = border_left | border_top | border_right | border_bottom;
    // With all four borders the frame is one rectangle with rounded corners. With fewer, the
    // rectangle is drawn in the background color only, and draw_border adds the sides that are
    // wanted.
    if ((static_cast<std::uint32_t>(style_) & all) == all)
        surface.draw_rect(at, border, background, width, round);
    else
    {
        surface.draw_rect(at, background, background, width, round);
        draw_border(surface);
    }
    if (!caption_.empty() && has(style_, title_showed))
    {
        const font f = theme_font(theme_control_name_, "caption_font", theme_);
        surface.draw_text({at.left + 10, at.top + 10, at.right, at.bottom}, caption_, color("text"), f);
    }
    draw_controls(surface, paint);
}

void window::draw_border(graphic& surface)
{
    const unsigned long c = color("border");
    const std::int32_t b = dimension("border_width");
    // An embedded window is drawn at its place on the parent's surface; a top-level one starts at
    // (0, 0) on its own.
    const rect R = locked_parent() ? position() : rect{0, 0, position_.width(), position_.height()};
    // X centres a wide line on its coordinates, so it is moved in by half its width. With a border
    // of 4 and a right edge of 800, r is 796 and the line at 798 covers 796 to 800.
    const std::int32_t h = b < 2 ? 0 : b / 2;
    const std::int32_t r = R.right - b;
    const std::int32_t s = R.bottom - b;
    const auto w = static_cast<unsigned>(std::max(b, 0));
    if (has(style_, border_left))
        surface.draw_line({R.left + h, R.top, R.left + h, s}, c, w);
    if (has(style_, border_top))
        surface.draw_line({R.left, R.top + h, r, R.top + h}, c, w);
    if (has(style_, border_right))
        surface.draw_line({r + h, R.top, r + h, s}, c, w);
    if (has(style_, border_bottom))
        surface.draw_line({R.left, s + h, r, s + h}, c, w);
}

// ---------------------------------------------------------------------------------------------
// Frame and states

void window::set_style(window_style style)
{
    style_ = style;
    // The style decides which caption buttons are there, so they are laid out again before the top
    // rows are repainted.
    update_buttons();
    if (context_.wnd != 0)
        update_window_style();
    redraw({0, 0, position_.width(), 30}, true);
}

// Asks the window manager for a change by a message to the root window. For _NET_WM_STATE data0 is
// 1 to add or 0 to remove, and data1 is the state's atom. Without an X window it does nothing, so
// callers need not check.
void window::change_style(xcb_atom_t type, std::uint32_t data0, std::uint32_t data1)
{
    if (context_.connection == nullptr || context_.wnd == 0)
        return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = context_.wnd;
    message.type = type;
    message.data.data32[0] = data0;
    message.data.data32[1] = data1;
    xcb_send_event(context_.connection, 0, context_.screen->root, wm_requests_mask,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(context_.connection);
}

void window::update_window_style()
{
    if (context_.wnd == 0)
        return;
    change_style(atoms_[net_wm_state], has(style_, lyr::topmost) ? 1 : 0, atoms_[net_wm_state_above]);
    change_style(atoms_[net_wm_state], showed_ ? 0 : 1, atoms_[net_wm_state_skip_taskbar]);
    // ICCCM counts 1 as the normal state and 3 as the iconic one. The activation follows only for
    // a shown window, after the request to show it.
    change_style(atoms_[wm_change_state], showed_ ? 1 : 3, 0);
    if (showed_)
        change_style(atoms_[net_active_window], 0, 0);
}

void window::minimize()
{
    if (state_ == window_state::minimized)
        return;
    if (!ask(window_control::state, "minimize"))
        return;
    // Kept for later: normal goes back to this place, and check_restored to this state.
    normal_position_ = position_;
    previous_state_ = state_;
    // Right after the request the window is still on the screen. Until it has been seen iconic
    // once, check_restored must not take that for a restoration.
    iconic_seen_ = false;
    change_style(atoms_[wm_change_state], 3, 1);
    state_ = window_state::minimized;
    internal_to_plains(internal_event_type::window_minimized, -1, -1);
}

void window::expand()
{
    if (state_ == window_state::maximized)
        return;
    if (!ask(window_control::state, "expand"))
        return;
    // The state changes before the new size arrives, so process_configure reports that size as
    // window_expanded and not as size_changed.
    state_ = window_state::maximized;
    const rect screen = get_screen_size(context());
    // The place is kept only if both sides differ from the screen's; otherwise the last one kept
    // stays for normal to go back to.
    if (position_.width() != screen.width() && position_.height() != screen.height())
        normal_position_ = position_;
    if (context_.connection != nullptr)
    {
        // A titled window is maximized, which leaves the desktop's panels visible; one without a
        // title goes fullscreen.
        if (has(style_, title_showed))
        {
            change_style(atoms_[net_wm_state], 1, atoms_[net_wm_state_maximized_vert]);
            change_style(atoms_[net_wm_state], 1, atoms_[net_wm_state_maximized_horz]);
        }
        else
            change_style(atoms_[net_wm_state], 1, atoms_[net_wm_state_fullscreen]);
        expand_button_->set_image(theme_image("window_normal", theme_));
    }
}

void window::normal()
{
    if (!ask(window_control::state, "normal"))
        return;
    if (context_.connection != nullptr)
    {
        // All three states are taken off, since expand sets either the pair or the last one,
        // depending on the style. Removing a state that is not set does no harm.
        change_style(atoms_[net_wm_state], 0, atoms_[net_wm_state_maximized_vert]);
        change_style(atoms_[net_wm_state], 0, atoms_[net_wm_state_maximized_horz]);
        change_style(atoms_[net_wm_state], 0, atoms_[net_wm_state_fullscreen]);
        change_style(atoms_[net_wm_state], 1, atoms_[net_wm_state_above]);
        change_style(atoms_[net_wm_state], 0, atoms_[net_wm_state_above]);
        change_style(atoms_[wm_change_state], 1, 0);
    }
    state_ = window_state::normal;
    if (context_.wnd != 0 && !normal_position_.is_null())
    {
        // Only a request: position_ follows when the ConfigureNotify reaches process_configure, so
        // the calls below still work with the old size.
        const std::uint32_t values[4] = {static_cast<std::uint32_t>(normal_position_.left),
                                         static_cast<std::uint32_t>(normal_position_.top),
                                         static_cast<std::uint32_t>(normal_position_.width()),
                                         static_cast<std::uint32_t>(normal_position_.height())};
        xcb_configure_window(context_.connection, context_.wnd,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(context_.connection);
    }
    expand_button_->set_image(theme_image("window_expand", theme_));
    update_buttons();
    internal_to_plains(internal_event_type::window_normalized, position_.width(), position_.height());
    redraw({0, 0, position_.width(), position_.height()}, true);
}

void window::set_min_size(int width, int height)
{
    min_width_ = width;
    min_height_ = height;
}

void window::set_position(rect r)
{
    if (r.is_null())
        return;
    if (is_physical_window())
    {
        const rect screen = get_screen_size(context_.connection != nullptr ? context_ : get_listener()->context());
        // For a window on the screen, a left of -1 means centring with right as the width: 800 on
        // a screen 1920 wide gives 560 and 1360. A top of -1 does the same with bottom as the
        // height.
        if (r.left == -1)
        {
            r.left = (screen.width() - r.right) / 2;
            r.right = r.left + r.right;
        }
        if (r.top == -1)
        {
            r.top = (screen.height() - r.bottom) / 2;
            r.bottom = r.top + r.bottom;
        }
        if (context_.connection != nullptr && context_.wnd != 0)
        {
            // Coordinates left of or above the screen survive the cast, because the server reads
            // them back as signed 16-bit values. The size is kept at 1 or more, since X refuses 0.
            const std::uint32_t values[4] = {static_cast<std::uint32_t>(r.left), static_cast<std::uint32_t>(r.top),
                                             static_cast<std::uint32_t>(std::max(r.width(), 1)),
                                             static_cast<std::uint32_t>(std::max(r.height(), 1))};
            xcb_configure_window(context_.connection, context_.wnd,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                     XCB_CONFIG_WINDOW_HEIGHT,
                                 values);
            xcb_flush(context_.connection);
        }
        centring_reference_ = {};
    }
    else
    {
        if (r.left == -1)
        {
            // Here the width is right minus left with the -1 counted in, so {-1, 0, 399, 300} is
            // 400 wide. For a physical window right itself is the width.
            const std::int32_t w = r.right - r.left;
            r.left = (centring_reference_.width() - w) / 2;
            r.right = r.left + w;
        }
        if (r.top == -1)
        {
            const std::int32_t h = r.bottom - r.top;
            r.top = (centring_reference_.height() - h) / 2;
            r.bottom = r.top + h;
        }
    }
    // Repaints that subscribers ask for while they lay out their controls are dropped until
    // enable_draw, and this method asks for none itself.
    disable_draw();
    const std::int32_t old_width = position_.width();
    position_ = r;
    // position_ is already the new one here, so a subscriber that reads position() agrees with the
    // size in the event.
    internal_to_plains(internal_event_type::size_changed, r.width(), r.height());
    if (r.width() != old_width)
        update_buttons();
    enable_draw();
}

rect window::position() const
{
    return get_control_position(position_, parent());
}

void window::set_caption(std::string_view text)
{
    caption_ = text;
    // Without a title, or inside a parent, the text is only stored; no property is set and no
    // repaint asked for.
    if (!has(style_, title_showed) || locked_parent())
        return;
    if (context_.wnd != 0)
        set_wm_name(text);
    redraw({0, 0, position_.width(), 30}, true);
}

void window::set_wm_name(std::string_view text)
{
    if (context_.connection == nullptr || context_.wnd == 0)
        return;
    // Managers that follow EWMH read the UTF-8 name, older ones WM_NAME, so both get the same
    // bytes. The length is passed along because a string_view need not end in a zero.
    xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, context_.wnd, atoms_[net_wm_name],
                        atoms_[utf8_string], 8, static_cast<std::uint32_t>(text.size()), text.data());
    xcb_change_property(context_.connection, XCB_PROP_MODE_REPLACE, context_.wnd, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
}

void window::process_configure(xcb_configure_notify_event_t& x)
{
    if (x.width == 0 || x.height == 0)
        return;
    // A notice sent by the window manager already carries screen coordinates, so these are used as
    // they come. The server's own is translated below, and if the translation fails its values
    // stay.
    std::int32_t left = x.x;
    std::int32_t top = x.y;
    if ((x.response_type & 0x80) == 0 && context_.connection != nullptr && context_.wnd != 0)
    {
        // The server's own notice gives the place inside the parent, which is the window
        // manager's frame once it has reparented us; the screen position is what we keep.
        auto* place = xcb_translate_coordinates_reply(
            context_.connection, xcb_translate_coordinates(context_.connection, context_.wnd, context_.screen->root, 0, 0),
            nullptr);
        if (place != nullptr)
        {
            left = place->dst_x;
            top = place->dst_y;
            std::free(place);
        }
    }
    const rect old = position_;
    position_ = {left, top, left + x.width, top + x.height};
    const bool resized = old.width() != position_.width() || old.height() != position_.height();
    // The buttons hang from the right edge, so only a change of width moves them.
    if (old.width() != position_.width())
        update_buttons();
    // The surface was made as large as the screen at init; a screen that grew since (a larger
    // monitor docked) lets the window outgrow it, and what lies beyond would never be painted.
    // It grows, and the whole window is painted again on the new one. (The size may have been
    // taken already by set_position, so this does not wait for a change of size.)
    const rect surface = graphic_.max_size();
    if (position_.width() > surface.width() || position_.height() > surface.height())
    {
        graphic_.release();
        graphic_.init({0, 0, std::max(position_.width(), surface.width()), std::max(position_.height(), surface.height())},
                      color("background"));
        redraw({0, 0, position_.width(), position_.height()}, true);
    }
    // What the surface holds was laid out for the old size, so it is cleared before subscribers
    // place their controls anew. If set_position took the new size already, the notice shows no
    // change and goes out as position_changed, or as window_expanded when maximized.
    if (resized)
    {
        graphic_.clear({0, 0, position_.width(), position_.height()});
        internal_to_plains(state_ == window_state::maximized ? internal_event_type::window_expanded
                                                             : internal_event_type::size_changed,
                           position_.width(), position_.height());
    }
    else if (state_ == window_state::maximized)
        internal_to_plains(internal_event_type::window_expanded, position_.width(), position_.height());
    else
        internal_to_plains(internal_event_type::position_changed, position_.left, position_.top);
}

void window::process_property(xcb_property_notify_event_t& x)
{
    // The first test alone would match atom 0 if the name could not be interned.
    if (x.atom != atoms_[net_wm_state] || atoms_[net_wm_state] == 0)
        return;
    check_restored();
}

// Decides whether a minimized window has been brought back from outside, by a task list for
// instance. XCB_MAP_NOTIFY and changes of _NET_WM_STATE lead here. It waits for two replies, and
// both requests go out before the first wait, so they share one round trip.
void window::check_restored()
{
    if (state_ != window_state::minimized || context_.connection == nullptr || context_.wnd == 0)
        return;
    // Any EWMH manager says a window is iconic with _NET_WM_STATE_HIDDEN and unmaps it; a window
    // shown again is mapped and without HIDDEN. (_NET_WM_STATE_FOCUSED, which some managers add
    // on activation, is not set by every manager, openbox among them.)
    const auto attributes_cookie = xcb_get_window_attributes(context_.connection, context_.wnd);
    const auto state_cookie = xcb_get_property(context_.connection, 0, context_.wnd, atoms_[net_wm_state],
                                               XCB_ATOM_ATOM, 0, 64);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(context_.connection, attributes_cookie, nullptr);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(context_.connection, state_cookie, nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    bool hidden = false;
    if (reply != nullptr && reply->type == XCB_ATOM_ATOM)
    {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes and an atom takes 4, so 8 bytes are two states.
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i)
            hidden = hidden || (atoms_[net_wm_state_hidden] != 0 && values[i] == atoms_[net_wm_state_hidden]);
    }
    std::free(reply);
    std::free(attributes);
    // After minimize the first notice may still find the window viewable, and nothing happens.
    // Once it has been unmapped or hidden, iconic_seen_ is set, and the next time it is viewable
    // without HIDDEN the state from before minimize returns. Failed replies count as not viewable.
    if (!viewable || hidden)
        iconic_seen_ = true;
    else if (iconic_seen_)
        state_ = previous_state_;
}

void window::update_buttons()
{
    const std::int32_t border = dimension("border_width");
    const std::int32_t top = has(style_, border_top) ? border : 0;
    const std::int32_t right_margin = has(style_, border_right) ? border : 0;
    // Slots of 42 pixels run from the right edge to the left, and a hidden button takes none. At a
    // width of 800 with a border of 1 on top and right, x starts at 757 and the close button gets
    // {757, 1, 800, 29}; the next one starts at 715.
    std::int32_t x = position_.width() - 42 - right_margin;
    if (has(style_, close_button))
    {
        // The close button is widened by the right border, so it reaches the window's very edge.
        close_button_->set_position({x, top, x + 42 + right_margin, top + 28});
        close_button_->show();
        x -= 42;
    }
    else
        close_button_->hide();
    // The slot is kept when only minimizing is allowed; the expand button is then shown but
    // disabled.
    if (has(style_, expand_button) || has(style_, minimize_button))
    {
        expand_button_->set_position({x, top, x + 42, top + 28});
        expand_button_->show();
        x -= 42;
        if (has(style_, expand_button))
            expand_button_->enable();
        else
            expand_button_->disable();
    }
    else
        expand_button_->hide();
    // Listed from right to left, the order in which the slots are given out.
    const std::pair<const std::shared_ptr<button>*, window_style> rest[] = {
        {&minimize_button_, minimize_button},
        {&pin_button_, pin_button},
        {&switch_theme_button_, switch_theme_button},
        {&switch_lang_button_, switch_lang_button},
    };
    for (const auto& [b, bit] : rest)
    {
        if (has(style_, bit))
        {
            (*b)->set_position({x, top, x + 42, top + 28});
            (*b)->show();
            x -= 42;
        }
        else
            (*b)->hide();
    }
}

void window::update_button_images()
{
    switch_lang_button_->set_image(theme_image("window_switch_lang", theme_));
    switch_theme_button_->set_image(theme_image("window_switch_theme", theme_));
    pin_button_->set_image(theme_image("window_pin", theme_));
    minimize_button_->set_image(theme_image("window_minimize", theme_));
    // The one image that depends on the state: any state but normal shows the picture for going
    // back.
    expand_button_->set_image(theme_image(state_ == window_state::normal ? "window_expand" : "window_normal", theme_));
    close_button_->set_image(theme_image("window_close", theme_));
}

void window::pin()
{
    // The hovered control gets its leave before the callback runs, so it does not stay highlighted
    // if the callback moves the window elsewhere.
    if (hovered_)
    {
        send_event_to_control(hovered_, make_mouse(mouse_event_type::leave, 0, 0));
        hovered_.reset();
    }
    ask_caption(window_control::pin, *pin_button_);
}

void window::switch_theme()
{
    ask_caption(window_control::switch_theme, *switch_theme_button_);
}

void window::switch_lang()
{
    ask_caption(window_control::switch_lang, *switch_lang_button_);
}

// The callback performs the action and writes the button's new caption into text, which starts
// empty. Its go_on is not read, so unlike with ask it can't refuse anything.
void window::ask_caption(window_control control, button& caption_button)
{
    if (!control_callback_)
        return;
    std::string text;
    bool go_on = true;
    control_callback_(control, text, go_on);
    caption_button.set_caption(text);
}

// Asks the server and waits for the answer, so the size is current even if position_ lags behind.
// Left and top are relative to the X parent, which may be the manager's frame. Without a window or
// a reply the result is an empty rectangle.
rect get_window_size(system_context& context)
{
    if (context.connection == nullptr || context.wnd == 0)
        return {};
    const auto cookie = xcb_get_geometry(context.connection, context.wnd);
    xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(context.connection, cookie, nullptr);
    if (reply == nullptr)
        return {};
    const rect r{reply->x, reply->y, reply->x + reply->width, reply->y + reply->height};
    std::free(reply);
    return r;
}

} // namespace lyr
