/*
 * Counts the cores in the calling thread's affinity mask and limits a requested thread count by
 * them.
 */
#include "media/CodecThreads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace Video
{

unsigned UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
    {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned CodecThreads(unsigned wanted, unsigned usable)
{
    // With 4 wanted, 8 usable cores give 4, 4 give 3, and 2 or 1 give 1.
    const unsigned spare = usable > 1 ? usable - 1 : 1;
    return std::max(1u, std::min(wanted, spare));
}

} // namespace Video
