// The hot-plug watcher: its real netlink monitor starts and stops, and udev reports (given
// through the report seam, since no USB device can be plugged here) become the system events
// a window hands on.

#include "toolkit/udev_handler.h"

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

std::vector<std::string> EventsOf(const lyr::device_report& report)
{
    std::vector<std::string> out;
    lyr::handle_device(report, [&](const lyr::event& e) {
        EXPECT_EQ(e.type, lyr::event_type::system);
        out.push_back(lyr::to_string(e.system_event.type) + " " + lyr::to_string(e.system_event.device));
    });
    return out;
}

} // namespace

TEST(Udev, ReportsBecomeSystemEvents)
{
    struct Case
    {
        const char* name;
        lyr::device_report report;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"webcam with video and audio interfaces",
         {"add", "usb", "usb_device", true, ":0e0100:0e0200:010100:010200:"},
         {"device_connected camera", "device_connected media"}},
        {"webcam removed", {"remove", "usb", "usb_device", false, ""}, {"device_disconnected usb"}},
        {"keyboard", {"add", "usb", "usb_device", true, ":030101:"}, {"device_connected hid"}},
        {"headset with audio and hid, hid first in the list",
         {"add", "usb", "usb_device", true, ":030000:010100::"},
         {"device_connected media", "device_connected hid"}},
        {"storage stick arrives", {"add", "usb", "usb_device", true, ":080650:"}, {}},
        {"storage stick leaves", {"remove", "usb", "usb_device", true, ":080650:"}, {"device_disconnected usb"}},
        {"no interface list", {"add", "usb", "usb_device", false, ""}, {}},
        {"bind", {"bind", "usb", "usb_device", true, ":0e0100:"}, {}},
        {"change", {"change", "usb", "usb_device", true, ":0e0100:"}, {}},
        {"no action", {"", "usb", "usb_device", true, ":0e0100:"}, {}},
        {"an interface, not a device", {"add", "usb", "usb_interface", true, ":0e0100:"}, {}},
        {"another subsystem", {"remove", "sound", "usb_device", false, ""}, {}},
        {"upper-case digits", {"add", "usb", "usb_device", true, ":0E0100:"}, {"device_connected camera"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EventsOf(c.report), c.expected) << c.name;
}

// The watcher's thread and its descriptors (wake pipe, netlink monitor) exist while it
// runs, once however often it is started, and are gone after stop and destruction.
TEST(Udev, WatcherThreadAndDescriptorsLiveOnlyWhileRunning)
{
    const auto entries = [](const char* dir) {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
            ++n;
        return n;
    };
    const auto threads = [&] { return entries("/proc/self/task"); };
    const auto descriptors = [&] { return entries("/proc/self/fd"); };
    // A helper thread a sanitizer starts with the process's first thread is there before counting.
    std::thread([] {}).join();
    const size_t threads_before = threads();
    const size_t descriptors_before = descriptors();

    int events = 0;
    lyr::udev_handler watcher([&](const lyr::event&) { ++events; });
    watcher.stop(); // not running: nothing
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        watcher.start();
        watcher.start(); // running: nothing
        EXPECT_TRUE(watcher.running());
        EXPECT_EQ(threads(), threads_before + 1);
        EXPECT_GE(descriptors(), descriptors_before + 2) << "the wake pipe";
        watcher.stop();
        EXPECT_FALSE(watcher.running());
        // A joined thread leaves the task list as the kernel reaps it, just after the join.
        EXPECT_TRUE(tqtest::WaitUntil([&] { return threads() == threads_before; }, 10s));
        EXPECT_EQ(descriptors(), descriptors_before);
    }
    {
        lyr::udev_handler running([](const lyr::event&) {});
        running.start();
        EXPECT_EQ(threads(), threads_before + 1);
    } // the destructor stops it
    EXPECT_TRUE(tqtest::WaitUntil([&] { return threads() == threads_before; }, 10s));
    EXPECT_EQ(descriptors(), descriptors_before);
    EXPECT_EQ(events, 0);
}
