#pragma once

// Another X client that owns CLIPBOARD and can be scripted to stall: it records every request
// for its text and holds it unanswered until told to answer, as a hung program would. Its own
// connection and thread; the test's thread calls everything here.

#include <xcb/xcb.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tqtest
{

class ClipboardOwner
{
public:
    explicit ClipboardOwner(const std::string& display);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // Takes CLIPBOARD offering `text` as UTF8_STRING; requests are held from now on.
    bool Own(const std::string& text);
    // The targets asked for so far, by atom name, in order.
    std::vector<std::string> Requests();
    // Answers the held requests and, from now on, every new one at once.
    void AnswerAll();

private:
    void Run();
    void Answer(const xcb_selection_request_event_t& request); // mutex_ held
    xcb_atom_t Intern(const char* name);
    std::string NameOf(xcb_atom_t atom);

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t wnd_ = 0;
    xcb_atom_t clipboard_ = 0;
    xcb_atom_t targets_ = 0;
    xcb_atom_t utf8_ = 0;
    std::thread thread_;

    std::mutex mutex_;
    std::string text_;                                    // guarded by mutex_
    bool answering_ = false;                              // guarded by mutex_
    bool stopping_ = false;                               // guarded by mutex_
    std::vector<xcb_selection_request_event_t> held_;     // guarded by mutex_
    std::vector<xcb_atom_t> asked_;                       // guarded by mutex_
};

} // namespace tqtest
