#pragma once

// One repaint request at a time on its way to a window. A timer asks for a repaint every
// 40 ms whether or not the last one has been drawn; when drawing takes longer (a large
// picture, a loaded machine), the window's queue would grow without end and every other
// event would wait behind it. The requester posts a marker after each request and lets the
// next one through only once the marker has come back, so pictures move as fast as they
// can be drawn and the window stays responsive. A marker that never comes (a window
// closed meanwhile) holds the gate shut for a second at most.
//
// Threads: Open on the requesting (timer) thread, Done on the window's event thread, Reset
// on the owner's thread.

#include <atomic>

namespace Client
{

class RepaintGate
{
public:
    // The requests let through while one is still on its way: one a second at 40 ms.
    static constexpr int Patience = 25;

    // True when a request may be posted now; it then counts as on its way.
    bool Open()
    {
        if (!pending_.exchange(true))
        {
            waited_ = 0;
            return true;
        }
        if (++waited_ < Patience)
            return false;
        waited_ = 0;
        return true;
    }
    // The window has drawn what was asked.
    void Done() { pending_ = false; }
    void Reset()
    {
        pending_ = false;
        waited_ = 0;
    }

private:
    std::atomic<bool> pending_{false};
    std::atomic<int> waited_{0};
};

} // namespace Client
