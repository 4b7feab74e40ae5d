#include "toolkit/framework_lin_impl.h"

#include "toolkit/listener.h"

#include <chrono>

namespace lyr::framework
{

void framework_lin_impl::run()
{
    if (begin())
        wait();
}

bool framework_lin_impl::begin()
{
    if (running_.exchange(true))
    {
        std::lock_guard lock(mutex_);
        error_.type = error_type::already_started;
        error_.component = "framework_lin_impl::run()";
        return false;
    }
    return true;
}

void framework_lin_impl::wait()
{
    std::unique_lock lock(wait_mutex_);
    // The listener stops the loop when the connection breaks; the bounded sleep only backs up
    // a broken flag raised without a stop.
    while (running_.load() && !get_listener()->broken())
        woken_.wait_for(lock, std::chrono::seconds(1));
    running_.store(false);
}

void framework_lin_impl::stop()
{
    if (running_.exchange(false))
    {
        std::lock_guard lock(mutex_);
        error_.clear();
    }
    {
        std::lock_guard lock(wait_mutex_);
    }
    woken_.notify_all();
}

bool framework_lin_impl::started()
{
    return running_.load();
}

error framework_lin_impl::get_error()
{
    std::lock_guard lock(mutex_);
    return error_;
}

} // namespace lyr::framework
