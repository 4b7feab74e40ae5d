#include "toolkit/framework_lin_impl.h"

#include "toolkit/listener.h"

#include <chrono>
#include <thread>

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
    while (running_.load() && !get_listener()->broken())
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // resumes after a signal by itself
    running_.store(false);
}

void framework_lin_impl::stop()
{
    if (running_.exchange(false))
    {
        std::lock_guard lock(mutex_);
        error_.clear();
    }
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
