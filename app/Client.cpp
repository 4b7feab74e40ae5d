#include "app/Client.h"

#include "app/SrvUsrCode.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace ipc = boost::interprocess;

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
    std::unique_ptr<ipc::shared_memory_object> object; // guarded by mutex
    std::string name;                                   // guarded by mutex
};

HeldMarker& Held()
{
    static HeldMarker held;
    return held;
}

int Handle(const ipc::shared_memory_object& object)
{
    return object.get_mapping_handle().handle;
}

bool TryLock(const ipc::shared_memory_object& object)
{
    int rc;
    do
        rc = ::flock(Handle(object), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void SleepMs(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR)
    {
    }
}

// Makes `object` this process's marker: right size and mode, empty block, lock kept.
void Hold(std::unique_ptr<ipc::shared_memory_object> object, const std::string& name)
{
    ::fchmod(Handle(*object), kMarkerMode); // the umask must not decide who may read it
    ipc::offset_t size = 0;
    if (!object->get_size(size) || size != static_cast<ipc::offset_t>(kMarkerSize))
        object->truncate(kMarkerSize);
    {
        ipc::mapped_region region(*object, ipc::read_write);
        std::memset(region.get_address(), 0, kMarkerSize);
    }
    std::lock_guard lock(Held().mutex);
    Held().object = std::move(object);
    Held().name = name;
}

// Writes the message for the running instance: the text after its first byte, then the
// first byte last, so its watcher never takes a half-written message.
bool HandOver(ipc::shared_memory_object& object, std::string_view message)
{
    ipc::offset_t size = 0;
    if (!object.get_size(size) || size < static_cast<ipc::offset_t>(kMarkerSize))
        return false;
    ipc::mapped_region region(object, ipc::read_write, 0, kMarkerSize);
    auto* block = static_cast<char*>(region.get_address());
    const size_t length = std::min(message.size(), kMarkerSize - 1);
    std::memset(block + 1, 0, kMarkerSize - 1);
    if (length > 1)
        std::memcpy(block + 1, message.data() + 1, length - 1);
    std::atomic_ref<char>(block[0]).store(length > 0 ? message[0] : '\0', std::memory_order_release);
    return true;
}

enum class Attempt
{
    holding,   // this process holds the marker now
    other,     // a live instance holds it
    retry,     // it changed under us (vanished, or not yet sized); look again
    unusable,  // shared memory cannot be used at all: run without a marker
};

Attempt TryTakeMarker(const std::string& name, std::unique_ptr<ipc::shared_memory_object>& existing)
{
    try
    {
        ipc::permissions permissions(kMarkerMode);
        auto created = std::make_unique<ipc::shared_memory_object>(ipc::create_only, name.c_str(), ipc::read_write,
                                                                   permissions);
        if (TryLock(*created))
        {
            Hold(std::move(created), name);
            return Attempt::holding;
        }
        // Another start found our fresh object and took it between our create and lock.
        existing = std::move(created);
        return Attempt::other;
    }
    catch (const ipc::interprocess_exception& e)
    {
        if (e.get_error_code() != ipc::already_exists_error)
            return Attempt::unusable;
    }

    try
    {
        auto opened = std::make_unique<ipc::shared_memory_object>(ipc::open_only, name.c_str(), ipc::read_write);
        if (TryLock(*opened))
        {
            // Its owner is gone: take it over rather than block the account until "/reset".
            Hold(std::move(opened), name);
            return Attempt::holding;
        }
        existing = std::move(opened);
        return Attempt::other;
    }
    catch (const ipc::interprocess_exception& e)
    {
        if (e.get_error_code() == ipc::not_found_error)
            return Attempt::retry; // removed between our two looks
        return Attempt::unusable;  // for instance another user's object of that name
    }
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
        std::unique_ptr<ipc::shared_memory_object> existing;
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

        bool delivered = false;
        try
        {
            delivered = HandOver(*existing, message);
        }
        catch (const ipc::interprocess_exception&)
        {
        }
        if (!delivered && ++quick_retries <= 50)
        {
            SleepMs(20); // the running instance is still sizing its fresh marker
            continue;
        }
        std::fprintf(stderr, "Warning: App is already started. If the application did not quit correctly "
                             "before that, run %sClient /reset\n",
                     "Tessellink");
        return true;
    }
}

void RemoveMarker()
{
    const std::string name = MarkerName();
    {
        std::lock_guard lock(Held().mutex);
        if (Held().object && Held().name == name)
        {
            Held().object.reset();
            Held().name.clear();
        }
    }
    ipc::shared_memory_object::remove(name.c_str());
}

void ReleaseMarker()
{
    std::lock_guard lock(Held().mutex);
    if (!Held().object)
        return;
    // Removed while still locked, so a new start never takes over a marker that is going away.
    ipc::shared_memory_object::remove(Held().name.c_str());
    Held().object.reset();
    Held().name.clear();
}

std::string HeldMarkerName()
{
    std::lock_guard lock(Held().mutex);
    return Held().name;
}

} // namespace Client
