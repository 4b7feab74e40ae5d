/*
 * Brings up a private X desktop for tests, an Xvfb server with openbox on it, and talks to it from
 * outside the program under test. The constructor goes in stages (server, window manager, proof
 * that new windows get framed, toolkit) and stops at the first that fails, with the reason in
 * why_. Input goes through one connection kept under a mutex, with the xdotool program as the
 * fallback. XPeer is a separate client: it reads windows and properties back from the server and
 * collects client messages sent to the root window, so that callers can wait until the window
 * manager has handled what it was sent.
 */
#include "tests/support/DesktopDisplay.h"

#include "toolkit/framework.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tqtest
{

namespace
{

// Test suites keep their desktop for the whole run and never delete it; the server and the
// window manager still go with the process.
std::vector<DesktopDisplay*>& live_desktops()
{
    // Allocated and never freed, so the list still exists when the exit handler walks it, whatever
    // order statics are destroyed in.
    static auto* list = new std::vector<DesktopDisplay*>();
    return *list;
}

} // namespace

DesktopDisplay::DesktopDisplay() : xvfb_("1920x1080x24")
{
    if (xvfb_.name().empty())
    {
        why_ = "Xvfb gave no display: " + ReadFile(xvfb_.log());
        return;
    }
    // Registered while the list is empty, so one handler also covers the desktops that join later.
    if (live_desktops().empty())
        std::atexit([] {
            for (DesktopDisplay* d : live_desktops())
                d->Stop();
        });
    // Joins before openbox starts, so a desktop whose later stages fail is still stopped at exit.
    // One that got no display has already returned and never joins.
    live_desktops().push_back(this);
    ::setenv("DISPLAY", xvfb_.name().c_str(), 1);
    Subprocess::Options options;
    options.env["DISPLAY"] = xvfb_.name();
    // openbox looks for user settings under HOME by default; the desktop's own directory keeps out
    // those of whoever runs the tests.
    options.env["HOME"] = dir_.path();
    options.stderr_path = dir_.file("openbox.log");
    wm_ = std::make_unique<Subprocess>(std::vector<std::string>{"openbox", "--sm-disable"}, options);

    // openbox is ready once it names itself on the root window.
    // The limits below are far beyond a quiet start: they are only there so that a desktop that
    // never comes fails the test instead of hanging it, and a loaded machine can take long.
    XPeer peer(xvfb_.name());
    if (!peer.ok())
    {
        why_ = "no connection to " + xvfb_.name();
        return;
    }
    // The wait also ends when openbox dies, so a crash is reported at once and not after the full
    // limit; the check below tells the two apart.
    const bool managed = WaitUntil(
        [&] { return !peer.Property32(peer.root(), "_NET_SUPPORTING_WM_CHECK").empty() || !wm_->Running(); },
        std::chrono::seconds(120));
    if (!managed || !wm_->Running())
    {
        why_ = std::string(wm_->Running() ? "openbox did not name itself within 120 s" : "openbox ended") + ": " +
               ReadFile(dir_.file("openbox.log"));
        return;
    }
    // openbox names itself before it takes over mapping, and a window mapped in between may
    // be left unmanaged; one of our own that it frames shows that it manages new windows now.
    xcb_connection_t* c = peer.connection();
    bool framed = false;
    // Each attempt maps a new window, because one that came too early would stay unframed however
    // long it is watched. 60 attempts of up to 2 s each make the 120 s named in the message.
    for (int attempt = 0; attempt < 60 && !framed && wm_->Running(); ++attempt)
    {
        const xcb_window_t probe = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, peer.root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, probe);
        xcb_flush(c);
        framed = WaitUntil(
            [&] {
                auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
                if (tree == nullptr)
                    return false;
                // Framing puts the window inside one of the window manager's own, so its parent is
                // then no longer the root.
                const bool reparented = tree->parent != peer.root();
                std::free(tree);
                return reparented;
            },
            std::chrono::seconds(2));
        xcb_destroy_window(c, probe);
        xcb_flush(c);
    }
    if (!framed)
    {
        why_ = "openbox framed no window within 120 s: " + ReadFile(dir_.file("openbox.log"));
        return;
    }
    // The toolkit comes last, once DISPLAY names a server whose window manager is known to frame
    // windows. The earlier returns skip this line and leave ok_ as it was initialised.
    ok_ = lyr::framework::init();
    if (!ok_)
        why_ = "the toolkit could not open " + xvfb_.name();
}

