/*
 * Checks when a jitter buffer holds frames back, hands them out or drops them, and how it
 * estimates the interval between arrivals. Frames enter through Send and leave through GetFrame,
 * while ReadFrame looks at the oldest without removing it; Start picks the sound or video limits.
 * Time comes from a hand-moved clock, so intervals are exact, except in the thread test, which
 * runs on real time. That last test has one thread sending, one pulling and the main one
 * restarting the buffer.
 */
#include "app/TimeMeter.h"
#include "media/JB.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

// The media clock the buffers read, moved by hand.
std::atomic<int64_t> g_now_us{1'000'000};
// The clock is passed as a plain function, which is why its state is global. It is not reset
// between tests, so a test may rely on elapsed time but not on the absolute value.
int64_t FakeClock()
{
    return g_now_us.load();
}
void Advance(int ms)
{
    // Milliseconds to microseconds, widened before multiplying so the product cannot overflow an
    // int.
    g_now_us.fetch_add(static_cast<int64_t>(ms) * 1000);
}

// The meter is declared first because members are built in that order and the buffer takes the
// meter in its constructor. The buffer begins stopped, so each test calls Start itself.
class JBTest : public testing::Test
{
protected:
    Common::TimeMeter meter_{&FakeClock};
    JB::JB jb_{meter_};

    void Push(uint16_t seq, uint8_t marker_byte = 0, uint32_t size = 8)
    {
        // The whole payload repeats one byte, which lets Pull tell which frame came out.
        std::vector<uint8_t> data(size, marker_byte);
        Transport::RTPPacket::RTPHeader h;
        h.sequence_number_ = seq;
        h.payload_type_ = 8;
        jb_.Send(Transport::RTPPacket(h, data.data(), size), nullptr);
    }
    // Pulls once; returns the first payload byte of the frame handed out, or -1 for none.
    int Pull()
    {
        Transport::OwnedRTPPacket out;
        jb_.GetFrame(out);
        if (out.size_ == 0)
            return -1;
        return out.buffer_[0];
    }
};

// The reserve of three is needed to begin playing, not to go on: once started, the buffer plays
// down to the last frame, and only an empty pull makes it wait again.
TEST_F(JBTest, SoundPrebuffersThreeFrames)
{
    jb_.Start(JB::Sound, "a");
    Push(1, 1);
    Push(2, 2);
    EXPECT_EQ(Pull(), -1);
    EXPECT_EQ(Pull(), -1);
    Push(3, 3);
    EXPECT_EQ(Pull(), 1);
    EXPECT_EQ(Pull(), 2);
    EXPECT_EQ(Pull(), 3);
    // Underrun: wait for three frames again.
    EXPECT_EQ(Pull(), -1);
    Push(4, 4);
    Push(5, 5);
    EXPECT_EQ(Pull(), -1);
    Push(6, 6);
    EXPECT_EQ(Pull(), 4);
}

TEST_F(JBTest, SoundOverrunKeepsTwelve)
{
    jb_.Start(JB::Sound, "a");
    for (int i = 1; i <= 3; ++i)
        Push(static_cast<uint16_t>(i), static_cast<uint8_t>(i));
    EXPECT_EQ(Pull(), 1);
    // Now playing; 2 and 3 queued. Eleven more make thirteen.
    for (int i = 4; i <= 14; ++i)
        Push(static_cast<uint16_t>(i), static_cast<uint8_t>(i));
    // 2 + 11 = 13. Going over twelve drops nothing while frames arrive; the pull below does the
    // trimming.
    ASSERT_EQ(jb_.GetQueueSize(), 13u);
    EXPECT_EQ(Pull(), 3); // 2 dropped, 12 left, the oldest handed out
    EXPECT_EQ(jb_.GetQueueSize(), 11u);
    EXPECT_EQ(jb_.GetDropped(), 1u);
}

TEST_F(JBTest, VideoHandsOutAtOnceAndResumesWithOne)
{
    jb_.Start(JB::Video, "v");
    EXPECT_EQ(Pull(), -1);
    Push(1, 1);
    EXPECT_EQ(Pull(), 1);
    EXPECT_EQ(Pull(), -1);
    Push(2, 2);
    EXPECT_EQ(Pull(), 2);
    // Eight queued: the pull drops down to six and hands out the oldest of those.
    for (int i = 3; i <= 10; ++i)
        Push(static_cast<uint16_t>(i), static_cast<uint8_t>(i));
    // Frames 3 and 4 are dropped, 5 is handed out, and 6 to 10 stay queued.
    EXPECT_EQ(Pull(), 5);
    EXPECT_EQ(jb_.GetQueueSize(), 5u);
}

