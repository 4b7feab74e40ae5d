#pragma once

// Times one mutex from inside the program: every wait for it and every hold of it, by every
// thread, the nested locks of a recursive mutex counted as one hold from the outermost lock to
// the last unlock. A probe thread that keeps taking the lock sees only what it happens to
// wait for, and a stand-in that times one acquisition per frame misses the others its thread
// makes; these are the times themselves.
//
// How: the program that includes this header (once, in one file) defines pthread_mutex_lock,
// pthread_mutex_trylock and pthread_mutex_unlock, which std::mutex and std::recursive_mutex
// call; they forward to the C library's and, for the watched mutex alone, read the clock.
// Others pay one comparison.
//
// Threads: any thread locks; Watch, Mark and Take from the benchmark's threads, Take after the
// threads whose times it reads have stopped using the mutex.

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tqbench::locktimes
{

using Lock = int (*)(pthread_mutex_t*);

inline Lock Real(const char* name)
{
    void* f = ::dlsym(RTLD_NEXT, name);
    if (f == nullptr)
    {
        std::fprintf(stderr, "LockTimes: the C library has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Lock>(f);
}

inline std::atomic<pthread_mutex_t*> watched{nullptr};
inline std::atomic<int64_t> longest_hold_ns{0};
inline std::atomic<int64_t> longest_marked_hold_ns{0};
// The same holds in the holder's own CPU time: on a busy machine a holder that was not
// scheduled holds the lock on the clock, but does no work of its own meanwhile.
inline std::atomic<int64_t> longest_hold_cpu_ns{0};
inline std::atomic<int64_t> longest_marked_hold_cpu_ns{0};

// Per thread: how deep in the watched mutex, since when it holds it, and whether its waits
// are kept (the marked thread's, read by Take).
inline thread_local int depth = 0;
inline thread_local int64_t held_since_ns = 0;
inline thread_local int64_t held_since_cpu_ns = 0;
inline thread_local bool marked = false;
inline std::vector<double> marked_waits_ms; // the marked thread's alone

inline int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline int64_t CpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline void Max(std::atomic<int64_t>& into, int64_t value)
{
    int64_t seen = into.load(std::memory_order_relaxed);
    while (value > seen && !into.compare_exchange_weak(seen, value, std::memory_order_relaxed))
    {
    }
}

inline void Acquired(int64_t asked_ns, int64_t got_ns)
{
    if (depth++ != 0)
        return;
    held_since_ns = got_ns;
    held_since_cpu_ns = CpuNow();
    if (marked)
        marked_waits_ms.push_back(static_cast<double>(got_ns - asked_ns) / 1e6);
}

inline void Releasing()
{
    if (depth == 0 || --depth != 0)
        return;
    const int64_t hold = Now() - held_since_ns;
    const int64_t cpu = CpuNow() - held_since_cpu_ns;
    Max(longest_hold_ns, hold);
    Max(longest_hold_cpu_ns, cpu);
    if (marked)
    {
        Max(longest_marked_hold_ns, hold);
        Max(longest_marked_hold_cpu_ns, cpu);
    }
}

// Starts timing `mutex` (its waits and holds from now on; a thread holding it now is not seen).
inline void Watch(std::recursive_mutex& mutex)
{
    longest_hold_ns = 0;
    longest_marked_hold_ns = 0;
    longest_hold_cpu_ns = 0;
    longest_marked_hold_cpu_ns = 0;
    marked_waits_ms.clear();
    watched = mutex.native_handle();
}

// The calling thread's waits are kept, and its holds counted apart: the UI thread's.
inline void Mark()
{
    marked = true;
}

struct Times
{
    double longest_hold_ms = 0;        // by anyone
    double longest_marked_hold_ms = 0; // by the marked thread
    double longest_hold_cpu_ms = 0;    // by anyone, in the holder's CPU time
    double longest_marked_hold_cpu_ms = 0;
    std::vector<double> marked_waits_ms;
};

inline Times Take()
{
    watched = nullptr;
    Times t;
    t.longest_hold_ms = static_cast<double>(longest_hold_ns.load()) / 1e6;
    t.longest_marked_hold_ms = static_cast<double>(longest_marked_hold_ns.load()) / 1e6;
    t.longest_hold_cpu_ms = static_cast<double>(longest_hold_cpu_ns.load()) / 1e6;
    t.longest_marked_hold_cpu_ms = static_cast<double>(longest_marked_hold_cpu_ns.load()) / 1e6;
    t.marked_waits_ms = marked_waits_ms;
    return t;
}

} // namespace tqbench::locktimes

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static const auto real = tqbench::locktimes::Real("pthread_mutex_lock");
    if (mutex != tqbench::locktimes::watched.load(std::memory_order_relaxed))
        return real(mutex);
    const int64_t asked = tqbench::locktimes::Now();
    const int result = real(mutex);
    if (result == 0)
        tqbench::locktimes::Acquired(asked, tqbench::locktimes::Now());
    return result;
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    static const auto real = tqbench::locktimes::Real("pthread_mutex_trylock");
    const int result = real(mutex);
    if (result == 0 && mutex == tqbench::locktimes::watched.load(std::memory_order_relaxed))
    {
        const int64_t now = tqbench::locktimes::Now();
        tqbench::locktimes::Acquired(now, now);
    }
    return result;
}

extern "C" int pthread_mutex_unlock(pthread_mutex_t* mutex)
{
    static const auto real = tqbench::locktimes::Real("pthread_mutex_unlock");
    if (mutex == tqbench::locktimes::watched.load(std::memory_order_relaxed))
        tqbench::locktimes::Releasing();
    return real(mutex);
}
