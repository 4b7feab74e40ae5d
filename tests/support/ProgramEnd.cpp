#include "tests/support/ProgramEnd.h"

#include "tests/support/InstanceMarkers.h"
#include "tests/support/LiveProcesses.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace tqtest
{

namespace
{

using namespace std::chrono_literals;

// What the program started and made; `ending` once an orderly end has taken stock, after
// which nothing new is started.
struct Stock
{
    std::mutex mutex;
    std::set<pid_t> children; // guarded by mutex
    std::set<std::string> folders; // guarded by mutex
    bool ending = false; // guarded by mutex
};

Stock& stock()
{
    // Never destroyed: exit handlers and detached threads may still start or reap children.
    static auto* s = new Stock();
    return *s;
}

std::string& mark()
{
    static auto* m = new std::string();
    return *m;
}

// Runs jobs on a thread that lives as long as the program (see the header: a child's
// parent-death signal follows the thread that started it).
class SpawnThread
{
public:
    static SpawnThread& Instance()
    {
        static auto* t = new SpawnThread();
        return *t;
    }

    void Run(const std::function<void()>& job)
    {
        std::lock_guard<std::mutex> one_at_a_time(callers_);
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = &job;
        changed_.notify_all();
        changed_.wait(lock, [&] { return job_ == nullptr; });
    }

private:
    SpawnThread()
    {
        std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;)
            {
                changed_.wait(lock, [&] { return job_ != nullptr; });
                (*job_)();
                job_ = nullptr;
                changed_.notify_all();
            }
        }).detach();
    }

    std::mutex callers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* job_ = nullptr; // guarded by mutex_
};

// The program on this program's PATH, as posix_spawnp finds it; empty when it is not there.
std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/bin:/usr/bin";
    for (std::size_t at = 0; at <= path.size();)
    {
        const auto end = std::min(path.find(':', at), path.size());
        const std::string dir = end > at ? path.substr(at, end - at) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat info{};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

const std::string& GuardProgram()
{
    static const std::string path = BinaryDir() + "/tests/support/tq_child_guard";
    return path;
}

// The child `pid` is still this program's own: not reaped (a zombie still is), so neither its
// pid nor its process group can have gone to another program.
bool OwnChild(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    // ") <state> <ppid> ..."
    const long parent = std::strtol(stat.c_str() + close + 4, nullptr, 10);
    return parent == ::getpid();
}

int signal_pipe[2] = {-1, -1};
std::atomic<bool> signalled{false};

void DieBy(int sig)
{
    struct sigaction plain{};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(sig, &plain, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void OnSignal(int sig)
{
    if (signalled.exchange(true))
        DieBy(sig); // the second: at once
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (::write(signal_pipe[1], &byte, 1) != 1)
        DieBy(sig);
}

void Say(const std::string& text)
{
    const std::string line = "\n" + text + "\n";
    if (::write(2, line.data(), line.size()) < 0)
        return;
}

// The orderly end: see the header.
void EndInOrder(int sig)
{
    std::vector<pid_t> children;
    {
        std::lock_guard<std::mutex> lock(stock().mutex);
        stock().ending = true;
        for (const pid_t pid : stock().children)
            if (OwnChild(pid))
                children.push_back(pid);
    }
    Say(std::string("Ended by ") + ::strsignal(sig) + ": ending the programs the tests started and removing what they made");

    const auto marked = [] {
        std::vector<pid_t> pids;
        for (const std::string& line : ProcessesWithEnvironment(mark()))
        {
            const pid_t pid = static_cast<pid_t>(std::strtol(line.c_str(), nullptr, 10));
            if (pid > 0 && pid != ::getpid())
                pids.push_back(pid);
        }
        return pids;
    };
    std::vector<std::string> markers;
    for (const pid_t pid : children)
        for (const std::string& name : MarkersHeldBy(pid))
            markers.push_back(name);
    for (const pid_t pid : marked())
        for (const std::string& name : MarkersHeldBy(pid))
            markers.push_back(name);

    const auto signal_all = [&](int with) {
        for (const pid_t pid : children)
            ::kill(-pid, with);
        for (const pid_t pid : marked())
            ::kill(pid, with);
    };
    const auto all_ended = [&] {
        return std::none_of(children.begin(), children.end(), ProcessLives) && marked().empty();
    };
    // Asked first, so that a server removes what it keeps outside our folders (an X server's
    // socket in /tmp/.X11-unix); the limit is only for one that does not listen.
    signal_all(SIGTERM);
    if (!WaitUntil(all_ended, 10s))
    {
        signal_all(SIGKILL);
        WaitUntil(all_ended, 10s);
    }
    // What is left of the groups (their leaders are ended, not reaped: the ids are still ours).
    for (const pid_t pid : children)
        ::kill(-pid, SIGKILL);
    RemoveAbandonedMarkers(markers);

    std::set<std::string> folders;
    {
        std::lock_guard<std::mutex> lock(stock().mutex);
        folders.swap(stock().folders);
    }
    for (const std::string& folder : folders)
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

} // namespace

int SpawnChild(pid_t* pid, const std::vector<std::string>& argv, char* const envp[],
               const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes, int death_signal)
{
    if (argv.empty())
        return EINVAL;
    const std::string program = FindProgram(argv[0]);
    if (program.empty())
        return ENOENT;
    if (::access(GuardProgram().c_str(), X_OK) != 0)
        throw std::runtime_error("the child guard " + GuardProgram() + " is missing (the test support library builds it)");
    std::vector<std::string> args{GuardProgram(), std::to_string(death_signal), std::to_string(::getpid()), program};
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    int result = 0;
    SpawnThread::Instance().Run([&] {
        // Under the stock's lock: an orderly end either counts this child or has begun before it.
        std::lock_guard<std::mutex> lock(stock().mutex);
        if (stock().ending)
        {
            result = ECANCELED;
            return;
        }
        result = ::posix_spawn(pid, argp[0], actions, attributes, argp.data(), envp);
        if (result == 0)
            stock().children.insert(*pid);
    });
    return result;
}

void ForgetChild(pid_t pid)
{
    std::lock_guard<std::mutex> lock(stock().mutex);
    stock().children.erase(pid);
}

void NoteFolder(const std::string& path)
{
    std::lock_guard<std::mutex> lock(stock().mutex);
    stock().folders.insert(path);
}

void ForgetFolder(const std::string& path)
{
    std::lock_guard<std::mutex> lock(stock().mutex);
    stock().folders.erase(path);
}

void AwaitAnOrderlyEnd()
{
    while (signalled.load())
        ::pause();
}

const std::string& ProgramMark()
{
    return mark();
}

void EndOnSignals()
{
    if (!mark().empty())
        return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string value =
        std::to_string(::getpid()) + "-" + std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec);
    ::setenv("TQ_TEST_PROGRAM", value.c_str(), 1);
    mark() = "TQ_TEST_PROGRAM=" + value;

    if (::pipe2(signal_pipe, O_CLOEXEC) != 0)
        return;
    std::thread([] {
        unsigned char sig = 0;
        while (::read(signal_pipe[0], &sig, 1) < 0 && errno == EINTR)
        {
        }
        EndInOrder(sig);
        DieBy(sig);
    }).detach();
    // Registered first, so it runs after every exit handler registered later.
    std::atexit(AwaitAnOrderlyEnd);
    struct sigaction action{};
    action.sa_handler = OnSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace tqtest
