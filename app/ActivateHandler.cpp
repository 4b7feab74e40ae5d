#include "app/ActivateHandler.h"

#include "app/Client.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

namespace ipc = boost::interprocess;

namespace Client
{

ActivateHandler::ActivateHandler(Callback callback) : callback_(std::move(callback))
{
    // The marker this process holds; the one named by the settings when it holds none.
    std::string name = HeldMarkerName();
    if (name.empty())
        name = MarkerName();
    thread_ = std::thread(&ActivateHandler::Run, this, std::move(name));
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

void ActivateHandler::Run(std::string name)
{
    std::unique_ptr<ipc::shared_memory_object> object;
    std::unique_ptr<ipc::mapped_region> region;
    try
    {
        object = std::make_unique<ipc::shared_memory_object>(ipc::open_only, name.c_str(), ipc::read_write);
        region = std::make_unique<ipc::mapped_region>(*object, ipc::read_write);
    }
    catch (const ipc::interprocess_exception&)
    {
        return; // no marker to watch: the program runs without hand-over
    }
    if (region->get_size() < 1)
        return;

    auto* block = static_cast<char*>(region->get_address());
    const size_t size = region->get_size();
    while (running_.load())
    {
        if (std::atomic_ref<char>(block[0]).load(std::memory_order_acquire) != '\0')
        {
            const size_t length = ::strnlen(block, size);
            const std::string message(block, length);
            if (callback_)
                callback_(message);
            std::memset(block + 1, 0, size - 1);
            std::atomic_ref<char>(block[0]).store('\0', std::memory_order_release);
            continue;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return !running_.load(); });
    }
}

} // namespace Client
