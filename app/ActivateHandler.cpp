#include "app/ActivateHandler.h"

#include "app/Client.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

namespace Client
{

ActivateHandler::ActivateHandler(Callback callback) : callback_(std::move(callback))
{
    // Only the marker this process holds is watched: one found under the account's name
    // but not held may belong to someone else, who could leave links in it.
    thread_ = std::thread(&ActivateHandler::Run, this, DuplicateHeldMarker());
}

ActivateHandler::~ActivateHandler()
{
    {
        std::lock_guard lock(mutex_);
        running_.store(false);
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    callback_ = nullptr;
}

void ActivateHandler::Run(int fd)
{
    if (fd < 0)
        return; // no marker to watch: the program runs without hand-over
    void* address = ::mmap(nullptr, kMarkerSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (address == MAP_FAILED)
        return;
    struct Unmap
    {
        void* address;
        ~Unmap() { ::munmap(address, kMarkerSize); }
    } unmap{address};

    auto* block = static_cast<char*>(address);
    const size_t size = kMarkerSize;
    while (running_.load())
    {
        if (std::atomic_ref<char>(block[0]).load(std::memory_order_acquire) != '\0')
        {
            const size_t length = ::strnlen(block, size);
            const std::string message(block, length);
            // The block is emptied before the message is handled: a start that comes while
            // the callback runs writes into the empty block and is taken next, where clearing
            // afterwards would wipe it.
            std::memset(block + 1, 0, size - 1);
            std::atomic_ref<char>(block[0]).store('\0', std::memory_order_release);
            if (callback_)
                callback_(message);
            continue;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return !running_.load(); });
    }
}

} // namespace Client