// Frames leave as they came, 9, 3, 7: the buffer does not sort by sequence number.
TEST_F(JBTest, ArrivalOrderAndTags)
{
    jb_.Start(JB::Video, "v");
    Push(9, 9);
    Push(3, 3);
    Push(7, 7);
    Transport::OwnedRTPPacket out;
    jb_.ReadFrame(out);
    EXPECT_EQ(out.buffer_[0], 9);
    // Still three, since ReadFrame leaves the frame in place for the GetFrame that follows.
    EXPECT_EQ(jb_.GetQueueSize(), 3u);
    jb_.GetFrame(out);
    // The tag follows the buffer's mode, VP8 for video and Opus for sound, whatever the payload
    // type in the header says.
    EXPECT_EQ(out.tag_, Transport::VP8);
    EXPECT_EQ(out.header_.sequence_number_, 9);
    EXPECT_EQ(out.header_.payload_type_, 8); // the header is the frame's own
    EXPECT_EQ(Pull(), 3);
    EXPECT_EQ(Pull(), 7);

    JB::JB sound(meter_);
    sound.Start(JB::Sound, "s");
    const uint8_t b[4] = {1, 2, 3, 4};
    for (int i = 0; i < 3; ++i)
        sound.Send(Transport::RTPPacket(b, 4), nullptr);
    sound.GetFrame(out);
    EXPECT_EQ(out.tag_, Transport::Opus);
    EXPECT_EQ(out.size_, 4u);
}

TEST_F(JBTest, StoppedBufferDoesNothing)
{
    Push(1, 1);
    Transport::OwnedRTPPacket out(16);
    // A stale size is set on purpose: a stopped buffer must still reset it to 0, or the caller
    // would take old bytes for a frame.
    out.size_ = 16;
    jb_.GetFrame(out);
    EXPECT_EQ(out.size_, 0u);
    EXPECT_FALSE(jb_.IsStarted());
    jb_.Start(JB::Video, "v");
    Push(1, 1);
    jb_.Stop();
    EXPECT_EQ(jb_.GetQueueSize(), 0u);
    jb_.Start(JB::Video, "v");
    // Video would hand out a single queued frame at once, so -1 shows that nothing from before
    // Stop survived.
    EXPECT_EQ(Pull(), -1);
}

TEST_F(JBTest, IntervalEstimateFollowsConsecutiveFramesOnly)
{
    struct Case
    {
        uint16_t first, second;
        bool changes;
    };
    // The step from 65535 to 0 leaves the estimate alone just as the gap from 7 to 9 does; the
    // following pair, 0 to 1, moves it again.
    for (const Case& c : {Case{7, 9, false}, Case{7, 8, true}, Case{65535, 0, false}, Case{0, 1, true}})
    {
        JB::JB jb(meter_);
        jb.Start(JB::Video, "v");
        const uint8_t b = 0;
        Transport::RTPPacket::RTPHeader h;
        h.sequence_number_ = c.first;
        jb.Send(Transport::RTPPacket(h, &b, 1), nullptr);
        // Ten milliseconds is far from the initial estimate of 40, so an applied correction is
        // bound to show. An untouched estimate is exactly 40.0, which makes the plain comparison
        // below valid.
        Advance(10);
        h.sequence_number_ = c.second;
        jb.Send(Transport::RTPPacket(h, &b, 1), nullptr);
        EXPECT_EQ(jb.GetIntervalEstimate() != 40.0, c.changes) << c.first << " -> " << c.second;
    }
}

TEST_F(JBTest, KalmanStepAndLongGaps)
{
    jb_.Start(JB::Video, "v");
    // p = 0.11, k = 0.11 / 1.11; estimate = 40 + k * (20 - 40)
    const double k = 0.11 / 1.11;
    // k is about 0.0991, so one interval of 20 ms pulls the estimate from 40 to about 38.02.
    EXPECT_NEAR(jb_.KalmanCorrect(20), 40 + k * (20 - 40), 1e-9);

    JB::JB jb(meter_);
    jb.Start(JB::Video, "v");
    const uint8_t b = 0;
    Transport::RTPPacket::RTPHeader h;
    h.sequence_number_ = 5;
    jb.Send(Transport::RTPPacket(h, &b, 1), nullptr);
    Advance(500); // more than three frame durations: counts as one (40 ms)
    h.sequence_number_ = 6;
    jb.Send(Transport::RTPPacket(h, &b, 1), nullptr);
    // With the gap taken as 40 the correction is k * (40 - 40) = 0, so the result is exact.
    // Unclamped, 500 would raise it to about 85.6.
    EXPECT_DOUBLE_EQ(jb.GetIntervalEstimate(), 40.0);
}