DesktopDisplay::~DesktopDisplay()
{
    Stop();
    // Taken off the list so that the exit handler cannot reach a deleted desktop. For one that
    // never joined, the erase does nothing.
    auto& list = live_desktops();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Goes from the clients to the server: the input connection is closed and openbox killed while
// Xvfb still runs. The directory goes last, since it is openbox's HOME and holds its log. wm_ is
// null when the constructor gave up before starting openbox.
void DesktopDisplay::Stop()
{
    {
        std::lock_guard<std::mutex> lock(input_mutex_);
        input_.reset();
    }
    if (wm_)
        wm_->KillGroup();
    wm_.reset();
    xvfb_.Stop();
    dir_.Remove();
}

bool DesktopDisplay::XDoTool(const std::vector<std::string>& args)
{
    {
        // Pointer and key input is sent from our own XTest connection: the same path to the
        // window under test as xdotool's, without a program started per click or key (which
        // cost more than the tests' own work). Other commands, and forms it does not speak,
        // go to xdotool.
        std::lock_guard<std::mutex> lock(input_mutex_);
        if (!input_)
            input_ = std::make_unique<FakeInput>(xvfb_.name());
        // An empty result means FakeInput does not speak this command, and only then does xdotool
        // run. A false result is a real failure and is returned as it is. The lock is released
        // before the program starts.
        if (const auto sent = input_->Run(args))
            return *sent;
    }
    return XdotoolProgram(args);
}

bool DesktopDisplay::XdotoolProgram(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Subprocess::Options options;
    // Set for the child itself, because a desktop created later overwrites the process-wide
    // DISPLAY.
    options.env["DISPLAY"] = xvfb_.name();
    Subprocess tool(argv, options);
    return tool.ExitCode(std::chrono::seconds(30)) == 0;
}

XPeer::XPeer(const std::string& display)
{
    // xcb_connect returns an object even on failure, so errors are asked for separately, and the
    // destructor must disconnect a failed connection too.
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_))
        return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    // Window manager requests are events sent to the root with this mask among others, so
    // selecting it gives this client a copy. Unlike SUBSTRUCTURE_REDIRECT, which one client at a
    // time may hold, it does not compete with openbox.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
}

XPeer::~XPeer()
{
    if (conn_ != nullptr)
        xcb_disconnect(conn_);
}

xcb_atom_t XPeer::Atom(const std::string& name)
{
    // The 0 (only_if_exists) makes the server create an unknown atom, so a result of 0 means the
    // request failed, not that the name is new.
    auto* reply = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    if (reply == nullptr)
        return 0;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

std::string XPeer::AtomName(xcb_atom_t atom)
{
    auto* reply = xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, atom), nullptr);
    if (reply == nullptr)
        return {};
    std::string name(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

std::vector<std::uint8_t> XPeer::Property(xcb_window_t window, const std::string& name, xcb_atom_t* type)
{
    // The length is counted in 32-bit units: 4096 reads at most 16384 bytes, and a longer value is
    // cut. A window that is gone and a property that is not set both come back empty.
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    if (reply == nullptr)
        return {};
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
    std::vector<std::uint8_t> out(bytes, bytes + xcb_get_property_value_length(reply));
    if (type != nullptr)
        *type = reply->type;
    std::free(reply);
    return out;
}

std::vector<std::uint32_t> XPeer::Property32(xcb_window_t window, const std::string& name)
{
    const auto bytes = Property(window, name);
    // Left-over bytes are dropped: 10 bytes give 2 values. The property's format is not checked,
    // so this is for 32-bit properties.
    std::vector<std::uint32_t> out(bytes.size() / 4);
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

std::vector<xcb_window_t> XPeer::FindByName(const std::string& name)
{
    std::vector<xcb_window_t> found;
    Search(root_, name, false, 0, found);
    return found;
}

std::vector<xcb_window_t> XPeer::FindByNamePrefix(const std::string& prefix)
{
    std::vector<xcb_window_t> found;
    Search(root_, prefix, true, 0, found);
    return found;
}

// Walks three levels below the root (depth 0, 1 and 2), comparing _NET_WM_NAME. A window that
// matches is not searched further, so its descendants are not reported. An unnamed window has an
// empty title, which an empty name or prefix matches.
void XPeer::Search(xcb_window_t parent, const std::string& name, bool prefix, int depth,
                   std::vector<xcb_window_t>& found)
{
    auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, parent), nullptr);
    if (tree == nullptr)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
    {
        const auto bytes = Property(children[i], "_NET_WM_NAME");
        const std::string title(bytes.begin(), bytes.end());
        if (prefix ? title.rfind(name, 0) == 0 : title == name)
            found.push_back(children[i]);
        else if (depth < 2) // openbox puts a client window inside its frame
            Search(children[i], name, prefix, depth + 1, found);
    }
    std::free(tree);
}

