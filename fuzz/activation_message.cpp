// The message a second start of the program leaves for the running one, as the running
// one's watcher reads it from the marker block this process holds: the input fills the
// block from its start (a foreign or broken writer can leave any bytes there, with or
// without a NUL). The watcher hands over exactly the text before the first NUL, reads
// nothing outside the block, and clears it for the next message.
#include "app/ActivateHandler.h"
#include "app/Client.h"
#include "app/Logger.h"
#include "app/config.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace
{

// Takes the marker of an account of this process alone, once; it is given back at exit.
void HoldMarkerOfThisProcess()
{
    static const bool held = [] {
        Common::CreateLogger("", 6);
        const std::string path = "/tmp/tq-fuzz-activation-" + std::to_string(::getpid()) + ".conf";
        std::ofstream(path) << "[Connection]\nAddress = fuzz-activation-" << ::getpid() << "\n";
        lyr::config::use_ini_file(path);
        std::remove(path.c_str());
        if (Client::IsAlreadyRunning(false, "") || Client::HeldMarkerName().empty())
            std::abort(); // nobody else can hold a marker named after this process
        std::atexit(Client::ReleaseMarker);
        return true;
    }();
    (void)held;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    HoldMarkerOfThisProcess();

    const int fd = Client::DuplicateHeldMarker();
    if (fd < 0)
        std::abort();
    void* address = ::mmap(nullptr, Client::kMarkerSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (address == MAP_FAILED)
        std::abort();
    auto* block = static_cast<char*>(address);
    const size_t used = std::min(size, Client::kMarkerSize);
    std::memset(block, 0, Client::kMarkerSize);
    std::memcpy(block, data, used);

    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    std::string message;
    {
        Client::ActivateHandler watcher([&](std::string_view m) {
            std::lock_guard lock(mutex);
            ++calls;
            message = std::string(m);
            changed.notify_all();
        });
        if (data[0] != 0)
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls > 0; }))
                std::abort();
        }
    }
    const std::string expected(reinterpret_cast<const char*>(data), ::strnlen(reinterpret_cast<const char*>(data), used));
    if (data[0] != 0 && (calls != 1 || message != expected))
        std::abort();
    if (data[0] == 0 && calls != 0)
        std::abort();
    if (block[0] != 0)
        std::abort();
    ::munmap(address, Client::kMarkerSize);
    return 0;
}
