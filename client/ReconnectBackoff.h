#pragma once

// How long the main window waits before it connects again after the link was lost: 1 s
// after the first loss, twice as long after each further one, never more than 30 s, and
// 1 s again once a logon succeeded. A server that is down or refuses connections is asked
// again ever more rarely instead of being hammered, and a short outage costs a second.
//
// Threads: a plain value, used on the UI thread.

#include <algorithm>
#include <chrono>

namespace Client
{

class ReconnectBackoff
{
public:
    static constexpr std::chrono::milliseconds kFirst{1000};
    static constexpr std::chrono::milliseconds kLongest{30000};

    // The wait to use now; the next one is twice as long, up to kLongest.
    std::chrono::milliseconds Next()
    {
        const std::chrono::milliseconds now = next_;
        next_ = std::min(next_ * 2, kLongest);
        return now;
    }
    // A logon succeeded: the next loss waits kFirst again.
    void Reset() { next_ = kFirst; }

private:
    std::chrono::milliseconds next_ = kFirst;
};

} // namespace Client
