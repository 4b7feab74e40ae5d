#include "toolkit/framework.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lyr::framework
{

namespace
{

// The X connection and the event thread that alone reads it. Posted tasks and events are
// handled on that thread in arrival order.
struct state
{
    std::mutex mutex;
    xcb_connection_t* conn = nullptr;                          // guarded by mutex (set once)
    xcb_screen_t* scr = nullptr;                               // guarded by mutex (set once)
    std::deque<std::function<void()>> tasks;                   // guarded by mutex
    std::function<void(const xcb_generic_event_t&)> handler;   // guarded by mutex
    std::map<std::string, std::uint32_t> atoms;                // guarded by mutex
    error last_error;                                          // guarded by mutex
    std::thread event_thread;
    std::atomic<bool> event_running{false};
    int wake_pipe[2] = {-1, -1};

    // The main loop of run(): shared so that stop() from another thread never destroys it
    // under run().
    std::shared_ptr<std::atomic<bool>> loop; // guarded by mutex

    ~state();
};

void shutdown_state(state& s);

state::~state()
{
    shutdown_state(*this);
}

state& st()
{
    static state instance;
    return instance;
}

void wake(state& s)
{
    if (s.wake_pipe[1] >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(s.wake_pipe[1], &byte, 1);
    }
}

void event_loop()
{
    auto& s = st();
    const int xfd = xcb_get_file_descriptor(s.conn);
    while (s.event_running.load())
    {
        pollfd fds[2] = {{xfd, POLLIN, 0}, {s.wake_pipe[0], POLLIN, 0}};
        ::poll(fds, 2, 100);
        if (fds[1].revents & POLLIN)
        {
            char drain[64];
            while (::read(s.wake_pipe[0], drain, sizeof(drain)) > 0)
            {
            }
        }

        while (xcb_generic_event_t* event = xcb_poll_for_event(s.conn))
        {
            std::function<void(const xcb_generic_event_t&)> handler;
            {
                std::lock_guard lock(s.mutex);
                handler = s.handler;
            }
            if (handler)
                handler(*event);
            std::free(event);
        }
        if (xcb_connection_has_error(s.conn))
        {
            std::lock_guard lock(s.mutex);
            s.last_error = error(error_type::system_error, "framework::event_loop()", "X connection lost");
            break;
        }

        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(s.mutex);
            tasks.swap(s.tasks);
        }
        for (auto& task : tasks)
            task();
    }
}

} // namespace

bool init()
{
    if (std::setlocale(LC_ALL, "") == nullptr)
        std::fprintf(stderr, "warning: could not set default locale\n");

    auto& s = st();
    std::lock_guard lock(s.mutex);
    if (s.conn != nullptr)
        return true;

    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    if (conn == nullptr || xcb_connection_has_error(conn))
    {
        if (conn != nullptr)
            xcb_disconnect(conn);
        s.last_error = error(error_type::no_handle, "framework::init()", "Unable to open the X display");
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_number && it.rem > 0; ++i)
        xcb_screen_next(&it);

    if (::pipe2(s.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        xcb_disconnect(conn);
        s.last_error = error(error_type::system_error, "framework::init()", "Unable to create the wake pipe");
        return false;
    }
    s.conn = conn;
    s.scr = it.data;
    s.event_running.store(true);
    s.event_thread = std::thread(event_loop);
    return true;
}

void run()
{
    auto& s = st();
    std::shared_ptr<std::atomic<bool>> loop;
    {
        std::lock_guard lock(s.mutex);
        if (s.loop)
        {
            s.last_error = error(error_type::already_started, "framework_lin_impl::run()", "The loop is running");
            return;
        }
        s.loop = std::make_shared<std::atomic<bool>>(true);
        loop = s.loop;
    }
    while (loop->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void stop()
{
    auto& s = st();
    std::lock_guard lock(s.mutex);
    if (s.loop)
    {
        s.loop->store(false);
        s.loop.reset();
    }
}

void post(std::function<void()> task)
{
    auto& s = st();
    {
        std::lock_guard lock(s.mutex);
        s.tasks.push_back(std::move(task));
    }
    wake(s);
}

void set_event_handler(std::function<void(const xcb_generic_event_t&)> handler)
{
    auto& s = st();
    std::lock_guard lock(s.mutex);
    s.handler = std::move(handler);
}

xcb_connection_t* connection()
{
    auto& s = st();
    std::lock_guard lock(s.mutex);
    return s.conn;
}

xcb_screen_t* screen()
{
    auto& s = st();
    std::lock_guard lock(s.mutex);
    return s.scr;
}

std::uint32_t atom(const char* name)
{
    auto& s = st();
    xcb_connection_t* conn = connection();
    if (conn == nullptr)
        return 0;
    {
        std::lock_guard lock(s.mutex);
        if (const auto it = s.atoms.find(name); it != s.atoms.end())
            return it->second;
    }
    const auto cookie = xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::string(name).size()), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
    if (reply == nullptr)
        return 0;
    const std::uint32_t value = reply->atom;
    std::free(reply);
    std::lock_guard lock(s.mutex);
    s.atoms[name] = value;
    return value;
}

error get_error()
{
    auto& s = st();
    std::lock_guard lock(s.mutex);
    return s.last_error;
}

void shutdown()
{
    shutdown_state(st());
}

namespace
{

void shutdown_state(state& s)
{
    if (s.event_running.exchange(false))
    {
        wake(s);
        if (s.event_thread.joinable() && s.event_thread.get_id() != std::this_thread::get_id())
            s.event_thread.join();
    }
    std::lock_guard lock(s.mutex);
    s.tasks.clear();
    s.handler = nullptr;
    if (s.conn != nullptr)
    {
        xcb_disconnect(s.conn);
        s.conn = nullptr;
        s.scr = nullptr;
    }
    for (int& fd : s.wake_pipe)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

} // namespace lyr::framework
