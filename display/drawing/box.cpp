// Axis-parallel boxes drawn straight into the surface under the display lock:
// the real-valued corners are settled once into an inclusive pixel rectangle,
// clipped once, then filled or outlined row by row, writing and marking only
// the pixels whose colour changes.
#include "display/drawing/box.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "display/core/display.h"
#include "display/core/surface.h"

namespace tagomat {
namespace {

// Rounds half away from zero. Done in double: in float, values just below a
// half would round up when the half is added.
int RoundCoordinate(float value) {
  constexpr double kLimit = 1 << 30;  // far outside any surface, safe to convert
  double v = std::clamp(static_cast<double>(value), -kLimit, kLimit);
  return static_cast<int>(v > 0 ? v + 0.5 : v - 0.5);
}

// The box with both corners included, left/top the smaller coordinates.
PixelRect BoxFromCorners(float x1, float y1, float x2, float y2) {
  int left = RoundCoordinate(x1);
  int top = RoundCoordinate(y1);
  int right = RoundCoordinate(x2);
  int bottom = RoundCoordinate(y2);
  return {std::min(left, right), std::min(top, bottom), std::max(left, right),
          std::max(top, bottom)};
}

bool Intersects(const PixelRect& box, const PixelRect& clip) {
  return box.right >= clip.left && box.bottom >= clip.top && box.left <= clip.right &&
         box.top <= clip.bottom;
}

PixelRect Intersection(const PixelRect& box, const PixelRect& clip) {
  return {std::max(box.left, clip.left), std::max(box.top, clip.top),
          std::min(box.right, clip.right), std::min(box.bottom, clip.bottom)};
}

// A pixel already of its colour is neither written nor marked: drawing the
// same picture again leaves the refresh nothing to look at, and a change
// marks only the part of its row it reaches.

// Writes the run only from its first differing pixel on, and marks that
// part unless the drawing log takes the operation. Eight pixels are
// compared at a time, the common case of a run that already holds its
// colour. True when a pixel changed.
bool FillRow(DisplayState& display, int y, int left, int right, std::uint8_t colour, bool mark) {
  std::uint8_t* pixel = display.Row(y) + left;
  const auto count = static_cast<std::size_t>(right - left + 1);
  const std::uint64_t eight = 0x0101010101010101u * colour;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, pixel + i, sizeof word);
    if (word != eight)
      break;
  }
  for (; i < count && pixel[i] == colour; ++i) {
  }
  if (i == count)
    return false;
  std::memset(pixel + i, colour, count - i);
  if (mark)
    MarkChangedSpan(display, y, left + static_cast<int>(i), right);
  return true;
}

bool FillColumn(DisplayState& display, int x, int top, int bottom, std::uint8_t colour, bool mark) {
  bool changed = false;
  for (int y = top; y <= bottom; ++y) {
    std::uint8_t& pixel = display.Row(y)[x];
    if (pixel != colour) {
      pixel = colour;
      changed = true;
      if (mark)
        MarkChangedSpan(display, y, x, x);
    }
  }
  return changed;
}

// Fills the rectangle, and when the log takes it and a pixel changed, logs
// it: a presentation that repeats the fill gets the same pixels.
void FillRect(DisplayState& display, const PixelRect& r, std::uint8_t colour) {
  const bool logged = display.Log.Takes();
  bool changed = false;
  if (r.top == r.bottom) {
    changed = FillRow(display, r.top, r.left, r.right, colour, !logged);
  } else if (r.left == r.right) {
    changed = FillColumn(display, r.left, r.top, r.bottom, colour, !logged);
  } else {
    for (int y = r.top; y <= r.bottom; ++y)
      changed = FillRow(display, y, r.left, r.right, colour, !logged) || changed;
  }
  if (logged && changed) {
    display.Log.Add(
        DrawingOperation{DrawingOperation::Kind::Fill, colour, 0, 0,
                         static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                         static_cast<std::int16_t>(r.right), static_cast<std::int16_t>(r.bottom)});
  }
}

// Edges whose line lies outside the clip rectangle are left out, not moved
// onto its border.
void DrawOutline(DisplayState& display, const PixelRect& box, const PixelRect& visible,
                 const PixelRect& clip, std::uint8_t colour) {
  if (box.bottom <= clip.bottom)
    FillRect(display, {visible.left, box.bottom, visible.right, box.bottom}, colour);
  if (box.top >= clip.top)
    FillRect(display, {visible.left, box.top, visible.right, box.top}, colour);
  if (box.right <= clip.right)
    FillRect(display, {box.right, visible.top, box.right, visible.bottom}, colour);
  if (box.left >= clip.left)
    FillRect(display, {box.left, visible.top, box.left, visible.bottom}, colour);
}

}  // namespace

void DrawBox(float x1, float y1, float x2, float y2, unsigned colour, BoxStyle style) {
  DisplayState& display = TheDisplay();
  if (!display.open || std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2))
    return;
  const PixelRect box = BoxFromCorners(x1, y1, x2, y2);
  const PixelRect& clip = display.drawing.clip;
  if (!Intersects(box, clip))
    return;
  const PixelRect visible = Intersection(box, clip);
  const auto index = static_cast<std::uint8_t>(colour & 0xFFu);

  SurfaceLock lock;
  if (style == BoxStyle::Filled) {
    FillRect(display, visible, index);
  } else {
    DrawOutline(display, box, visible, clip, index);
  }
}

}  // namespace tagomat
