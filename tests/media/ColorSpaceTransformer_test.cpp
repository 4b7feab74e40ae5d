/*
 * Feeds small and 720p pictures through the colour conversion stage and checks the bytes, the
 * headers and the drop count that come out. A case sets the formats with SetParams, attaches a
 * sink as receiver, then calls Send and reads what the sink kept; one case calls Transform and the
 * bare conversions directly instead. The order matters: a Send without a receiver converts
 * nothing, and one without SetParams is dropped. Source pictures come from a seeded generator
 * whose colours suit 4:2:0 chroma, so a round trip can be held to a tight tolerance.
 */
#include "media/ColorSpaceTransformer.h"
#include "tests/media/VideoTestUtil.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <tuple>

namespace
{

// The non-zero values make a field lost on the way through the stage show up when whole headers
// are compared. Payload type 96 is the one field expected to change, to the type of the output
// format.
Transport::RTPPacket::RTPHeader Header()
{
    Transport::RTPPacket::RTPHeader h;
    h.payload_type_ = 96;
    h.marker_ = 1;
    h.sequence_number_ = 321;
    h.timestamp_ = 987654;
    h.ssrc_ = 0xDEADBEEF;
    return h;
}

// An RGB32 picture of natural, moderately saturated colours, one colour per 2 x 2 block
// (the granularity 4:2:0 chroma keeps).
std::vector<uint8_t> NaturalPicture(int w, int h, uint32_t seed)
{
    // A fixed seed gives the same picture on each run, so a failed tolerance can be reproduced.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> channel(24, 231);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 4);
    // Both loops step by whole blocks, so w and h must be even: an odd h would make the last block
    // write past the end of the vector.
    for (int r = 0; r < h; r += 2)
        for (int c = 0; c < w; c += 2)
        {
            int R, G, B;
            // Draws again until no two channels differ by more than 80. R 200, G 100, B 150 is
            // rejected for R - G = 100, while 180, 120, 150 passes.
            do
            {
                R = channel(rng);
                G = channel(rng);
                B = channel(rng);
            } while (std::abs(R - G) > 80 || std::abs(G - B) > 80 || std::abs(R - B) > 80);
            for (int dr = 0; dr < 2; ++dr)
                for (int dc = 0; dc < 2; ++dc)
                {
                    // Four bytes per pixel in the order blue, green, red, alpha. With w = 4, r =
                    // 2, c = 0 and dr = dc = 1 the pixel starts at byte (3 * 4 + 1) * 4 = 52.
                    uint8_t* p = &rgb[(static_cast<size_t>(r + dr) * w + c + dc) * 4];
                    p[0] = static_cast<uint8_t>(B);
                    p[1] = static_cast<uint8_t>(G);
                    p[2] = static_cast<uint8_t>(R);
                    p[3] = 255;
                }
        }
    return rgb;
}

// One configured stage wired to its own sink. The stage is given the address of a member, so the
// object has to stay where it was built.
struct Converter
{
    Video::ColorSpaceTransformer stage;
    vtest::Sink sink;
    Converter(unsigned resolution, Video::ColorSpace from, Video::ColorSpace to)
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(stage.SetParams(resolution, from, to));
        stage.SetReceiver(&sink);
    }
};

