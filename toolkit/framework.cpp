#include "toolkit/framework.h"

#include "toolkit/framework_lin_impl.h"
#include "toolkit/listener.h"

#include <clocale>
#include <cstdio>
#include <mutex>
#include <utility>

namespace lyr::framework
{

namespace
{

std::mutex& instance_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<i_framework>& instance_slot() // guarded by instance_mutex()
{
    static std::shared_ptr<i_framework> slot;
    return slot;
}

// A stop that came while no loop ran (the main window closed before the program reached run):
// the next run returns at once instead of waiting for a stop that already happened.
bool& stop_pending() // guarded by instance_mutex()
{
    static bool pending = false;
    return pending;
}

} // namespace

bool init()
{
    if (std::setlocale(LC_ALL, "") == nullptr)
        std::fprintf(stderr, "warning: could not set default locale\n");
    return get_listener()->init();
}

void run()
{
    std::shared_ptr<framework_lin_impl> loop;
    {
        std::lock_guard lock(instance_mutex());
        if (instance_slot())
            return;
        if (std::exchange(stop_pending(), false))
            return;
        loop = std::make_shared<framework_lin_impl>();
        loop->begin();
        instance_slot() = loop;
    }
    // Our own reference keeps the loop alive while stop empties the slot under us.
    loop->wait();
    std::lock_guard lock(instance_mutex());
    if (instance_slot() == loop)
        instance_slot().reset();
}

void stop()
{
    std::shared_ptr<i_framework> loop;
    {
        std::lock_guard lock(instance_mutex());
        loop.swap(instance_slot());
        if (!loop)
            stop_pending() = true;
    }
    if (loop)
        loop->stop();
}

bool started()
{
    std::lock_guard lock(instance_mutex());
    return instance_slot() != nullptr;
}

error get_error()
{
    std::lock_guard lock(instance_mutex());
    return instance_slot() ? instance_slot()->get_error() : error();
}

std::shared_ptr<i_framework> instance()
{
    std::lock_guard lock(instance_mutex());
    return instance_slot();
}

} // namespace lyr::framework
