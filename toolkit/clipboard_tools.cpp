/*
 * Puts text on the X11 clipboard and fetches it, through one process-wide object with its own xcb
 * connection and a small window of its own. A caller's operation sends requests and waits on
 * changed_, while the event thread reads the server's answers, fills the shared state under mutex_
 * and wakes the caller. The same thread serves other programs while we own the selection.
 * Asynchronous requests go through a queue to a worker that makes the same blocking get_text call.
 * Operations are serialized by op_mutex_, and connect must succeed before anything else uses the
 * connection.
 */
#include "toolkit/clipboard_tools.h"

#include <X11/Xlib.h>
#include <utf8.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace lyr
{

// Does nothing, like its counterpart below; the context is left untouched.
void hide_taskbar_icon(system_context&) {}

void show_taskbar_icon(system_context&) {}

namespace
{

using reply_ptr = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;

// The one clipboard of the process. put, has_text and get_text run on the callers' threads,
// one at a time (op_mutex_); run() is the clipboard's own thread, the only reader of its
// connection's events; work() is the worker that answers request_text.
class clipboard
{
public:
    // Created on first use, with thread-safe initialization by the language, and destroyed at
    // process exit, where the destructor joins both threads.
    static clipboard& instance()
    {
        static clipboard c;
        return c;
    }

    ~clipboard()
    {
        // The worker goes first: it may be inside get_text, using the connection that disconnect
        // closes.
        end_worker();
        disconnect();
    }

    // Queues a text request for the worker, started on first use.
    void request_text(std::string display, std::function<void(std::string)> done)
    {
        // done runs later on the worker's thread, not the caller's. Once shutdown has begun, the
        // request is dropped and done is not called.
        std::lock_guard lock(worker_mutex_);
        if (worker_stopping_)
            return;
        requests_.push_back({std::move(display), std::move(done)});
        if (!worker_.joinable())
            worker_ = std::thread(&clipboard::work, this);
        worker_wake_.notify_all();
    }

    void put(std::string_view text, const std::string& display)
    {
        std::lock_guard op(op_mutex_);
        if (!connect(display))
            return;
        // Ownership is claimed with a real server time, because later requests and clear events
        // are compared with owned_since_.
        const auto time = server_time();
        if (!time)
            return;
        {
            // The text is in place before ownership is claimed, so a request that arrives straight
            // afterwards already finds it.
            std::lock_guard lock(mutex_);
            text_.assign(text);
            owned_since_ = *time;
            owned_ = true;
        }
        xcb_set_selection_owner(conn_, wnd_, atoms_[clipboard_atom], *time);
        // The server ignores a claim older than the selection's last change and sends no error, so
        // the owner is read back. If it is not our window, the stored text is dropped again.
        auto* reply = xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atoms_[clipboard_atom]), nullptr);
        const bool ours = reply != nullptr && reply->owner == wnd_;
        std::free(reply);
        if (!ours)
        {
            std::lock_guard lock(mutex_);
            owned_ = false;
            text_.clear();
        }
    }

    bool has_text(const std::string& display)
    {
        std::lock_guard op(op_mutex_);
        if (!connect(display))
            return false;
        // Owning the selection is enough, even when the text that was put is empty.
        if (owned_by_us())
            return true;
        auto* reply = xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atoms_[clipboard_atom]), nullptr);
        const bool owner = reply != nullptr && reply->owner != XCB_NONE;
        std::free(reply);
        if (!owner)
            return false;
        // Asks the owner which formats it offers instead of fetching the text. Only UTF8_STRING
        // counts; an owner that lists just other text formats yields false.
        const auto targets = convert(atoms_[targets_atom]);
        if (!targets || targets->type != XCB_ATOM_ATOM)
            return false;
        // Each atom takes four bytes, so 12 bytes hold three atoms, and leftover bytes at the end
        // are ignored.
        const std::size_t count = targets->data.size() / 4;
        for (std::size_t i = 0; i < count; ++i)
        {
            std::uint32_t atom = 0;
            std::memcpy(&atom, targets->data.data() + i * 4, 4);
            if (atom == atoms_[utf8_atom])
                return true;
        }
        return false;
    }

    std::string get_text(const std::string& display)
    {
        std::lock_guard op(op_mutex_);
        if (!connect(display))
            return {};
        {
            // Our own text comes straight from memory. This also covers texts above max_chunk_,
            // which answer_request would refuse to send.
            std::lock_guard lock(mutex_);
            if (owned_)
                return text_;
        }
        const auto answer = convert(atoms_[utf8_atom]);
        // An empty string stands for a failure, a timeout or another type as well as for empty
        // text; callers cannot tell these apart.
        if (!answer || answer->type != atoms_[utf8_atom])
            return {};
        std::string text(answer->data.begin(), answer->data.end());
        // Another program's bytes: whatever they hold, what leaves here steps as UTF-8.
        if (utf8::find_invalid(text.begin(), text.end()) != text.end())
            text = utf8::replace_invalid(text);
        return text;
    }

