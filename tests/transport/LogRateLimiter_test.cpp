/*
 * Checks that a limiter passes its first call and refuses the next hundred within the hour, while
 * a zero interval passes both calls.
 */
#include "transport/LogRateLimiter.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(LogRateLimiter, FirstPassesThenOncePerInterval)
{
    Transport::LogRateLimiter limiter(1h);
    EXPECT_TRUE(limiter.Pass());
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(limiter.Pass());

    Transport::LogRateLimiter every_time(0ms);
    EXPECT_TRUE(every_time.Pass());
    EXPECT_TRUE(every_time.Pass());
}
