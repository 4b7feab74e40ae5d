// The message a second start of the program leaves for the running one, as the running
// one's watcher reads it from the shared marker block: the input is the block's whole
// content (its size is the input's, as a foreign or broken writer could make it). The
// watcher hands over exactly the text before the first NUL, reads nothing outside the
// block, and clears it for the next message.
#include "app/ActivateHandler.h"
#include "app/Client.h"
#include "app/Logger.h"
#include "app/config.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace ipc = boost::interprocess;

namespace
{

// Settings of an account of this process alone, so the marker's name is ours.
std::string MarkerOfThisProcess()
{
    static const std::string name = [] {
        Common::CreateLogger("", 6);
        const std::string path = "/tmp/tq-fuzz-activation-" + std::to_string(::getpid()) + ".conf";
        std::ofstream(path) << "[Connection]\nAddress = fuzz-activation-" << ::getpid() << "\n";
        lyr::config::use_ini_file(path);
        std::remove(path.c_str());
        return Client::MarkerName();
    }();
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const std::string name = MarkerOfThisProcess();
    ipc::shared_memory_object::remove(name.c_str());
    ipc::shared_memory_object object(ipc::create_only, name.c_str(), ipc::read_write, ipc::permissions(0600));
    object.truncate(static_cast<ipc::offset_t>(size));
    ipc::mapped_region region(object, ipc::read_write);
    std::memcpy(region.get_address(), data, size);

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
    const std::string expected(reinterpret_cast<const char*>(data), ::strnlen(reinterpret_cast<const char*>(data), size));
    if (data[0] != 0 && (calls != 1 || message != expected))
        std::abort();
    if (data[0] == 0 && calls != 0)
        std::abort();
    if (static_cast<const char*>(region.get_address())[0] != 0)
        std::abort();
    ipc::shared_memory_object::remove(name.c_str());
    return 0;
}