private:
    // These index atoms_, and their order must match the names array in connect.
    enum atom_index
    {
        clipboard_atom,
        targets_atom,
        timestamp_atom,
        utf8_atom,
        incr_atom,
        transfer_atom,
        time_atom,
        atom_count,
    };

    struct answer
    {
        xcb_atom_t type = XCB_NONE;
        std::vector<std::uint8_t> data;
    };

    // The conversion in flight, filled by the thread; guarded by mutex_.
    struct pending
    {
        // Sent with the request and compared with the answer's time, which ties a SelectionNotify
        // to this conversion.
        xcb_timestamp_t time = 0;
        // True while convert is listening; the event thread ignores transfers otherwise.
        bool waiting = false;
        // Set once the owner has announced a transfer in pieces; until then take_property leaves
        // the transfer property alone.
        bool incr = false;
        bool done = false;
        bool failed = false;
        std::uint64_t pieces = 0; // incremental pieces taken so far
        answer result;
    };

    struct text_request
    {
        std::string display;
        std::function<void(std::string)> done;
    };

    // The worker: one request at a time, so a stalled owner delays only the requests behind it.
    void work()
    {
        while (true)
        {
            // Declared outside the locked block so that the fetch and the callback run without
            // worker_mutex_. Other threads, and done itself, can then queue further requests
            // meanwhile.
            text_request next;
            {
                std::unique_lock lock(worker_mutex_);
                worker_wake_.wait(lock, [&] { return worker_stopping_ || !requests_.empty(); });
                // Stopping is tested before the queue, so shutdown does not work through what is
                // left in it.
                if (worker_stopping_)
                    return;
                next = std::move(requests_.front());
                requests_.pop_front();
            }
            std::string text = get_text(next.display);
            if (next.done)
                next.done(std::move(text));
        }
    }

    void end_worker()
    {
        {
            std::lock_guard lock(worker_mutex_);
            worker_stopping_ = true;
            requests_.clear();
        }
        // The lock is released before joining, because the worker needs it to see the flag. A
        // request already being served is finished first.
        worker_wake_.notify_all();
        if (worker_.joinable())
            worker_.join();
    }

    bool owned_by_us()
    {
        std::lock_guard lock(mutex_);
        return owned_;
    }

    // Called with op_mutex_ held. Reuses the connection while the display name matches and it has
    // no error; otherwise the old one is closed, and with it goes any text we owned.
    bool connect(const std::string& display)
    {
        if (conn_ != nullptr && display == display_ && !xcb_connection_has_error(conn_))
            return true;
        disconnect();
        int screen_number = 0;
        // A null name makes xcb use the DISPLAY environment variable.
        conn_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
        // xcb_connect returns an object even on failure, and that object still has to be released
        // with xcb_disconnect.
        if (xcb_connection_has_error(conn_))
        {
            xcb_disconnect(conn_);
            conn_ = nullptr;
            return false;
        }
        display_ = display;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
        for (int i = 0; i < screen_number && it.rem > 0; ++i)
            xcb_screen_next(&it);
        xcb_screen_t* screen = it.data;
        wnd_ = xcb_generate_id(conn_);
        // Property events are needed twice: for the timestamp in server_time and for the pieces of
        // an incremental transfer.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, wnd_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        static const char* const names[atom_count] = {"CLIPBOARD", "TARGETS",         "TIMESTAMP",         "UTF8_STRING",
                                                       "INCR",      "_TQ_SELECTION", "_TQ_SELECTION_TIME"};
        xcb_intern_atom_cookie_t cookies[atom_count];
        // All requests go out before the first reply is read, so the seven names cost about one
        // round trip instead of seven.
        for (int i = 0; i < atom_count; ++i)
            cookies[i] = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
        for (int i = 0; i < atom_count; ++i)
        {
            auto* reply = xcb_intern_atom_reply(conn_, cookies[i], nullptr);
            atoms_[i] = reply != nullptr ? reply->atom : XCB_NONE;
            std::free(reply);
        }
        // Bytes per property write, with room for the request's own header.
        max_chunk_ = static_cast<std::size_t>(xcb_get_maximum_request_length(conn_)) * 4 - 64;
        xcb_flush(conn_);
        {
            // A previous disconnect left this true, and the new thread would end at its first
            // event.
            std::lock_guard lock(mutex_);
            stopping_ = false;
        }
        // Started last, since the thread reads the window, atoms and chunk size without a lock.
        thread_ = std::thread(&clipboard::run, this);
        return true;
    }

    void disconnect()
    {
        if (conn_ == nullptr)
            return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            owned_ = false;
            text_.clear();
        }
        // On a broken connection the thread's wait returns null by itself, so no wake-up is
        // needed.
        if (!xcb_connection_has_error(conn_))
        {
            // Wakes the thread out of its wait; it sees stopping_ and ends.
            xcb_client_message_event_t wake{};
            wake.response_type = XCB_CLIENT_MESSAGE;
            wake.format = 32;
            wake.window = wnd_;
            wake.type = XCB_ATOM_NONE;
            // With an empty event mask the server delivers the event to the client that created
            // the window, which is us.
            xcb_send_event(conn_, 0, wnd_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
            xcb_flush(conn_);
        }
        // Joined before the connection is freed, because the thread is still using it, and without
        // mutex_, which the thread takes before it checks stopping_.
        if (thread_.joinable())
            thread_.join();
        xcb_disconnect(conn_);
        conn_ = nullptr;
        display_.clear();
    }

    // A server timestamp for our requests: a zero-length append to our own window comes back
    // as a PropertyNotify carrying the server's time.
    std::optional<xcb_timestamp_t> server_time()
    {
        std::unique_lock lock(mutex_);
        // Noted under the lock before the request goes out, so a fast answer is not overlooked. A
        // counter is compared rather than the time, since two answers may carry the same time.
        const std::uint64_t seen = time_serial_;
        xcb_change_property(conn_, XCB_PROP_MODE_APPEND, wnd_, atoms_[time_atom], XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(conn_);
        if (!changed_.wait_for(lock, clipboard_wait, [&] { return time_serial_ != seen || stopping_; }) || stopping_)
            return std::nullopt;
        return last_time_;
    }

    std::optional<answer> convert(xcb_atom_t target)
    {
        // Must come before the lock below: server_time takes mutex_ itself, and the mutex is not
        // recursive.
        const auto time = server_time();
        if (!time)
            return std::nullopt;
        std::unique_lock lock(mutex_);
        pending_ = pending{};
        pending_.time = *time;
        pending_.waiting = true;
        // Removes anything a previous transfer left behind, so that what is read later belongs to
        // this one.
        xcb_delete_property(conn_, wnd_, atoms_[transfer_atom]);
        xcb_convert_selection(conn_, wnd_, atoms_[clipboard_atom], target, atoms_[transfer_atom], *time);
        xcb_flush(conn_);
        // The bound is on the owner's silence, not on the whole transfer: a large text comes
        // in many pieces, each of which may take a while on a busy machine.
        bool finished = false;
        // Each piece ends one wait and starts another with the full time, so ten slow pieces may
        // together take far longer than clipboard_wait.
        for (std::uint64_t seen = pending_.pieces;; seen = pending_.pieces)
        {
            finished = changed_.wait_for(lock, clipboard_wait, [&] {
                return pending_.done || pending_.failed || stopping_ || pending_.pieces != seen;
            });
            if (!finished || pending_.done || pending_.failed || stopping_)
                break;
        }
        // From here on the event thread ignores late answers and pieces, whichever way the wait
        // ended.
        pending_.waiting = false;
        if (!finished || !pending_.done || pending_.failed)
            return std::nullopt;
        return std::move(pending_.result);
    }

    void run()
    {
        while (true)
        {
            xcb_generic_event_t* raw = xcb_wait_for_event(conn_);
            // Null means the connection has failed. Setting stopping_ and notifying makes waiting
            // callers give up at once instead of waiting out their time, and the next connect
            // opens a new connection.
            if (raw == nullptr)
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
                owned_ = false;
                changed_.notify_all();
                return;
            }
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> e(raw, &std::free);
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            // The top bit marks events sent by another client through SendEvent, which is how a
            // SelectionNotify from an owner arrives; it is masked off to get the plain type.
            switch (e->response_type & 0x7F)
            {
            case XCB_SELECTION_REQUEST: answer_request(reinterpret_cast<xcb_selection_request_event_t&>(*e)); break;
            case XCB_SELECTION_CLEAR:
            {
                const auto& clear = reinterpret_cast<xcb_selection_clear_event_t&>(*e);
                // A clear from before our claim concerns an earlier ownership: with owned_since_
                // 1000, one stamped 900 is ignored.
                if (clear.selection == atoms_[clipboard_atom] && clear.time >= owned_since_)
                {
                    owned_ = false;
                    text_.clear();
                }
                break;
            }
            case XCB_SELECTION_NOTIFY: take_notify(reinterpret_cast<xcb_selection_notify_event_t&>(*e)); break;
            case XCB_PROPERTY_NOTIFY: take_property(reinterpret_cast<xcb_property_notify_event_t&>(*e)); break;
            default: break;
            }
            // The handlers may only queue their output, and xcb_wait_for_event does not flush it,
            // so without this a requestor could be left waiting.
            xcb_flush(conn_);
        }
    }

    // Event thread, mutex_ held.
    void answer_request(const xcb_selection_request_event_t& request)
    {
        // Obsolete clients name no property: the answer goes into the target's name.
        const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
        bool ok = false;
        // A request stamped before we became owner was meant for the previous one and is refused;
        // XCB_CURRENT_TIME carries no such stamp and is accepted.
        const bool in_time = request.time == XCB_CURRENT_TIME || request.time >= owned_since_;
        if (owned_ && in_time && request.selection == atoms_[clipboard_atom])
        {
            if (request.target == atoms_[targets_atom])
            {
                // Lists exactly the targets answered below. A new format needs a branch, an entry
                // here and a higher count in the call.
                const std::uint32_t targets[] = {atoms_[targets_atom], atoms_[timestamp_atom], atoms_[utf8_atom]};
                xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 3,
                                    targets);
                ok = true;
            }
            else if (request.target == atoms_[timestamp_atom])
            {
                const std::uint32_t time = owned_since_;
                xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                                    &time);
                ok = true;
            }
            else if (request.target == atoms_[utf8_atom] && text_.size() <= max_chunk_)
            {
                // Texts beyond one request would need the incremental protocol; they are refused.
                xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, atoms_[utf8_atom], 8,
                                    static_cast<std::uint32_t>(text_.size()), text_.data());
                ok = true;
            }
        }
        // Sent on refusal too, with no property named, so that the requestor learns of it instead
        // of waiting. The other fields repeat the request, letting the requestor match the answer
        // to it.
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = ok ? property : XCB_NONE;
        xcb_send_event(conn_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    }

    // Reads the transfer property whole and deletes it; false when it is missing or too large.
    bool read_transfer(xcb_atom_t& type, std::vector<std::uint8_t>& data)
    {
        // The length argument counts units of four bytes, hence the division. With the delete flag
        // set, the server removes the property only when the read reached its end, so an oversized
        // one stays in place.
        reply_ptr reply(xcb_get_property_reply(conn_,
                                               xcb_get_property(conn_, 1, wnd_, atoms_[transfer_atom],
                                                                XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                                static_cast<std::uint32_t>(clipboard_max_text / 4)),
                                               nullptr),
                        &std::free);
        if (!reply || reply->bytes_after > 0)
            return false;
        type = reply->type;
        const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
        const int length = xcb_get_property_value_length(reply.get());
        data.assign(bytes, bytes + std::max(length, 0));
        return true;
    }

    void take_notify(const xcb_selection_notify_event_t& notify)
    {
        // A late answer to a conversion that already gave up carries another time.
        if (!pending_.waiting || notify.time != pending_.time || notify.requestor != wnd_)
            return;
        // No property means the owner refused the conversion or cannot supply this target.
        if (notify.property == XCB_NONE)
        {
            pending_.failed = true;
            changed_.notify_all();
            return;
        }
        xcb_atom_t type = XCB_NONE;
        std::vector<std::uint8_t> data;
        if (!read_transfer(type, data))
        {
            pending_.failed = true;
            changed_.notify_all();
            return;
        }
        if (type == atoms_[incr_atom])
        {
            // The owner now writes pieces, each after we deleted the previous one (done by
            // the read above); an empty piece ends the transfer.
            pending_.incr = true;
            // Counts the announcement as a piece, which restarts convert's wait for the first real
            // one.
            ++pending_.pieces;
            changed_.notify_all();
            return;
        }
        pending_.result.type = type;
        pending_.result.data = std::move(data);
        pending_.done = true;
        changed_.notify_all();
    }

    void take_property(const xcb_property_notify_event_t& change)
    {
        if (change.window != wnd_)
            return;
        // Only server_time writes this property; its contents do not matter, just the time on the
        // event.
        if (change.atom == atoms_[time_atom])
        {
            last_time_ = change.time;
            ++time_serial_;
            changed_.notify_all();
            return;
        }
        // An ordinary transfer also writes this property, before its SelectionNotify. incr is
        // still false then, so the data is left for take_notify. Our own deletions are filtered
        // out by the state.
        if (change.atom != atoms_[transfer_atom] || change.state != XCB_PROPERTY_NEW_VALUE || !pending_.waiting ||
            !pending_.incr || pending_.done || pending_.failed)
            return;
        xcb_atom_t type = XCB_NONE;
        std::vector<std::uint8_t> piece;
        // The bound applies to the sum, as each piece may fit by itself while the whole does not.
        if (!read_transfer(type, piece) || pending_.result.data.size() + piece.size() > clipboard_max_text)
        {
            pending_.failed = true;
            changed_.notify_all();
            return;
        }
        if (piece.empty())
        {
            pending_.done = true;
            changed_.notify_all();
            return;
        }
        // Set by pieces with data only: a transfer that ends without one keeps XCB_NONE, which
        // get_text turns into an empty string.
        pending_.result.type = type;
        pending_.result.data.insert(pending_.result.data.end(), piece.begin(), piece.end());
        // Pieces of 5000, 3000 and 0 bytes take the count from 1 to 3 and then set done, with 8000
        // bytes collected.
        ++pending_.pieces;
        changed_.notify_all();
    }

    // Taken before mutex_ where both are needed, and held through the waits; mutex_ itself is
    // released while waiting so that the event thread can work.
    std::mutex op_mutex_; // one operation at a time
    // Written by connect and disconnect under op_mutex_ (or at destruction); the thread only
    // reads them while it runs.
    xcb_connection_t* conn_ = nullptr;
    // Serves both as selection owner and as requestor, and receives the property events.
    xcb_window_t wnd_ = 0;
    std::string display_;
    xcb_atom_t atoms_[atom_count] = {};
    // The largest text answer_request sends, since it writes the text in a single request.
    std::size_t max_chunk_ = 0;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;           // guarded by mutex_
    bool owned_ = false;              // guarded by mutex_
    std::string text_;                // guarded by mutex_
    xcb_timestamp_t owned_since_ = 0; // guarded by mutex_
    xcb_timestamp_t last_time_ = 0;   // guarded by mutex_
    // Goes up with each change of the time property; server_time waits for it to move.
    std::uint64_t time_serial_ = 0;   // guarded by mutex_
    pending pending_;                 // guarded by mutex_

    std::mutex worker_mutex_;
    std::condition_variable worker_wake_;
    std::thread worker_;                 // started by request_text under worker_mutex_
    std::deque<text_request> requests_;  // guarded by worker_mutex_
    // Not reset once set, so the worker cannot be started again after shutdown.
    bool worker_stopping_ = false;       // guarded by worker_mutex_
};

// Returns an empty name when the context has no display, and connect then uses the environment's
// default.
std::string display_of(const system_context& context)
{
    if (context.display != nullptr)
        if (const char* name = DisplayString(context.display))
            return name;
    return {};
}

} // namespace

void clipboard_put(std::string_view text, system_context& context)
{
    clipboard::instance().put(text, display_of(context));
}

bool is_text_in_clipboard(system_context& context)
{
    return clipboard::instance().has_text(display_of(context));
}

std::string clipboard_get_text(system_context& context)
{
    // Blocks the calling thread while the owner answers; clipboard_request_text is the variant
    // that does not wait for the owner.
    return clipboard::instance().get_text(display_of(context));
}

void clipboard_request_text(system_context& context, std::function<void(std::string)> done)
{
    // The display name is copied out here, so the worker does not touch the context, which may be
    // gone by then.
    clipboard::instance().request_text(display_of(context), std::move(done));
}

} // namespace lyr
