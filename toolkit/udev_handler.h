#pragma once

// The USB hot-plug watcher: a thread that sleeps on udev's netlink monitor and turns each
// report of a USB device arriving or leaving into system events for its callback.
//
//   udev (netlink) --> watcher thread --> handle_device --> callback (watcher thread)

#include "toolkit/system_event.h"

#include <atomic>
#include <string>
#include <thread>

struct udev_device;

namespace lyr
{

// What one udev report says, as far as the watcher cares.
struct device_report
{
    std::string action;         // "add", "remove", ...
    std::string subsystem;      // "usb"
    std::string devtype;        // "usb_device", "usb_interface", ...
    bool has_interfaces = false;
    std::string interfaces;     // ID_USB_INTERFACES, such as ":0e0100:0e0200:010100:"
};

// start/stop/destruction on the owner's thread; the callback runs on the watcher's thread.
class udev_handler
{
public:
    explicit udev_handler(event_callback callback);
    ~udev_handler();
    udev_handler(const udev_handler&) = delete;
    udev_handler& operator=(const udev_handler&) = delete;

    // When stopped: makes the wake pipe and starts the thread, which opens a new monitor.
    void start();
    // When running: wakes the thread with "q" through the pipe and waits for it.
    void stop();
    bool running() const { return running_.load(); }

private:
    void process();

    event_callback callback_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    int wake_pipe_[2] = {-1, -1};
};

// Turns one udev report into system events.
void handle_device(udev_device* device, const event_callback& callback);
void handle_device(const device_report& report, const event_callback& callback);
void send_event(device_type device, system_event_type type, const event_callback& callback);

} // namespace lyr
