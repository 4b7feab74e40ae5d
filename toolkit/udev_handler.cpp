/*
 * Watches udev for USB devices on a thread of its own and reports them as system events. The
 * thread sleeps in poll on a wake pipe and the monitor's descriptor; each device report is copied
 * into a device_report, and the second handle_device decides from those strings alone which events
 * to send. stop wakes the thread through the pipe and joins it, so no callback runs after it
 * returns.
 */
#include "toolkit/udev_handler.h"

#include <libudev.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace lyr
{

namespace
{

std::string text_of(const char* value)
{
    return value != nullptr ? std::string(value) : std::string();
}

// Gives -1 for a character that is no hex digit, and the caller then skips the entry.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

udev_handler::udev_handler(event_callback callback) : callback_(std::move(callback)) {}

udev_handler::~udev_handler()
{
    stop();
}

void udev_handler::start()
{
    if (running_.load())
        return;
    // The pipe comes before the thread: poll waits without a timeout, so a byte in the pipe is how
    // stop wakes it. If the pipe can't be made, nothing starts and running() stays false.
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0)
    {
        wake_pipe_[0] = wake_pipe_[1] = -1;
        return;
    }
    running_.store(true);
    thread_ = std::thread(&udev_handler::process, this);
}

void udev_handler::stop()
{
    // The exchange lets one call through, so the destructor may follow an explicit stop. Because
    // of the join, stop must not be called from the callback, which runs on the thread being
    // joined.
    if (!running_.exchange(false))
        return;
    const char quit = 'q';
    while (::write(wake_pipe_[1], &quit, 1) < 0 && errno == EINTR)
    {
    }
    if (thread_.joinable())
        thread_.join();
    ::close(wake_pipe_[1]);
    wake_pipe_[0] = wake_pipe_[1] = -1;
}

void udev_handler::process()
{
    // Without a udev context or monitor only the wake pipe is watched: no events, no error.
    udev* context = udev_new();
    udev_monitor* monitor = context != nullptr ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
    int monitor_fd = -1;
    if (monitor != nullptr && udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor) >= 0)
        monitor_fd = udev_monitor_get_fd(monitor);

    while (running_.load())
    {
        // revents is 0 again in each round, so a poll interrupted by a signal passes both checks
        // below and waits anew.
        pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {monitor_fd, POLLIN, 0}};
        const int ready = ::poll(fds, monitor_fd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if (monitor_fd >= 0 && (fds[1].revents & POLLIN) != 0)
        {
            if (udev_device* device = udev_monitor_receive_device(monitor))
            {
                const event_callback callback = callback_;
                handle_device(device, callback);
                udev_device_unref(device);
            }
        }
    }

    if (monitor != nullptr)
        udev_monitor_unref(monitor);
    if (context != nullptr)
        udev_unref(context);
    ::close(wake_pipe_[0]);
}

void send_event(device_type device, system_event_type type, const event_callback& callback)
{
    event e{};
    e.type = event_type::system;
    e.system_event = {type, device};
    if (callback)
        callback(e);
}

void handle_device(udev_device* device, const event_callback& callback)
{
    if (device == nullptr)
        return;
    device_report report;
    report.action = text_of(udev_device_get_action(device));
    report.subsystem = text_of(udev_device_get_subsystem(device));
    report.devtype = text_of(udev_device_get_devtype(device));
    const char* interfaces = udev_device_get_property_value(device, "ID_USB_INTERFACES");
    report.has_interfaces = interfaces != nullptr;
    report.interfaces = text_of(interfaces);
    handle_device(report, callback);
}

void handle_device(const device_report& report, const event_callback& callback)
{
    if (report.action != "add" && report.action != "remove")
        return;
    if (report.subsystem != "usb" || report.devtype != "usb_device")
        return;
    // A removal gives one event whatever the device was, while an arrival gives up to three, one
    // for each kind of interface found.
    if (report.action == "remove")
    {
        send_event(device_type::usb, system_event_type::device_disconnected, callback);
        return;
    }
    if (!report.has_interfaces)
        return;

    bool video = false;
    bool audio = false;
    bool hid = false;
    std::size_t start = 0;
    const std::string& list = report.interfaces;
    // In ":0e0100:010100:" the empty entry before the first colon is skipped, "0e" gives 0 * 16 +
    // 14 = 0x0E and sets video, and "01" sets audio. The last entry may end without a colon, as
    // end is capped at the list's size.
    while (start <= list.size())
    {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end - start >= 2)
        {
            const int high = hex_digit(list[start]);
            const int low = hex_digit(list[start + 1]);
            if (high >= 0 && low >= 0)
            {
                const int cls = high * 16 + low;
                video = video || cls == 0x0E;
                audio = audio || cls == 0x01;
                hid = hid || cls == 0x03;
            }
        }
        start = end + 1;
    }
    if (video)
        send_event(device_type::camera, system_event_type::device_connected, callback);
    if (audio)
        send_event(device_type::media, system_event_type::device_connected, callback);
    if (hid)
        send_event(device_type::hid, system_event_type::device_connected, callback);
}

} // namespace lyr
