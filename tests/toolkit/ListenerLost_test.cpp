// The main loop when there is no X server: none at start, or one that goes away while the
// program waits. In both the loop returns instead of waiting for good.

#include "tests/support/Subprocess.h"
#include "tests/support/XvfbDisplay.h"
#include "toolkit/framework.h"
#include "toolkit/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace std::chrono_literals;

TEST(ListenerLost, NoDisplayAtStart)
{
    ::setenv("DISPLAY", ":65000", 1); // nothing listens there
    EXPECT_FALSE(lyr::framework::init());
    EXPECT_EQ(lyr::get_listener()->get_error().str(), "LYR error :: type: system_error, component: listener::start(), "
                                                      "message: Can't make the connection to X server");
    EXPECT_TRUE(lyr::get_listener()->broken());
    lyr::framework::run(); // returns: nothing could ever stop it otherwise
    EXPECT_FALSE(lyr::framework::started());
}

TEST(ListenerLost, TheServerGoesAway)
{
    auto xvfb = std::make_unique<tqtest::XvfbDisplay>();
    ASSERT_FALSE(xvfb->name().empty());
    ::setenv("DISPLAY", xvfb->name().c_str(), 1);
    ASSERT_TRUE(lyr::framework::init());
    EXPECT_FALSE(lyr::get_listener()->broken());

    std::atomic<bool> returned{false};
    std::thread runner([&] {
        lyr::framework::run();
        returned = true;
    });
    ASSERT_TRUE(tqtest::WaitUntil([] { return lyr::framework::started(); }, 30s));
    xvfb.reset(); // the server is killed
    EXPECT_TRUE(tqtest::WaitUntil([&] { return returned.load(); }, 30s));
    runner.join();
    EXPECT_TRUE(lyr::get_listener()->broken());
    EXPECT_EQ(lyr::get_listener()->get_error().message, "The connection to the X server was lost");
    EXPECT_FALSE(lyr::framework::started());
}