// Each 2 x 2 block has a single colour, so sharing chroma within the block loses nothing and the
// difference left is rounding in the two conversions.
TEST(ColorSpaceTransformer, RGB32ToI420AndBackWithinThree)
{
    const auto picture = NaturalPicture(1280, 720, 1);
    Converter to_i420(Video::rHD, Video::ColorSpace::RGB32, Video::ColorSpace::I420);
    Converter to_rgb(Video::rHD, Video::ColorSpace::I420, Video::ColorSpace::RGB32);
    to_i420.stage.Send(Transport::RTPPacket(Header(), picture.data(), static_cast<uint32_t>(picture.size())), nullptr);
    ASSERT_EQ(to_i420.sink.Count(), 1u);
    const auto i420 = to_i420.sink.Packets()[0];
    EXPECT_EQ(i420.payload.size(), 1280u * 720u * 3u / 2u);
    EXPECT_EQ(i420.header.payload_type_, Transport::I420);
    auto expected_header = Header();
    expected_header.payload_type_ = Transport::I420;
    EXPECT_EQ(i420.header, expected_header); // sequence, timestamp, SSRC and marker kept

    to_rgb.stage.Send(Transport::RTPPacket(i420.header, i420.payload.data(), static_cast<uint32_t>(i420.payload.size())),
                      nullptr);
    ASSERT_EQ(to_rgb.sink.Count(), 1u);
    const auto rgb = to_rgb.sink.Packets()[0];
    // 1280 * 720 * 4 bytes. This must be fatal, since the loop below indexes this payload by the
    // size of the source picture.
    ASSERT_EQ(rgb.payload.size(), 3686400u);
    EXPECT_EQ(rgb.header.payload_type_, Transport::RGB32);
    EXPECT_EQ(rgb.header.marker_, 1);
    int worst = 0;
    for (size_t i = 0; i < picture.size(); ++i)
    {
        // I420 carries no alpha, so the stage has to fill in 255 by itself; that byte is checked
        // exactly and kept out of the colour tolerance.
        if (i % 4 == 3)
        {
            ASSERT_EQ(rgb.payload[i], 255) << "alpha at " << i;
            continue;
        }
        worst = std::max(worst, std::abs(int(picture[i]) - int(rgb.payload[i])));
    }
    EXPECT_LE(worst, 3);
}

TEST(ColorSpaceTransformer, I420ToRGB32KnownColours)
{
    // Studio-range BT.601: Y 16 is black, Y 235 white, Y 81/U 90/V 240 red.
    struct Case
    {
        uint8_t y, u, v;
        int r, g, b;
    };
    for (const Case& c : {Case{16, 128, 128, 0, 0, 0}, Case{235, 128, 128, 255, 255, 255},
                          Case{126, 128, 128, 128, 128, 128}, Case{81, 90, 240, 255, 0, 0},
                          Case{145, 54, 34, 0, 255, 0}, Case{41, 240, 110, 0, 0, 255}})
    {
        // A 4 x 2 picture takes 8 luma bytes, then 2 for U and 2 for V, 12 in all, and becomes 8 *
        // 4 = 32 bytes of RGB32.
        Converter conv(Video::GetResolution({4, 2}), Video::ColorSpace::I420, Video::ColorSpace::RGB32);
        std::vector<uint8_t> i420 = {c.y, c.y, c.y, c.y, c.y, c.y, c.y, c.y, c.u, c.u, c.v, c.v};
        conv.stage.Send(Transport::RTPPacket(Header(), i420.data(), 12), nullptr);
        ASSERT_EQ(conv.sink.Count(), 1u);
        const auto px = conv.sink.Packets()[0].payload;
        ASSERT_EQ(px.size(), 32u);
        // The picture is uniform, so its first pixel stands for the rest. For grey, (126 - 16) *
        // 255 / 219 is about 128.
        EXPECT_NEAR(px[2], c.r, 3) << int(c.y);
        EXPECT_NEAR(px[1], c.g, 3) << int(c.y);
        EXPECT_NEAR(px[0], c.b, 3) << int(c.y);
        EXPECT_EQ(px[3], 255);
    }
}

