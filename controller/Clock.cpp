#include "controller/Clock.h"

#include <thread>

namespace Controller
{

namespace
{

class Steady final : public Clock
{
public:
    time_point Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds duration) override
    {
        // sleep_until resumes after an interruption, so the pause is never cut short.
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
    }
};

} // namespace

Clock& SteadyClock()
{
    static Steady clock;
    return clock;
}

} // namespace Controller
