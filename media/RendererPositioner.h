#pragma once

// Where each of several video pictures goes inside one area, given only the pictures'
// resolutions in display order. The main window lays out its renderer grid with it and
// the recorder its 1280 x 720 recording picture; the positioner only computes rectangles.
//
//   resolutions (display order) -> Update -> one rectangle per picture -> GetRendererPos
//
// Fitting: a picture higher than 0.57 of its width is boxed as if it were 1 / 0.56 times
// as wide as high, then scaled to fit its box; the space it leaves are its tails. A
// resolution of 0 stands for a picture of unstated size and takes its whole box.

#include "toolkit/rect.h"

#include <cstddef>
#include <vector>

namespace Video
{

enum GridType : int
{
    EvenGrid = 0,       // equal cells, pictures packed row by row
    BigSpeakerGrid = 1, // the first picture large, the others in strips beside it
};

// No lock and no thread: each owner drives its positioner from one thread (the UI thread
// for the renderer grid, the recorder under its video lock).
class RendererPositioner
{
public:
    RendererPositioner() = default;
    RendererPositioner(lyr::rect area, GridType type) : area_(area), type_(type) {}

    // The area; takes effect at the next Update.
    void SetPosition(lyr::rect area) { area_ = area; }
    lyr::rect GetPosition() const { return area_; }
    void SetGridType(GridType type) { type_ = type; }
    GridType GetGridType() const { return type_; }

    // Rebuilds the rectangles for these pictures; a type other than the two grids leaves none.
    void Update(const std::vector<unsigned>& resolutions);

    // The index-th rectangle in the caller's coordinates; the null rect when there is none.
    lyr::rect GetRendererPos(unsigned index) const;
    std::size_t Count() const { return rects_.size(); }

private:
    void UpdateEvenGrid(const std::vector<unsigned>& resolutions);
    void UpdateBigSpeakerGrid(const std::vector<unsigned>& resolutions);

    lyr::rect area_;
    GridType type_ = EvenGrid;
    // Relative to the area's top-left corner, one per placed picture, in list order.
    std::vector<lyr::rect> rects_;
};

// The fitted picture centred in the box (left, top, width, height); right and bottom are
// its last pixel. The null rect for resolution 0.
lyr::rect FitRenderer(unsigned resolution, int left, int top, int width, int height);

// The tails of the picture fitted in width x height. Writes nothing for resolution 0, so a
// caller that starts both at 0 lets such a picture fill its box.
void CalcTails(unsigned resolution, int width, int height, int& horizontalTail, int& verticalTail);

} // namespace Video