TEST(ColorSpaceTransformer, TransformAndBareConversions)
{
    Video::ColorSpaceTransformer stage;
    ASSERT_TRUE(stage.SetParams(Video::GetResolution({64, 32}), Video::ColorSpace::RGB32, Video::ColorSpace::I420));
    const auto picture = NaturalPicture(64, 32, 2);
    Transport::RTPPacket out;
    ASSERT_TRUE(stage.Transform(Transport::RTPPacket(Header(), picture.data(), 64 * 32 * 4), out));
    EXPECT_EQ(out.payload_length_, 64u * 32u * 3u / 2u);
    EXPECT_EQ(out.header_.payload_type_, Transport::I420);
    // Copied out so that the next conversion reads memory of the test's own, whatever the stage
    // does with its output.
    const std::vector<uint8_t> i420(out.payload_, out.payload_ + out.payload_length_);

    int length = 0;
    // This runs opposite to the direction given to SetParams: the bare conversions take the
    // picture size from it, not the format pair.
    const uint8_t* rgb = stage.ConvertI420_RGB32(i420.data(), static_cast<uint32_t>(i420.size()), &length);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(length, 64 * 32 * 4);
    const uint8_t* back = stage.ConvertRGB32_I420(rgb, 64 * 32 * 4, &length);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(length, 64 * 32 * 3 / 2);
}

TEST(ColorSpaceTransformer, RefusesWhatDoesNotFit)
{
    tqtest::LogCapture errors("Error");
    const auto picture = NaturalPicture(64, 32, 3);

    // No receiver: nothing converted, nothing passed on.
    {
        Video::ColorSpaceTransformer stage;
        ASSERT_TRUE(stage.SetParams(Video::GetResolution({64, 32}), Video::ColorSpace::RGB32, Video::ColorSpace::I420));
        stage.Send(Transport::RTPPacket(Header(), picture.data(), 64 * 32 * 4), nullptr);
        // A missing receiver is not an error, so the picture does not count as dropped.
        EXPECT_EQ(stage.GetDropped(), 0u);
    }
    // Before SetParams there is no buffer.
    {
        Video::ColorSpaceTransformer stage;
        vtest::Sink sink;
        stage.SetReceiver(&sink);
        stage.Send(Transport::RTPPacket(Header(), picture.data(), 64 * 32 * 4), nullptr);
        EXPECT_EQ(sink.Count(), 0u);
        EXPECT_EQ(stage.GetDropped(), 1u);
    }
    // A payload that is not exactly one picture, in either direction: shorter would read
    // past it, longer is a picture of another size that would come out sheared.
    const auto bigger = NaturalPicture(128, 64, 3);
    // The third value is the exact size of one 64 x 32 picture: 8192 bytes as RGB32, 3072 as I420.
    for (const auto& [from, to, one] :
         {std::tuple{Video::ColorSpace::RGB32, Video::ColorSpace::I420, uint32_t{64 * 32 * 4}},
          std::tuple{Video::ColorSpace::I420, Video::ColorSpace::RGB32, uint32_t{64 * 32 * 3 / 2}}})
    {
        SCOPED_TRACE(Video::ColorSpaceToStr(from));
        Converter conv(Video::GetResolution({64, 32}), from, to);
        // For RGB32 the lengths are 8191, 8193, 16384 and 0. The larger picture holds 32768 bytes,
        // so each stated length is really backed by memory.
        for (uint32_t length : {one - 1, one + 1, 2 * one, 0u})
            conv.stage.Send(Transport::RTPPacket(Header(), length ? bigger.data() : nullptr, length), nullptr);
        EXPECT_EQ(conv.sink.Count(), 0u);
        EXPECT_EQ(conv.stage.GetDropped(), 4u);
        // The exact length still passes after four refusals, so a drop leaves the stage usable.
        conv.stage.Send(Transport::RTPPacket(Header(), bigger.data(), one), nullptr);
        EXPECT_EQ(conv.sink.Count(), 1u);
    }
    EXPECT_TRUE(errors.Contains("short RGB32 picture"));
    // A pair of formats the stage does not convert.
    {
        // SetParams accepts this pair; the refusal comes only when a picture is sent.
        Converter conv(Video::GetResolution({64, 32}), Video::ColorSpace::RGB24, Video::ColorSpace::I420);
        conv.stage.Send(Transport::RTPPacket(Header(), picture.data(), 64 * 32 * 4), nullptr);
        EXPECT_EQ(conv.sink.Count(), 0u);
        EXPECT_TRUE(errors.Contains("unsupported conversion RGB24 -> I420"));
    }
}

} // namespace
