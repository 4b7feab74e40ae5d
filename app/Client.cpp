#include "app/Client.h"

#include "app/SrvUsrCode.h"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace Client
{

namespace
{

constexpr mode_t kMarkerMode = 0600;

// The marker this process holds. Its descriptor carries an exclusive flock for as long as
// the process lives, so a marker whose owner died (even by SIGKILL) is recognised as stale:
// the kernel drops the lock with the process.
struct HeldMarker
{
    std::mutex mutex;
    int fd = -1;      // guarded by mutex
    std::string name; // guarded by mutex
};

HeldMarker& Held()
{
    static HeldMarker held;
    return held;
}

// An open marker object; closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string ShmPath(const std::string& name)
{
    return "/" + name;
}

void LogError(const std::string& text)
{
    if (auto log = spdlog::get("Error"))
        log->error("Client :: {}", text);
}

bool TryLock(int fd)
{
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// How long a start waits for the running instance to take the message before its own.
constexpr int kHandOverWaitMs = 2000;

void SleepMs(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR)
    {
    }
}

// Maps the first kMarkerSize bytes of a marker for reading and writing; null on failure.
char* MapBlock(int fd)
{
    void* address = ::mmap(nullptr, kMarkerSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : static_cast<char*>(address);
}

// Makes `fd` this process's marker: right size, empty block, lock kept. False (logged)
// when it cannot be sized or cleared.
bool Hold(Descriptor& fd, const std::string& name)
{
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 ||
        (st.st_size != static_cast<off_t>(kMarkerSize) && ::ftruncate(fd.get(), kMarkerSize) != 0))
    {
        LogError("cannot size the single-instance marker " + name + " (" + std::strerror(errno) + ")");
        return false;
    }
    char* block = MapBlock(fd.get());
    if (block == nullptr)
    {
        LogError("cannot map the single-instance marker " + name + " (" + std::strerror(errno) + ")");
        return false;
    }
    std::memset(block, 0, kMarkerSize);
    ::munmap(block, kMarkerSize);
    std::lock_guard lock(Held().mutex);
    Held().fd = fd.release();
    Held().name = name;
    return true;
}

// Writes the message for the running instance: the text after its first byte, then the
// first byte last, so its watcher never takes a half-written message. A message still
// waiting there is given the watcher's time to be taken first (its watcher empties the
// block before it handles what it took); only a watcher that does not come for it (a
// program that hangs) has it replaced by the newer one. A start with no message writes
// nothing, so it never wipes a waiting one.
bool HandOver(int fd, std::string_view message)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kMarkerSize))
        return false;
    if (message.empty())
        return true;
    char* block = MapBlock(fd);
    if (block == nullptr)
        return false;
    for (int waited = 0; waited < kHandOverWaitMs &&
                         std::atomic_ref<char>(block[0]).load(std::memory_order_acquire) != '\0';
         waited += 10)
        SleepMs(10);
    const size_t length = std::min(message.size(), kMarkerSize - 1);
    std::memset(block + 1, 0, kMarkerSize - 1);
    if (length > 1)
        std::memcpy(block + 1, message.data() + 1, length - 1);
    std::atomic_ref<char>(block[0]).store(message[0], std::memory_order_release);
    ::munmap(block, kMarkerSize);
    return true;
}

enum class Attempt
{
    holding,   // this process holds the marker now
    other,     // a live instance holds it
    retry,     // it changed under us (vanished, or not yet sized); look again
    unusable,  // no marker can be used: run without one
};

// The marker's name is known to every local user and /dev/shm is writable by all, so an
// object found there is used only when it is this user's own and nobody else may write it;
// otherwise another user could hold its lock to keep the account from starting, or write
// a conference link into it for the running instance to follow.
bool IsOwnPrivateObject(int fd, const std::string& name)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
    {
        LogError("cannot examine the single-instance marker " + name + " (" + std::strerror(errno) + ")");
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        LogError("the single-instance marker " + name + " belongs to user " + std::to_string(st.st_uid) +
                 " with mode " + fmt::format("{:o}", st.st_mode & 07777) +
                 ", not to this user alone; running without a marker");
        return false;
    }
    return true;
}

