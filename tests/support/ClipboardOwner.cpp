/*
 * Takes the CLIPBOARD selection on a display through its own X connection and lets the caller
 * decide when paste requests get their answer. A worker thread reads the events, notes each
 * requested target and parks the request until AnswerAll, after which requests are answered as
 * they arrive. The caller's thread and the worker share the text, the flags and both request lists
 * under one mutex.
 */
#include "tests/support/ClipboardOwner.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tqtest
{

ClipboardOwner::ClipboardOwner(const std::string& display)
{
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    wnd_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, wnd_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    clipboard_ = Intern("CLIPBOARD");
    targets_ = Intern("TARGETS");
    utf8_ = Intern("UTF8_STRING");
    // Started last, because Run reads the window's events and the atoms set above; after a failed
    // connection there is no thread to join.
    thread_ = std::thread(&ClipboardOwner::Run, this);
}

ClipboardOwner::~ClipboardOwner()
{
    if (conn_ == nullptr)
        return;
    if (thread_.joinable())
    {
        {
            // Set before the wake event is sent, so the thread finds it true when it returns from
            // its wait.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Wakes the thread out of its wait.
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = wnd_;
        // With an empty event mask the server delivers to the client that created the window,
        // which is this same connection.
        xcb_send_event(conn_, 0, wnd_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
        xcb_flush(conn_);
        thread_.join();
    }
    xcb_disconnect(conn_);
}

xcb_atom_t ClipboardOwner::Intern(const char* name)
{
    auto* reply = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

std::string ClipboardOwner::NameOf(xcb_atom_t atom)
{
    auto* reply = xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, atom), nullptr);
    if (reply == nullptr)
        return {};
    std::string name(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return name;
}

bool ClipboardOwner::Own(const std::string& text)
{
    if (conn_ == nullptr || xcb_connection_has_error(conn_))
        return false;
    {
        // Text and flag change before ownership is taken, so a request that follows at once is
        // held and later gets the new text.
        std::lock_guard lock(mutex_);
        text_ = text;
        answering_ = false;
    }
    xcb_set_selection_owner(conn_, wnd_, clipboard_, XCB_CURRENT_TIME);
    // Setting the owner has no reply, so reading it back tells whether it worked.
    auto* reply = xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr);
    const bool ours = reply != nullptr && reply->owner == wnd_;
    std::free(reply);
    return ours;
}

std::vector<std::string> ClipboardOwner::Requests()
{
    std::vector<xcb_atom_t> asked;
    {
        std::lock_guard lock(mutex_);
        // Copied so the lock is not held during the round trips in NameOf.
        asked = asked_;
    }
    std::vector<std::string> names;
    for (const xcb_atom_t atom : asked)
        names.push_back(NameOf(atom));
    return names;
}

void ClipboardOwner::AnswerAll()
{
    // Held across flag and list: a concurrent request is either already parked here or sees
    // answering_ set, so none is stranded.
    std::lock_guard lock(mutex_);
    answering_ = true;
    for (const auto& request : held_)
        Answer(request);
    held_.clear();
    xcb_flush(conn_);
}

// The caller holds mutex_ and flushes afterwards.
void ClipboardOwner::Answer(const xcb_selection_request_event_t& request)
{
    bool ok = true;
    if (request.target == utf8_)
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, utf8_, 8,
                            static_cast<std::uint32_t>(text_.size()), text_.data());
    else if (request.target == targets_)
    {
        const std::uint32_t targets[] = {targets_, utf8_};
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32, 2,
                            targets);
    }
    else
        ok = false;
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    // A property of None tells the requestor that the target was refused.
    notify.property = ok ? request.property : XCB_NONE;
    xcb_send_event(conn_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
}

void ClipboardOwner::Run()
{
    while (true)
    {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> e(xcb_wait_for_event(conn_), &std::free);
        if (!e)
            return;
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        // The mask drops the bit marking sent events: the wake arrives as 161 and becomes 33, a
        // client message.
        if ((e->response_type & 0x7F) != XCB_SELECTION_REQUEST)
            continue;
        const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(*e);
        asked_.push_back(request.target);
        if (answering_)
        {
            Answer(request);
            xcb_flush(conn_);
        }
        else
            held_.push_back(request);
    }
}

} // namespace tqtest
