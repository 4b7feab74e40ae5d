#include "client/MainFrame.h"

#include "app/config.h"
#include "toolkit/framework.h"

#include <spdlog/spdlog.h>
#include <xcb/xcb.h>

#include <cstring>

namespace Client
{

namespace
{
constexpr std::string_view kConnectPrefix = "connect_to_conference:";
}

MainFrame::MainFrame() : activate_handler_([this](std::string_view message) { ActivateCallback(message); })
{
    lyr::framework::set_event_handler([this](const xcb_generic_event_t& event) { OnEvent(event); });
}

MainFrame::~MainFrame()
{
    // The event thread goes first, so no window callback or posted task runs into a
    // half-destroyed main window; the activation watcher is joined by its own destructor.
    lyr::framework::shutdown();
}

void MainFrame::Run(bool autorun)
{
    spdlog::get("System")->info("The application started");

    xcb_connection_t* conn = lyr::framework::connection();
    xcb_screen_t* screen = lyr::framework::screen();
    if (conn == nullptr || screen == nullptr)
    {
        spdlog::get("Error")->error("MainFrame :: Run, no X display, the window is not shown");
        return;
    }

    const int width = lyr::config::get_int("MainFrame", "Width", 1200);
    const int height = lyr::config::get_int("MainFrame", "Height", 700);

    window_ = xcb_generate_id(conn);
    const uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0,
                      static_cast<uint16_t>(width > 0 ? width : 1200), static_cast<uint16_t>(height > 0 ? height : 700),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);

    const std::string title = "Tessellink";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
    const char wm_class[] = "tqclient\0Tessellink";
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(wm_class), wm_class);

    wm_delete_window_ = lyr::framework::atom("WM_DELETE_WINDOW");
    const uint32_t protocols = lyr::framework::atom("WM_PROTOCOLS");
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window_, protocols, XCB_ATOM_ATOM, 32, 1, &wm_delete_window_);

    if (autorun)
    {
        // ICCCM WM_HINTS: flags StateHint, initial_state IconicState.
        const uint32_t hints[9] = {2, 0, 3, 0, 0, 0, 0, 0, 0};
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    }
    xcb_map_window(conn, window_);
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
    lyr::framework::post([this, tag = std::move(tag)] {
        ForceConnectToConference(tag);
        Restore();
    });
}

void MainFrame::Restore()
{
    xcb_connection_t* conn = lyr::framework::connection();
    xcb_screen_t* screen = lyr::framework::screen();
    if (conn == nullptr || screen == nullptr || window_ == 0)
        return;
    xcb_map_window(conn, window_);
    // Ask the window manager to bring the window forward (EWMH _NET_ACTIVE_WINDOW, source 1).
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window_;
    event.type = lyr::framework::atom("_NET_ACTIVE_WINDOW");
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
    if (message.window == window_ && message.format == 32 && message.data.data32[0] == wm_delete_window_)
        Close();
}

void MainFrame::Close()
{
    spdlog::get("System")->info("The application perform ending");
    lyr::framework::stop();
}

} // namespace Client
