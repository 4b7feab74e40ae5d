/*
 * Checks where pictures land when a set of them shares one area, either in an even grid or around
 * one big speaker. Most expectations are exact rectangles, reached through a helper that builds a
 * positioner, updates it once with the picture sizes and reads the rectangles back in picture
 * order. Larger picture counts are checked by properties instead: grid shape, staying inside the
 * area and not overlapping. The last tests cover what survives between updates and the two free
 * functions that fit a picture into a box.
 */
#include "media/RendererPositioner.h"
#include "media/Resolution.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace lyr
{
// Stands in the namespace of rect because gtest finds a printer by argument-dependent lookup; in
// the anonymous namespace below it would not be found, and a failed comparison would print raw
// bytes.
inline std::ostream& operator<<(std::ostream& os, const rect& r)
{
    return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
} // namespace lyr

namespace
{

using Video::BigSpeakerGrid;
using Video::EvenGrid;
using Video::RendererPositioner;

// Typed as unsigned so that it can stand in one braced list with 0u and GetResolution results, as
// the loops below need: a range-for over such a list must deduce a single element type.
const unsigned kHD = Video::rHD;
// Edges, not sizes: left, top, right, bottom. Right and bottom lie one past the last pixel, so
// width is right minus left.
const lyr::rect kArea{0, 0, 1280, 720};

std::vector<lyr::rect> Layout(Video::GridType type, const std::vector<unsigned>& resolutions, lyr::rect area = kArea)
{
    RendererPositioner positioner(area, type);
    positioner.Update(resolutions);
    std::vector<lyr::rect> out;
    // Bounded by Count, not by the number of resolutions, so a layout that places fewer pictures
    // gives a shorter list and fails the comparison. An unknown grid type thus shows up as an
    // empty list.
    for (unsigned i = 0; i < positioner.Count(); ++i)
        out.push_back(positioner.GetRendererPos(i));
    return out;
}

struct LayoutCase
{
    const char* name;
    Video::GridType type;
    // One entry for each picture. Order matters in the big-speaker grid, where the first entry is
    // the big picture.
    std::vector<unsigned> resolutions;
    std::vector<lyr::rect> expected;
};

class LayoutTable : public testing::TestWithParam<LayoutCase>
{
};

TEST_P(LayoutTable, GivesTheRectangles)
{
    const LayoutCase& c = GetParam();
    EXPECT_EQ(Layout(c.type, c.resolutions), c.expected);
}

const unsigned k640x480 = Video::GetResolution({640, 480});

// The numbers follow from cells and centring. EvenTen has four columns and three rows of 320 x
// 180, 540 high in all, so the block starts at (720 - 540) / 2 = 90. BigSix stacks a 540 high
// picture on a strip of 144, 684 in all, so it starts at 18. BigSeven splits its small pictures
// into a strip above and one below, 180 high each, which leaves 360 for the big one. The case
// names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Grids, LayoutTable,
    testing::Values(
        LayoutCase{"EvenTwo", EvenGrid, {kHD, kHD}, {{320, 0, 960, 360}, {320, 360, 960, 720}}},
        // 0.75 exceeds 0.57, so the picture is boxed 857.14 wide and fits as 1280 x 716.
        LayoutCase{"EvenOneFourByThree", EvenGrid, {k640x480}, {{0, 2, 1280, 718}}},
        // The last row is not centred on its own, only the whole block.
        LayoutCase{"EvenThree", EvenGrid, {kHD, kHD, kHD}, {{0, 0, 640, 360}, {640, 0, 1280, 360}, {0, 360, 640, 720}}},
        LayoutCase{"EvenTen",
                   EvenGrid,
                   std::vector<unsigned>(10, kHD),
                   {{0, 90, 320, 270},
                    {320, 90, 640, 270},
                    {640, 90, 960, 270},
                    {960, 90, 1280, 270},
                    {0, 270, 320, 450},
                    {320, 270, 640, 450},
                    {640, 270, 960, 450},
                    {960, 270, 1280, 450},
                    {0, 450, 320, 630},
                    {320, 450, 640, 630}}},
        LayoutCase{"BigOne", BigSpeakerGrid, {kHD}, {{0, 0, 1280, 720}}},
        LayoutCase{"BigOneFourByThree", BigSpeakerGrid, {k640x480}, {{0, 2, 1280, 718}}},
        // The small box is 426 x 240; the picture fits as 426 x 239.
        LayoutCase{"BigTwo", BigSpeakerGrid, {kHD, kHD}, {{0, 0, 1280, 720}, {854, 481, 1280, 720}}},
        LayoutCase{"BigThree",
                   BigSpeakerGrid,
                   {kHD, kHD, kHD},
                   {{160, 0, 1120, 540}, {320, 540, 640, 720}, {640, 540, 960, 720}}},
        LayoutCase{"BigSix",
                   BigSpeakerGrid,
                   std::vector<unsigned>(6, kHD),
                   {{160, 18, 1120, 558},
                    {0, 558, 256, 702},
                    {256, 558, 512, 702},
                    {512, 558, 768, 702},
                    {768, 558, 1024, 702},
                    {1024, 558, 1280, 702}}},
        LayoutCase{"BigSeven",
                   BigSpeakerGrid,
                   std::vector<unsigned>(7, kHD),
                   {{320, 180, 960, 540},
                    {160, 0, 480, 180},
                    {480, 0, 800, 180},
                    {800, 0, 1120, 180},
                    {160, 540, 480, 720},
                    {480, 540, 800, 720},
                    {800, 540, 1120, 720}}},
        LayoutCase{"NoPictures", BigSpeakerGrid, {}, {}},
        LayoutCase{"UnknownGridType", static_cast<Video::GridType>(2), {kHD}, {}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Resolution-0 pictures take their whole cell, so the first rectangle is one cell and
// shows the grid the even layout picked for n pictures.
struct Shape
{
    // Both ends are included: every count from first to last shares the same grid.
    size_t first;
    size_t last;
    int columns;
    int rows;
};

TEST(RendererPositionerEvenGrid, PicksColumnsAndRowsFromTheCount)
{
    // The ranges join without a gap from 1 to 225. Ten to twelve pictures is the one range with
    // more columns than rows.
    const std::vector<Shape> table = {
        {1, 1, 1, 1},       {2, 2, 1, 2},       {3, 4, 2, 2},       {5, 6, 2, 3},       {7, 9, 3, 3},
        {10, 12, 4, 3},     {13, 16, 4, 4},     {17, 20, 4, 5},     {21, 25, 5, 5},     {26, 30, 5, 6},
        {31, 36, 6, 6},     {37, 42, 6, 7},     {43, 49, 7, 7},     {50, 56, 7, 8},     {57, 64, 8, 8},
        {65, 72, 8, 9},     {73, 81, 9, 9},     {82, 90, 9, 10},    {91, 100, 10, 10},  {101, 110, 10, 11},
        {111, 120, 11, 11}, {121, 132, 11, 12}, {133, 144, 12, 12}, {145, 156, 12, 13}, {157, 169, 13, 13},
        {170, 182, 13, 14}, {183, 196, 14, 14}, {197, 210, 14, 15}, {211, 225, 15, 15},
    };
    // Divisible by every column and row count, so cells come out exact.
    const int side = 360360;
    // Holds up to the table's 15 columns and rows. A grid of 16 would need another side, since
    // 360360 / 16 is 22522.5.
    const lyr::rect area{0, 0, side, side};
    for (const Shape& s : table)
        for (size_t n = s.first; n <= s.last; ++n)
        {
            SCOPED_TRACE(testing::Message() << n << " pictures");
            RendererPositioner positioner(area, EvenGrid);
            positioner.Update(std::vector<unsigned>(n, 0));
            // An assertion that stops the test, because an index that was not placed reads as a
            // zero rectangle, and the sizes read here are divisors below.
            ASSERT_EQ(positioner.Count(), n);
            const lyr::rect first = positioner.GetRendererPos(0);
            EXPECT_EQ(first.width(), side / s.columns);
            EXPECT_EQ(first.height(), side / s.rows);
            // Pictures are packed row by row, `columns` to a row.
            const lyr::rect last = positioner.GetRendererPos(static_cast<unsigned>(n - 1));
            // With five pictures on two columns and three rows, the last has index 4: column 4 % 2
            // = 0, row 4 / 2 = 2.
            EXPECT_EQ((last.left - first.left) / first.width(), static_cast<int>((n - 1) % s.columns));
            EXPECT_EQ((last.top - first.top) / first.height(), static_cast<int>((n - 1) / s.columns));
        }
}

TEST(RendererPositionerEvenGrid, BeyondTheLargestGridOnlyTheFirstPictureIsPlaced)
{
    RendererPositioner positioner(kArea, EvenGrid);
    // One more than the 15 x 15 grid holds.
    positioner.Update(std::vector<unsigned>(226, kHD));
    EXPECT_EQ(positioner.Count(), 1u);
    EXPECT_EQ(positioner.GetRendererPos(0), (lyr::rect{0, 0, 1280, 720}));
    EXPECT_EQ(positioner.GetRendererPos(1), (lyr::rect{0, 0, 0, 0}));
}

TEST(RendererPositionerBigSpeaker, MoreThanSixteenPicturesUseTheEvenGrid)
{
    const std::vector<unsigned> pictures(17, kHD);
    // Compared with the even layout itself, not with fixed numbers, so the test follows any change
    // to that grid. The first picture gets no larger place here.
    EXPECT_EQ(Layout(BigSpeakerGrid, pictures), Layout(EvenGrid, pictures));
}

// Every count the big-speaker grid handles itself keeps each picture inside the area,
// gives the first picture the largest rectangle and lets no two pictures overlap.
TEST(RendererPositionerBigSpeaker, PicturesStayInsideTheAreaWithoutOverlapping)
{
    // Counts start at three because two pictures overlap by design: in BigTwo the small one lies
    // over the bottom right corner of the big one.
    for (unsigned first : {kHD, k640x480})
        for (size_t n = 3; n <= 16; ++n)
        {
            SCOPED_TRACE(testing::Message() << n << " pictures, first " << first);
            std::vector<unsigned> pictures(n, kHD);
            pictures[0] = first;
            const auto rects = Layout(BigSpeakerGrid, pictures);
            ASSERT_EQ(rects.size(), n);
            for (size_t i = 0; i < n; ++i)
            {
                const lyr::rect& r = rects[i];
                EXPECT_GE(r.left, 0);
                EXPECT_GE(r.top, 0);
                EXPECT_LE(r.right, 1280);
                EXPECT_LE(r.bottom, 720);
                EXPECT_GT(r.width(), 0);
                EXPECT_GT(r.height(), 0);
                if (i > 0)
                {
                    // Strictly larger by area: with three HD pictures, 960 x 540 against 320 x
                    // 180.
                    EXPECT_GT(rects[0].width() * rects[0].height(), r.width() * r.height());
                }
                for (size_t j = i + 1; j < n; ++j)
                {
                    const lyr::rect& o = rects[j];
                    // Rectangles that share an edge count as apart, since right and bottom are
                    // exclusive. Neighbours in a strip do touch, as at x = 640 with three
                    // pictures.
                    const bool apart =
                        r.right <= o.left || o.right <= r.left || r.bottom <= o.top || o.bottom <= r.top;
                    EXPECT_TRUE(apart) << i << " " << r << " overlaps " << j << " " << o;
                }
            }
        }
}

// The narrowing of the big picture needs a picture that shrinks; one of unstated size,
// or an area too small to narrow, must still give an answer.
TEST(RendererPositionerBigSpeaker, NarrowingEndsForUnstatedSizesAndTinyAreas)
{
    // The unstated big picture keeps the full width and leaves the strips their minimum.
    EXPECT_EQ(Layout(BigSpeakerGrid, {0, kHD, kHD})[0], (lyr::rect{0, 0, 1280, 540}));
    // Eight pictures need a strip above and one below, 180 high each, so the big one runs from 180
    // to 540. With three pictures there is just the lower strip.
    EXPECT_EQ(Layout(BigSpeakerGrid, {0, 0, 0, 0, 0, 0, 0, 0})[0], (lyr::rect{0, 180, 1280, 540}));
    // Strip pictures of unstated size take their whole cell.
    const auto strip = Layout(BigSpeakerGrid, {kHD, 0, 0});
    // Two cells split the full width of 1280, whereas HD pictures in the same strip shrink to 320
    // wide and are centred.
    EXPECT_EQ(strip[1], (lyr::rect{0, 540, 640, 720}));
    EXPECT_EQ(strip[2], (lyr::rect{640, 540, 1280, 720}));

    // Empty, tiny, one pixel wide, one pixel high and inverted areas, the last with right and
    // bottom below left and top. They are crossed with big pictures that lack one or both
    // dimensions. What matters is that Update returns and still counts four pictures; the
    // rectangles are not checked.
    for (lyr::rect area : {lyr::rect{0, 0, 0, 0}, lyr::rect{0, 0, 5, 3}, lyr::rect{0, 0, 1, 720},
                           lyr::rect{0, 0, 1280, 1}, lyr::rect{10, 10, 0, 0}})
        for (unsigned first : {kHD, 0u, Video::GetResolution({0, 720}), Video::GetResolution({1280, 0})})
        {
            RendererPositioner positioner(area, BigSpeakerGrid);
            positioner.Update({first, kHD, kHD, kHD});
            EXPECT_EQ(positioner.Count(), 4u);
        }
}

TEST(RendererPositionerArea, RectanglesMoveWithTheAreaAndWaitForUpdate)
{
    RendererPositioner positioner({100, 50, 1380, 770}, EvenGrid);
    positioner.Update({kHD, kHD});
    // The area is again 1280 x 720, so this is the EvenTwo rectangle shifted by 100 and 50.
    EXPECT_EQ(positioner.GetRendererPos(0), (lyr::rect{420, 50, 1060, 410}));
    EXPECT_EQ(positioner.GetRendererPos(1), (lyr::rect{420, 410, 1060, 770}));

    // A new area or grid type changes nothing until the next Update.
    positioner.SetPosition(kArea);
    positioner.SetGridType(BigSpeakerGrid);
    EXPECT_EQ(positioner.GetPosition(), kArea);
    EXPECT_EQ(positioner.GetGridType(), BigSpeakerGrid);
    // The origin of the new area counts at once: 420 becomes 320 and 50 becomes 0. The arrangement
    // inside the area is still the even one from the last Update.
    EXPECT_EQ(positioner.GetRendererPos(0), (lyr::rect{320, 0, 960, 360}));
    positioner.Update({kHD, kHD});
    EXPECT_EQ(positioner.GetRendererPos(0), (lyr::rect{0, 0, 1280, 720}));

    const RendererPositioner empty;
    EXPECT_EQ(empty.GetGridType(), EvenGrid);
    EXPECT_EQ(empty.GetPosition(), (lyr::rect{}));
    EXPECT_EQ(empty.GetRendererPos(0), (lyr::rect{}));
}

TEST(RendererPositionerFitting, FitRendererCentresTheLastPixel)
{
    // Here right and bottom name the last pixel, unlike the positioner's rectangles. An HD picture
    // 100 wide is 56 high, which leaves 44 rows, 22 on each side: top 22, bottom 99 - 22 = 77.
    EXPECT_EQ(Video::FitRenderer(kHD, 0, 0, 100, 100), (lyr::rect{0, 22, 99, 77}));
    EXPECT_EQ(Video::FitRenderer(k640x480, 10, 20, 640, 360), (lyr::rect{10, 21, 649, 378}));
    // An unstated size gives a zero rectangle, without even the offset, while the positioner gives
    // such a picture its whole cell.
    EXPECT_EQ(Video::FitRenderer(0, 10, 20, 640, 360), (lyr::rect{0, 0, 0, 0}));
}

TEST(RendererPositionerFitting, CalcTailsLeavesUnstatedSizesAlone)
{
    // Starting at -1 tells outputs left untouched from outputs set to 0.
    int tx = -1;
    int ty = -1;
    Video::CalcTails(0, 640, 360, tx, ty);
    EXPECT_EQ(tx, -1);
    EXPECT_EQ(ty, -1);
    Video::CalcTails(kHD, 426, 240, tx, ty);
    EXPECT_EQ(tx, 0);
    // The tail is the whole unused height, not half of it: 426 wide gives 239.6, cut to 239, out
    // of 240.
    EXPECT_EQ(ty, 1);
    // 16:9 keeps its width; 4:3 is boxed wider than it is.
    Video::CalcTails(k640x480, 640, 480, tx, ty);
    EXPECT_EQ(tx, 0);
    // The box ratio is 0.56, as in EvenOneFourByThree: 640 wide gives 358 high, and 480 - 358 =
    // 122.
    EXPECT_EQ(ty, 122);
}

} // namespace
