#include "tests/support/Subprocess.h"

#include "tests/support/ProgramEnd.h"

#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tqtest
{

namespace
{

int OpenForChild(const std::string& path, int flags)
{
    return ::open(path.empty() ? "/dev/null" : path.c_str(), flags | O_CLOEXEC, 0644);
}

} // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv, const Options& options)
{
    if (argv.empty())
        throw std::invalid_argument("Subprocess: empty argument list");

    // Everything the child needs is prepared here, in the parent.
    std::vector<std::string> env_strings;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        if (options.env.count(name) == 0)
            env_strings.push_back(entry);
    }
    for (const auto& [name, value] : options.env)
        if (value)
            env_strings.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    const int out_fd = OpenForChild(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
    const int err_fd = OpenForChild(options.stderr_path, O_WRONLY | O_CREAT | O_TRUNC);
    int in_pipe[2] = {-1, -1};
    if (::pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("Subprocess: pipe failed");

    // Spawned rather than forked: a fork of a sanitized test process copies the page tables of its
    // large address space and then pays a copy-on-write fault for every page its threads touch
    // until the child has exec'd, which made each xdotool or pactl call cost more kernel time than
    // the program it ran. The child starts in a process group of its own, and ends with the test
    // program (SpawnChild).
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    if (!options.cwd.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    const int spawned = SpawnChild(&child, argv, envp.data(), &actions, &attributes, options.parent_death_signal);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0)
        pid_ = child;
    else if (spawned != EAGAIN && spawned != ENOMEM && spawned != ECANCELED)
    {
        // A program that cannot be run (missing, not executable, a bad folder) reads as a child
        // that exited 127, as the shell and a forked child's failed exec report it.
        pid_ = -1;
        reaped_ = true;
        status_ = 127 << 8;
    }
    ::close(in_pipe[0]);
    if (pid_ > 0 && !options.stdin_text.empty())
    {
        const char* data = options.stdin_text.data();
        size_t left = options.stdin_text.size();
        while (left > 0)
        {
            const ssize_t n = ::write(in_pipe[1], data, left);
            if (n <= 0)
                break;
            data += n;
            left -= static_cast<size_t>(n);
        }
    }
    ::close(in_pipe[1]);
    ::close(out_fd);
    ::close(err_fd);
    if (pid_ < 0 && !reaped_)
        throw std::runtime_error(std::string("Subprocess: spawn failed: ") + std::strerror(spawned));
}

Subprocess::~Subprocess()
{
    KillGroup();
}

bool Subprocess::Wait(std::chrono::milliseconds timeout, int* status)
{
    if (pid_ <= 0 && !reaped_)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_)
    {
        const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_)
        {
            reaped_ = true;
            ForgetChild(pid_);
            break;
        }
        if (r < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (status != nullptr)
        *status = status_;
    return true;
}

int Subprocess::ExitCode(std::chrono::milliseconds timeout)
{
    int status = 0;
    if (!Wait(timeout, &status))
        return -2000;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -1000 - WTERMSIG(status);
    return -3000;
}

bool Subprocess::Running()
{
    return pid_ > 0 && !Wait(std::chrono::milliseconds(0));
}

void Subprocess::Signal(int sig)
{
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, sig);
}

void Subprocess::KillGroup()
{
    if (pid_ <= 0 || group_killed_)
        return;
    group_killed_ = true;
    // The group outlives its leader when daemons were left in it (a bus, a keyring).
    ::kill(-pid_, SIGKILL);
    if (!reaped_)
    {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR)
        {
        }
        reaped_ = true;
        status_ = status;
        ForgetChild(pid_);
    }
}

void Subprocess::TerminateGroup(std::chrono::milliseconds grace)
{
    if (pid_ <= 0 || group_killed_)
        return;
    ::kill(-pid_, SIGTERM);
    Wait(grace);
    KillGroup();
}

std::string BinaryDir()
{
    if (const char* dir = std::getenv("TQ_BINARY_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    // tests/<test program> sits one level below the build folder.
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return ".";
    std::string path(self, static_cast<size_t>(n));
    for (int i = 0; i < 2; ++i)
    {
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos)
            return ".";
        path.resize(slash);
    }
    return path;
}

} // namespace tqtest
