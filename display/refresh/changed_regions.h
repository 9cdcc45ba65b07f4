// The changes of one refresh as rectangles a presentation can draw each in
// one step: runs of changed pixels joined where they touch from row to row,
// and each rectangle cut into pieces of at most two colours, which a screen
// server draws from a fill or a bitmap instead of a pixel each.
#pragma once

#include <cstdint>
#include <vector>

#include "display/core/surface.h"
#include "display/refresh/shown_picture.h"

namespace tagomat {

// Joins the runs, given row by row from the top, into rectangles that hold
// every run: a run joins each rectangle that reached the row above and
// overlaps it in its columns. Runs apart by a row or a gap of columns stay
// apart, so changes far from each other are never sent as one.
void JoinRuns(const std::vector<PixelRun>& runs, std::vector<PixelRect>& regions);

// Makes every two rectangles that come within gap pixels of each other, in
// both directions, into the one that holds both, until no two do. Few
// rectangles far apart stay apart.
void JoinNearRects(std::vector<PixelRect>& rects, int gap);

// A part of a rectangle drawn in one request: one colour (a fill), two (a
// bitmap, colours[0] where its bits are set) or more (pixels).
struct RegionPiece {
  PixelRect rect;
  int colourCount;  // 1, 2, or 3 standing for three or more
  std::uint8_t colours[2];
};

// Cuts the rectangle into side-by-side pieces, each as wide as it can be
// with at most two colours; columns of three colours or more go together
// into pieces of pixels. pixels holds the picture, stride bytes a row.
void SplitByColours(const std::uint8_t* pixels, int stride, const PixelRect& region,
                    std::vector<RegionPiece>& pieces);

}  // namespace tagomat