TEST_F(JBTest, SetFrameDurationRestartsAndKeepsReserves)
{
    tqtest::LogCapture system("System");
    jb_.Start(JB::Video, "cam");
    Push(1, 1);
    Push(2, 2);
    jb_.SetFrameDuration(100);
    EXPECT_TRUE(jb_.IsStarted());
    EXPECT_EQ(jb_.GetQueueSize(), 0u);
    EXPECT_TRUE(system.Contains("Video_JB[cam] :: Change frame duration -> 100 ms"));
    EXPECT_TRUE(system.Contains("Video_JB[cam] :: Started (frameMs: 100, minReserve: 1, maxReserve: 6)"));
    // The check line comes every 40 pulls (40 x 100 ms > 3999 ms).
    system.Clear();
    // The clock stands still here, so the check line depends on pulls times frame duration: 80 *
    // 100 ms gives two lines.
    for (int i = 0; i < 80; ++i)
    {
        Push(static_cast<uint16_t>(100 + i), 1);
        EXPECT_EQ(Pull(), 1);
    }
    size_t checks = 0;
    for (const auto& line : system.Lines())
        if (line.find("Video_JB[cam] :: Check (rxInterval:") != std::string::npos)
            ++checks;
    EXPECT_EQ(checks, 2u);

    JB::JB stopped(meter_);
    // Setting the duration also starts a buffer that was never started.
    stopped.SetFrameDuration(25);
    EXPECT_TRUE(stopped.IsStarted());
}

TEST_F(JBTest, QueueStaysBoundedWhenNobodyPulls)
{
    for (JB::Mode mode : {JB::Video, JB::Sound})
    {
        JB::JB jb(meter_);
        jb.Start(mode, "idle");
        const uint8_t b = 0;
        for (int i = 0; i < 1000; ++i)
        {
            Transport::RTPPacket::RTPHeader h;
            h.sequence_number_ = static_cast<uint16_t>(i);
            jb.Send(Transport::RTPPacket(h, &b, 1), nullptr);
        }
        // Twice the twelve and six that a pull trims to. This second limit is applied by Send, so
        // memory stays bounded without a consumer.
        const size_t limit = mode == JB::Sound ? 24u : 12u;
        EXPECT_EQ(jb.GetQueueSize(), limit);
        EXPECT_EQ(jb.GetDropped(), 1000u - limit);
        // The newest frames are the ones kept.
        Transport::OwnedRTPPacket out;
        jb.ReadFrame(out);
        // Sequence numbers run from 0 to 999, so the oldest one kept is 976 for sound and 988 for
        // video.
        EXPECT_EQ(out.header_.sequence_number_, 1000 - limit);
    }
}

// Receive thread pushing while a consumer pulls and the UI restarts the buffer.
TEST_F(JBTest, PushPullAndRestartFromThreads)
{
    Common::TimeMeter real;
    JB::JB jb(real);
    jb.Start(JB::Sound, "t");
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<uint8_t> frame(3840, 1);
        Transport::RTPPacket::RTPHeader h;
        while (!done.load())
        {
            h.sequence_number_++;
            jb.Send(Transport::RTPPacket(h, frame.data(), 3840), nullptr);
        }
    });
    std::thread consumer([&] {
        Transport::OwnedRTPPacket out;
        while (!done.load())
        {
            jb.GetFrame(out);
            jb.ReadFrame(out);
        }
    });
    for (int i = 0; i < 50; ++i)
    {
        // Cycles through 20, 21 and 22 ms. Each call restarts the buffer while the other two
        // threads are using it.
        jb.SetFrameDuration(20 + i % 3);
        if (i % 10 == 0)
        {
            jb.Stop();
            jb.Start(JB::Sound, "t");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Must come before the joins, as both loops run until they see it.
    done.store(true);
    producer.join();
    consumer.join();
    // The queue may hold anything from none to the limit, depending on where the last restart
    // fell, so only the bound can be checked.
    EXPECT_LE(jb.GetQueueSize(), 24u);
}

} // namespace