std::vector<std::string> XPeer::States(xcb_window_t window)
{
    std::vector<std::string> out;
    for (const auto atom : Property32(window, "_NET_WM_STATE"))
        out.push_back(AtomName(atom));
    return out;
}

bool XPeer::Geometry(xcb_window_t window, int& x, int& y, int& width, int& height)
{
    auto* geometry = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
    if (geometry == nullptr)
        return false;
    // The geometry's own x and y are relative to the parent, which is the frame for a managed
    // window. Translating (0, 0) gives root coordinates: a window at (5, 20) in a frame at (95,
    // 80) is at (100, 100). If this fails, width and height have already been written.
    auto* place = xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), nullptr);
    width = geometry->width;
    height = geometry->height;
    std::free(geometry);
    if (place == nullptr)
        return false;
    x = place->dst_x;
    y = place->dst_y;
    std::free(place);
    return true;
}

bool XPeer::Viewable(xcb_window_t window)
{
    auto* reply = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
    if (reply == nullptr)
        return false;
    // Viewable needs the ancestors mapped as well: a mapped window inside an unmapped frame gives
    // false.
    const bool viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

bool XPeer::Pointer(int& x, int& y)
{
    auto* reply = xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr);
    if (reply == nullptr)
        return false;
    x = reply->root_x;
    y = reply->root_y;
    std::free(reply);
    return true;
}

xcb_window_t XPeer::InputFocus()
{
    auto* reply = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
    if (reply == nullptr)
        return 0;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    return focus;
}

void XPeer::SendDeleteRequest(xcb_window_t window)
{
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = Atom("WM_PROTOCOLS");
    m.data.data32[0] = Atom("WM_DELETE_WINDOW");
    // With an empty event mask the server delivers this to the client that created the window. It
    // is a request, and that client decides whether to close.
    xcb_send_event(conn_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    // A round trip: the request has reached the server when this returns, so whatever any
    // client sends next is handled after it.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

void XPeer::Drain()
{
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_))
    {
        // The top bit marks events made by SendEvent: a sent client message arrives as 0xA1, and
        // the mask turns it into 0x21, the plain type. Other events are dropped.
        if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE)
            messages_.push_back(*reinterpret_cast<xcb_client_message_event_t*>(e));
        std::free(e);
    }
}

std::vector<xcb_client_message_event_t> XPeer::RootMessages()
{
    Drain();
    return messages_;
}

// Looks through the messages already collected too, so it returns at once if a match arrived
// before the call.
bool XPeer::WaitForRootMessage(xcb_window_t window, const std::string& type, std::chrono::milliseconds timeout)
{
    const xcb_atom_t atom = Atom(type);
    return WaitUntil(
        [&] {
            for (const auto& m : RootMessages())
                if (m.window == window && m.type == atom)
                    return true;
            return false;
        },
        timeout);
}

// Asks for the frame extents of a window that is never mapped, and waits for the answer to appear
// as a property on it. The window manager takes its events in order, so an answer means that
// requests which reached the server earlier have been read. False means none came in time.
bool XPeer::WindowManagerCaughtUp(std::chrono::milliseconds timeout)
{
    const xcb_window_t probe = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = probe;
    m.type = Atom("_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    const bool answered = WaitUntil([&] { return !Property(probe, "_NET_FRAME_EXTENTS").empty(); }, timeout);
    xcb_destroy_window(conn_, probe);
    // The root messages sent so far, this one among them, are taken in before the caller
    // counts them.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    Drain();
    return answered;
}

// True says that the window manager has got past the cancel, not that a move or resize was under
// way. The probe must follow the cancel on the same connection, which keeps the two in order.
bool XPeer::EndMoveResize(xcb_window_t window, std::chrono::milliseconds timeout)
{
    xcb_client_message_event_t cancel{};
    cancel.response_type = XCB_CLIENT_MESSAGE;
    cancel.format = 32;
    cancel.window = window;
    cancel.type = Atom("_NET_WM_MOVERESIZE");
    cancel.data.data32[2] = 11; // _NET_WM_MOVERESIZE_CANCEL
    cancel.data.data32[3] = 1;
    xcb_send_event(conn_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&cancel));
    return WindowManagerCaughtUp(timeout);
}

} // namespace tqtest
