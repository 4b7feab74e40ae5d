#include "client/MainFrame.h"

#include "app/config.h"
#include "toolkit/framework.h"

#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Client
{

namespace
{
constexpr std::string_view kConnectPrefix = "connect_to_conference:";

std::uint32_t InternAtom(xcb_connection_t* conn, const char* name)
{
    auto* reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                        nullptr);
    const std::uint32_t atom = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return atom;
}
} // namespace

// Hands the window's X events to the main window on the event thread, until the main window
// detaches it in its destructor (which waits for an event in hand).
class MainFrame::XEvents : public lyr::event_target
{
public:
    explicit XEvents(MainFrame& owner) : owner_(&owner) {}
    void receive_control_events(const lyr::event&) override {}
    void process_events(xcb_generic_event_t& event) override
    {
        std::lock_guard lock(mutex_);
        if (owner_ != nullptr)
            owner_->OnEvent(event);
    }
    void Detach()
    {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    MainFrame* owner_; // guarded by mutex_
};

MainFrame::MainFrame()
    : events_(std::make_shared<XEvents>(*this)),
      activate_handler_([this](std::string_view message) { ActivateCallback(message); })
{
}

MainFrame::~MainFrame()
{
    // No window handler may run into a half-destroyed main window; the activation watcher is
    // joined by its own destructor.
    events_->Detach();
}

void MainFrame::Run(bool autorun)
{
    spdlog::get("System")->info("The application started");

    const lyr::system_context& context = lyr::get_listener()->context();
    xcb_connection_t* conn = context.connection;
    xcb_screen_t* screen = context.screen;
    if (conn == nullptr || screen == nullptr)
    {
        spdlog::get("Error")->error("MainFrame :: Run, no X display, the window is not shown");
        return;
    }

    const int width = lyr::config::get_int("MainFrame", "Width", 1200);
    const int height = lyr::config::get_int("MainFrame", "Height", 700);

    // The atoms first and the registration right after the window exists: a window manager
    // (or a test) may ask the window to close as soon as it can see it.
    wm_delete_window_ = InternAtom(conn, "WM_DELETE_WINDOW");
    restore_ = InternAtom(conn, "TQ_RESTORE");
    const uint32_t protocols = InternAtom(conn, "WM_PROTOCOLS");
    const uint32_t net_wm_pid = InternAtom(conn, "_NET_WM_PID");

    const xcb_window_t window = xcb_generate_id(conn);
    const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                      static_cast<uint16_t>(width > 0 ? width : 1200), static_cast<uint16_t>(height > 0 ? height : 700),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);
    lyr::get_listener()->add_window(window, events_);
    window_.store(window);

    const std::string title = "Tessellink";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    const char wm_class[] = "tqclient\0Tessellink";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(wm_class), wm_class);

    // Desktop tools find a program's windows by these (xdotool search --pid, task managers).
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, net_wm_pid, XCB_ATOM_CARDINAL, 32,
                        1, &pid);
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) == 0)
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(std::strlen(host)), host);

    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &wm_delete_window_);

    if (autorun)
    {
        // ICCCM WM_HINTS: flags StateHint, initial_state IconicState.
        const uint32_t hints[9] = {2, 0, 3, 0, 0, 0, 0, 0, 0};
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    }
    xcb_map_window(conn, window);
    xcb_flush(conn);
}

void MainFrame::ForceConnectToConference(std::string_view tag)
{
    if (tag.empty())
        return;
    spdlog::get("System")->info("MainFrame :: ForceConnectToConference, tag: {0}", tag);
    // No session yet: the conference is joined once the session is ready.
    std::lock_guard lock(mutex_);
    pending_conference_ = std::string(tag);
}

std::string MainFrame::PendingConference() const
{
    std::lock_guard lock(mutex_);
    return pending_conference_;
}

void MainFrame::ActivateCallback(std::string_view message)
{
    spdlog::get("System")->info("MainFrame :: ActivateCallback, message: {0}", message);
    std::string tag;
    if (message.size() > kConnectPrefix.size() && message.substr(0, kConnectPrefix.size()) == kConnectPrefix)
        tag = std::string(message.substr(kConnectPrefix.size()));
    ForceConnectToConference(tag);
    // The window work happens on the event thread: ask the window to restore itself.
    const lyr::system_context& context = lyr::get_listener()->context();
    const xcb_window_t window = window_.load();
    if (context.connection == nullptr || window == 0)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = restore_;
    xcb_send_event(context.connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(context.connection);
}

void MainFrame::Restore()
{
    const lyr::system_context& context = lyr::get_listener()->context();
    xcb_connection_t* conn = context.connection;
    xcb_screen_t* screen = context.screen;
    const xcb_window_t window = window_.load();
    if (conn == nullptr || screen == nullptr || window == 0)
        return;
    xcb_map_window(conn, window);
    // Ask the window manager to bring the window forward (EWMH _NET_ACTIVE_WINDOW, source 1).
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = InternAtom(conn, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1;
    xcb_send_event(conn, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(conn);
}

void MainFrame::OnEvent(const xcb_generic_event_t& event)
{
    if ((event.response_type & 0x7F) != XCB_CLIENT_MESSAGE)
        return;
    const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
    if (message.window != window_.load() || message.format != 32)
        return;
    if (message.type == restore_ && restore_ != 0)
        Restore();
    else if (message.data.data32[0] == wm_delete_window_)
        Close();
}

void MainFrame::Close()
{
    spdlog::get("System")->info("The application perform ending");
    const xcb_window_t window = window_.exchange(0);
    const lyr::system_context& context = lyr::get_listener()->context();
    if (window != 0 && context.connection != nullptr)
    {
        xcb_destroy_window(context.connection, window);
        xcb_flush(context.connection);
    }
    lyr::get_listener()->delete_window(window);
    lyr::framework::stop();
}

} // namespace Client
