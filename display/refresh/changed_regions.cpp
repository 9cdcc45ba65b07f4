#include "display/refresh/changed_regions.h"

#include <algorithm>
#include <array>

namespace tagomat {
namespace {

bool Overlaps(const PixelRect& region, int left, int right) {
  return region.left <= right && region.right >= left;
}

void Absorb(PixelRect& into, const PixelRect& other) {
  into.left = std::min(into.left, other.left);
  into.top = std::min(into.top, other.top);
  into.right = std::max(into.right, other.right);
  into.bottom = std::max(into.bottom, other.bottom);
}

// The run joins the open rectangles it touches, which become one; or it
// opens a rectangle of its own. Rectangles absorbed go dead.
void JoinRun(const PixelRun& run, std::vector<PixelRect>& regions, std::vector<bool>& dead,
             std::vector<std::size_t>& open) {
  const int right = run.left + run.width - 1;
  std::size_t joined = regions.size();
  for (std::size_t& index : open) {
    if (dead[index] || !Overlaps(regions[index], run.left, right))
      continue;
    if (joined == regions.size()) {
      joined = index;
      continue;
    }
    Absorb(regions[joined], regions[index]);
    dead[index] = true;
  }
  if (joined == regions.size()) {
    regions.push_back(PixelRect{run.left, run.y, right, run.y});
    dead.push_back(false);
    open.push_back(joined);
    return;
  }
  Absorb(regions[joined], PixelRect{run.left, run.y, right, run.y});
}

// Up to three distinct colours; three stands for three or more.
struct ColourSet {
  int count = 0;
  std::array<std::uint8_t, 3> colours{};

  bool Has(std::uint8_t colour) const {
    for (int i = 0; i < count; ++i) {
      if (colours[static_cast<std::size_t>(i)] == colour)
        return true;
    }
    return false;
  }
  void Add(std::uint8_t colour) {
    if (count < 3 && !Has(colour))
      colours[static_cast<std::size_t>(count++)] = colour;
  }
  bool Many() const { return count >= 3; }
  // Whether this set and the other hold at most two colours together.
  bool FitsWith(const ColourSet& other) const {
    ColourSet both = *this;
    for (int i = 0; i < other.count; ++i)
      both.Add(other.colours[static_cast<std::size_t>(i)]);
    return !both.Many();
  }
  void AddAll(const ColourSet& other) {
    for (int i = 0; i < other.count; ++i)
      Add(other.colours[static_cast<std::size_t>(i)]);
  }
};

RegionPiece PieceOf(const PixelRect& region, int left, int right, const ColourSet& set) {
  RegionPiece piece{{left, region.top, right, region.bottom}, std::min(set.count, 3), {0, 0}};
  piece.colours[0] = set.colours[0];
  piece.colours[1] = set.count > 1 ? set.colours[1] : set.colours[0];
  return piece;
}

}  // namespace

void JoinRuns(const std::vector<PixelRun>& runs, std::vector<PixelRect>& regions) {
  regions.clear();
  std::vector<bool> dead;
  std::vector<std::size_t> open;  // rectangles that reached the row above, or this one
  int row = -2;
  for (const PixelRun& run : runs) {
    if (run.width <= 0)
      continue;
    if (run.y != row) {
      // Only rectangles that reached the row just above stay open.
      std::erase_if(open, [&](std::size_t index) {
        return dead[index] || regions[index].bottom < run.y - 1;
      });
      row = run.y;
    }
    JoinRun(run, regions, dead, open);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (!dead[i])
      regions[kept++] = regions[i];
  }
  regions.resize(kept);
}

namespace {

bool Near(const PixelRect& a, const PixelRect& b, int gap) {
  return a.left <= b.right + gap + 1 && b.left <= a.right + gap + 1 &&
         a.top <= b.bottom + gap + 1 && b.top <= a.bottom + gap + 1;
}

}  // namespace

void JoinNearRects(std::vector<PixelRect>& rects, int gap) {
  // Rectangles next to each other in the list mostly lie next to each other
  // (a line of text, the cells of a column): each first joins the one kept
  // before it, which leaves few for the full comparison.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    if (kept > 0 && Near(rects[kept - 1], rects[i], gap))
      Absorb(rects[kept - 1], rects[i]);
    else
      rects[kept++] = rects[i];
  }
  rects.resize(kept);
  kept = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    PixelRect joined = rects[i];
    // Each rectangle kept so far that the new one nears goes into it, and
    // the grown one is checked against the rest again.
    for (std::size_t k = 0; k < kept;) {
      if (!Near(rects[k], joined, gap)) {
        ++k;
        continue;
      }
      Absorb(joined, rects[k]);
      rects[k] = rects[--kept];
      k = 0;
    }
    rects[kept++] = joined;
  }
  rects.resize(kept);
}

// The region's colours when there are at most two, the common case. The
// second colour is the first pixel that differs from the first; then each
// row is checked without a branch per pixel, so that text, whose colours
// alternate, costs no more than a fill.
bool AtMostTwoColours(const std::uint8_t* pixels, int stride, const PixelRect& region,
                      ColourSet& set) {
  const int width = region.right - region.left + 1;
  auto rowAt = [&](int y) {
    return pixels + static_cast<std::ptrdiff_t>(y) * stride + region.left;
  };
  const std::uint8_t first = rowAt(region.top)[0];
  std::uint8_t second = first;
  for (int y = region.top; y <= region.bottom && second == first; ++y) {
    const std::uint8_t* row = rowAt(y);
    for (int i = 0; i < width; ++i) {
      if (row[i] != first) {
        second = row[i];
        break;
      }
    }
  }
  for (int y = region.top; y <= region.bottom; ++y) {
    const std::uint8_t* row = rowAt(y);
    unsigned other = 0;
    for (int i = 0; i < width; ++i)
      other |= static_cast<unsigned>(row[i] != first) & static_cast<unsigned>(row[i] != second);
    if (other != 0)
      return false;
  }
  set.Add(first);
  set.Add(second);
  return true;
}

void SplitByColours(const std::uint8_t* pixels, int stride, const PixelRect& region,
                    std::vector<RegionPiece>& pieces) {
  const int width = region.right - region.left + 1;
  if (width <= 0 || region.bottom < region.top)
    return;
  if (ColourSet whole; AtMostTwoColours(pixels, stride, region, whole)) {
    pieces.push_back(PieceOf(region, region.left, region.right, whole));
    return;
  }
  std::vector<ColourSet> columns(static_cast<std::size_t>(width));
  const std::uint8_t* top = pixels + static_cast<std::ptrdiff_t>(region.top) * stride + region.left;
  for (int i = 0; i < width; ++i)
    columns[static_cast<std::size_t>(i)].Add(top[i]);
  for (int y = region.top + 1; y <= region.bottom; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride + region.left;
    for (int i = 0; i < width; ++i) {
      ColourSet& column = columns[static_cast<std::size_t>(i)];
      // Most pixels repeat the colour above them: one comparison.
      if (row[i] != column.colours[0] && !column.Many())
        column.Add(row[i]);
    }
  }
  ColourSet piece = columns[0];
  int start = 0;
  for (int i = 1; i < width; ++i) {
    const ColourSet& column = columns[static_cast<std::size_t>(i)];
    const bool together = piece.Many() ? column.Many() : !column.Many() && piece.FitsWith(column);
    if (together) {
      piece.AddAll(column);
      continue;
    }
    pieces.push_back(PieceOf(region, region.left + start, region.left + i - 1, piece));
    piece = column;
    start = i;
  }
  pieces.push_back(PieceOf(region, region.left + start, region.right, piece));
}

}  // namespace tagomat