Attempt TryTakeMarker(const std::string& name, Descriptor& existing)
{
    const std::string path = ShmPath(name);
    Descriptor created(::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMarkerMode));
    if (created.get() >= 0)
    {
        // The umask must not decide who may read it.
        if (::fchmod(created.get(), kMarkerMode) != 0)
        {
            LogError("cannot make the single-instance marker " + name + " private (" + std::strerror(errno) +
                     "); running without a marker");
            ::shm_unlink(path.c_str());
            return Attempt::unusable;
        }
        if (TryLock(created.get()))
            return Hold(created, name) ? Attempt::holding : Attempt::unusable;
        // Another start found our fresh object and took it between our create and lock.
        existing = std::move(created);
        return Attempt::other;
    }
    if (errno != EEXIST)
    {
        LogError("cannot create the single-instance marker " + name + " (" + std::strerror(errno) +
                 "); running without a marker");
        return Attempt::unusable;
    }

    Descriptor opened(::shm_open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0));
    if (opened.get() < 0)
    {
        if (errno == ENOENT)
            return Attempt::retry; // removed between our two looks
        // For instance another user's object of that name, or a link planted in its place.
        LogError("cannot open the single-instance marker " + name + " (" + std::strerror(errno) +
                 "); running without a marker");
        return Attempt::unusable;
    }
    if (!IsOwnPrivateObject(opened.get(), name))
        return Attempt::unusable;
    if (TryLock(opened.get()))
    {
        // Its owner is gone: take it over rather than block the account until "/reset".
        return Hold(opened, name) ? Attempt::holding : Attempt::unusable;
    }
    existing = std::move(opened);
    return Attempt::other;
}

} // namespace

std::string GetConferenceTag(std::string_view link)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true)
    {
        const auto slash = link.find('/', start);
        pieces.push_back(link.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return pieces.size() == 4 ? std::string(pieces[3]) : std::string();
}

std::string MarkerName()
{
    return "TessellinkClientRunned" + std::to_string(::getuid()) + "_" + Common::SrvUsrCode();
}

bool IsAlreadyRunning(bool restart, std::string_view message)
{
    int quick_retries = 0;
    while (true)
    {
        const std::string name = MarkerName();
        Descriptor existing;
        const auto attempt = TryTakeMarker(name, existing);
        if (attempt == Attempt::holding || attempt == Attempt::unusable)
            return false;

        if (attempt == Attempt::retry || restart)
        {
            // A marker that keeps vanishing is not worth waiting for without "/restart".
            if (!restart && ++quick_retries > 50)
                return false;
            SleepMs(attempt == Attempt::retry && !restart ? 20 : 200);
            continue;
        }

        if (!HandOver(existing.get(), message) && ++quick_retries <= 50)
        {
            SleepMs(20); // the running instance is still sizing its fresh marker
            continue;
        }
        // Names the program the user can actually run to clear a marker left behind.
        std::fprintf(stderr, "Warning: App is already started. If the application did not quit correctly "
                             "before that, run tqclient /reset\n");
        return true;
    }
}

void RemoveMarker()
{
    const std::string name = MarkerName();
    {
        std::lock_guard lock(Held().mutex);
        if (Held().fd >= 0 && Held().name == name)
        {
            ::close(Held().fd);
            Held().fd = -1;
            Held().name.clear();
        }
    }
    ::shm_unlink(ShmPath(name).c_str());
}

void ReleaseMarker()
{
    std::lock_guard lock(Held().mutex);
    if (Held().fd < 0)
        return;
    // Removed while still locked, so a new start never takes over a marker that is going away.
    ::shm_unlink(ShmPath(Held().name).c_str());
    ::close(Held().fd);
    Held().fd = -1;
    Held().name.clear();
}

std::string HeldMarkerName()
{
    std::lock_guard lock(Held().mutex);
    return Held().name;
}

int DuplicateHeldMarker()
{
    std::lock_guard lock(Held().mutex);
    if (Held().fd < 0)
        return -1;
    return ::fcntl(Held().fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace Client
