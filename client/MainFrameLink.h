#pragma once

// The main window's link for the callbacks it gives to its window, menu, message box and
// tray icon (implementation detail of the MainFrame sources).

#include "client/MainFrame.h"

#include <mutex>

namespace Client
{

// Hands the window's callbacks to the main window on the event thread, until the main window
// cuts it in its destructor (which waits for a callback in hand).
class MainFrame::Link
{
public:
    explicit Link(MainFrame& owner) : owner_(&owner) {}
    template <class Call>
    void With(Call call)
    {
        std::lock_guard lock(mutex_);
        if (owner_ != nullptr)
            call(*owner_);
    }
    void Cut()
    {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::recursive_mutex mutex_;
    MainFrame* owner_; // guarded by mutex_
};

} // namespace Client
