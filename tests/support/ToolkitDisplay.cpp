/*
 * Keeps an ordered log of what the event thread delivers to a window, and opens the toolkit on a
 * private display where such windows can be made. Both delivery methods append under one mutex and
 * then notify, which wakes a test blocked in WaitForX. A display must have come up before
 * CreateWindow is called, because that goes through the toolkit's listener.
 */
#include "tests/support/ToolkitDisplay.h"

#include "toolkit/framework.h"

#include <cstdlib>
#include <vector>

namespace tqtest
{

void RecordingTarget::receive_control_events(const lyr::event& e)
{
    {
        std::lock_guard lock(mutex_);
        Entry entry;
        entry.toolkit = true;
        entry.event = e;
        entries_.push_back(entry);
    }
    changed_.notify_all();
}

void RecordingTarget::process_events(xcb_generic_event_t& e)
{
    // The hook is copied under the lock and called after it is released, so it may call entries()
    // or CountX() without deadlocking.
    std::function<void(xcb_generic_event_t&)> hook;
    {
        std::lock_guard lock(mutex_);
        Entry entry;
        // A sent Expose arrives as 0x8C and is stored as kind 0x0C, which is 12, the same as an
        // ordinary one.
        entry.x_kind = e.response_type & 0x7F;
        entry.response_type = e.response_type;
        entries_.push_back(entry);
        hook = on_x_event_;
    }
    changed_.notify_all();
    if (hook)
        hook(e);
}

void RecordingTarget::set_on_x_event(std::function<void(xcb_generic_event_t&)> hook)
{
    std::lock_guard lock(mutex_);
    on_x_event_ = std::move(hook);
}

std::vector<RecordingTarget::Entry> RecordingTarget::entries()
{
    std::lock_guard lock(mutex_);
    return entries_;
}

std::size_t RecordingTarget::CountX(std::uint8_t kind)
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& entry : entries_)
        count += !entry.toolkit && entry.x_kind == kind ? 1 : 0;
    return count;
}

bool RecordingTarget::WaitForX(std::uint8_t kind, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The scan covers the whole log, so an event recorded before the call satisfies the wait at
    // once.
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& entry : entries_)
        {
            if (!entry.toolkit && entry.x_kind == kind)
                return true;
        }
        return false;
    });
}

namespace
{

std::vector<ToolkitDisplay*>& live_displays()
{
    // Never freed, so the list still exists when the exit handler walks it.
    static auto* list = new std::vector<ToolkitDisplay*>();
    return *list;
}

} // namespace

ToolkitDisplay::ToolkitDisplay()
{
    if (xvfb_.name().empty())
        return;
    if (live_displays().empty())
        std::atexit([] {
            for (ToolkitDisplay* d : live_displays())
                d->Stop();
        });
    live_displays().push_back(this);
    ::setenv("DISPLAY", xvfb_.name().c_str(), 1);
    ok_ = lyr::framework::init();
}

lyr::system_context ToolkitDisplay::CreateWindow(int width, int height, std::shared_ptr<RecordingTarget> target)
{
    lyr::system_context context = lyr::get_listener()->context();
    xcb_connection_t* conn = context.connection;
    const xcb_window_t window = xcb_generate_id(conn);
    // The values must follow the bit order of the mask flags: back pixel first, then event mask.
    const std::uint32_t values[] = {context.screen->black_pixel,
                                    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, context.screen->root, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, context.screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // Registered before mapping, so the first Expose already finds its target.
    lyr::get_listener()->add_window(window, target);
    xcb_map_window(conn, window);
    xcb_flush(conn);
    target->WaitForX(XCB_EXPOSE, std::chrono::seconds(30));
    context.wnd = window;
    return context;
}

} // namespace tqtest
