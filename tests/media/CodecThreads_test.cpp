// The VP8 codecs' thread counts follow the cores this process may run on: held to one fewer
// than the usable cores, at least one. A process confined to one core starts an encoder and
// a decoder without a single thread of libvpx's (whose row threads would otherwise spin on
// each other there).

#include "media/CodecThreads.h"
#include "media/ColorSpace.h"
#include "media/Resolution.h"
#include "media/VideoDecoder.h"
#include "media/VideoEncoder.h"
#include "tests/media/VideoTestUtil.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>

namespace
{

struct CodecThreadsCase
{
    unsigned wanted;
    unsigned usable;
    unsigned expected;
};

TEST(CodecThreads, AreHeldToTheUsableCoresLessOne)
{
    const CodecThreadsCase cases[] = {
        {4, 8, 4}, {4, 5, 4}, {4, 4, 3}, {4, 3, 2}, {4, 2, 1}, {4, 1, 1},
        {3, 16, 3}, {3, 2, 1}, {2, 3, 2}, {1, 1, 1}, {0, 8, 1}, {4, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Video::CodecThreads(c.wanted, c.usable), c.expected)
            << "wanted " << c.wanted << " on " << c.usable << " usable cores";
}

// Confines the calling thread, and the threads it starts, to the first core of its mask
// while it lives.
class CodecThreadsOneCore
{
public:
    CodecThreadsOneCore()
    {
        CPU_ZERO(&old_);
        if (sched_getaffinity(0, sizeof old_, &old_) != 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &old_))
            {
                CPU_SET(cpu, &one);
                break;
            }
        ok_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~CodecThreadsOneCore()
    {
        if (ok_)
            sched_setaffinity(0, sizeof old_, &old_);
    }
    bool ok() const { return ok_; }

private:
    cpu_set_t old_;
    bool ok_ = false;
};

size_t CodecThreadsTaskCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

TEST(CodecThreads, OnOneCoreA720pEncoderAndDecoderRunOnTheCallersThreadAlone)
{
    CodecThreadsOneCore confined;
    ASSERT_TRUE(confined.ok());
    EXPECT_EQ(Video::UsableCores(), 1u);
    const size_t before = CodecThreadsTaskCount();

    vtest::Sink encoded, decoded;
    Video::Encoder encoder;
    encoder.SetReceiver(&encoded);
    encoder.SetResolution(Video::rHD);
    encoder.Start(Video::CodecType::VP8);
    ASSERT_TRUE(encoder.IsStarted());
    Video::Decoder decoder;
    decoder.SetReceiver(&decoded);
    decoder.SetResolution(Video::rHD);
    decoder.Start(Video::CodecType::VP8, Video::ColorSpace::RGB32);
    ASSERT_TRUE(decoder.IsStarted());

    vtest::VideoSource source(1280, 720);
    for (uint16_t n = 1; n <= 3; ++n)
    {
        const auto& picture = source.Frame(n);
        encoder.Send(Transport::RTPPacket(vtest::I420FrameHeader(n), picture.data(), static_cast<uint32_t>(picture.size())),
                     nullptr);
    }
    const auto frames = encoded.Packets();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames)
        decoder.Send(Transport::RTPPacket(f.header, f.payload.data(), static_cast<uint32_t>(f.payload.size())),
                     nullptr);
    EXPECT_EQ(decoded.Count(), 3u);
    // Both codecs at work, and not one thread more than before they started.
    EXPECT_EQ(CodecThreadsTaskCount(), before);
    decoder.Stop();
    encoder.Stop();
}

} // namespace
