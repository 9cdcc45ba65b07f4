// Writing one buffer's pixels: the drawing's own fills and text cells go in
// directly as XRGB8888 from their rectangles and the font, and only what
// changed otherwise is converted from the picture's colour indices.
#include <algorithm>
#include <array>
#include <cstring>

#include "display/drawing/font.h"
#include "display/drawing/text.h"
#include "display/wayland/wayland_internal.h"

namespace tagomat::wayland {
namespace {

// Where a piece of the picture is written: its pixel (visible.left,
// visible.top) at pixels, stride bytes a row.
struct PixelTarget {
  std::uint8_t* pixels;
  int stride;
  PixelRect visible;  // in picture coordinates
};

std::uint32_t* PixelAt(const PixelTarget& target, int x, int y) {
  return reinterpret_cast<std::uint32_t*>(
             target.pixels + static_cast<std::ptrdiff_t>(y - target.visible.top) * target.stride) +
         (x - target.visible.left);
}

// The part of the picture a buffer of the pool holds, where it stands.
PixelTarget BufferTarget(const BufferPool& pool, Buffer& buffer) {
  PixelRect visible{0, 0, kWidth - 1, kHeight - 1};
  ClipToBuffer(pool, visible);
  std::uint8_t* first = buffer.pixels +
                        static_cast<std::ptrdiff_t>(visible.top + PictureTop(pool)) * pool.stride +
                        static_cast<std::ptrdiff_t>(visible.left + PictureLeft(pool)) * 4;
  return PixelTarget{first, pool.stride, visible};
}

bool Clip(const PixelTarget& target, PixelRect& r) {
  r.left = std::max(r.left, target.visible.left);
  r.top = std::max(r.top, target.visible.top);
  r.right = std::min(r.right, target.visible.right);
  r.bottom = std::min(r.bottom, target.visible.bottom);
  return r.left <= r.right && r.top <= r.bottom;
}

void RepeatFill(const Session& session, const PixelTarget& target, const DrawingOperation& fill,
                const PixelRect& r) {
  const std::uint32_t pixel = session.table.pixel[fill.colour];
  const auto count = static_cast<std::size_t>(r.right - r.left + 1);
  for (int y = r.top; y <= r.bottom; ++y)
    std::fill_n(PixelAt(target, r.left, y), count, pixel);
}

// For each glyph row, eight pixels of all ones where the font sets them,
// the leftmost pixel (bit 7) first: a row of a cell is then a few word
// operations, which the compiler does four pixels at a time.
using RowMasks = std::array<std::array<std::uint32_t, kCellSize>, 256>;
constexpr RowMasks MakeRowMasks() {
  RowMasks masks{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (unsigned column = 0; column < kCellSize; ++column)
      masks[bits][column] = ((bits >> (7 - column)) & 1u) != 0 ? 0xFFFFFFFFu : 0u;
  }
  return masks;
}
constexpr RowMasks kRowMasks = MakeRowMasks();

// The cell's glyph in its two colours.
void RepeatTextCell(const Session& session, const PixelTarget& target, const DrawingOperation& cell,
                    const PixelRect& r) {
  const std::uint32_t background = session.table.pixel[cell.background];
  const std::uint32_t flip = background ^ session.table.pixel[cell.colour];
  const Glyph& glyph = GlyphTable[cell.character];
  const auto first = static_cast<std::size_t>(r.left - cell.left);
  const auto last = static_cast<std::size_t>(r.right - cell.left);
  for (int y = r.top; y <= r.bottom; ++y) {
    const auto& masks = kRowMasks[glyph[static_cast<std::size_t>(y - cell.top)]];
    std::uint32_t* out = PixelAt(target, r.left, y);
    if (first == 0 && last == kCellSize - 1) {
      for (std::size_t column = 0; column < kCellSize; ++column)
        out[column] = background ^ (flip & masks[column]);
      continue;
    }
    for (std::size_t column = first; column <= last; ++column)
      *out++ = background ^ (flip & masks[column]);
  }
}

// The operation where it falls in the target, if anywhere.
void Repeat(const Session& session, const PixelTarget& target, const DrawingOperation& operation) {
  PixelRect r = OperationRect(operation);
  if (!Clip(target, r))
    return;
  if (operation.kind == DrawingOperation::Kind::Fill)
    RepeatFill(session, target, operation, r);
  else
    RepeatTextCell(session, target, operation, r);
}

// Asks for the cache line at the address, to be written soon. GCC takes
// __builtin_prefetch in these loops for dead code and drops it, so on
// x86-64 the instruction is written out.
void PrefetchLine(const void* address) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address, 1);
#endif
}

// Asks for the memory of the operation's rows before it is written: after
// the thread slept it is no longer in the cache, and every row of a buffer
// is a page of its own, which the processor's own prefetching does not
// cross. The first and last line of each row are asked for; the processor
// fetches those between. Writing one operation while the next one's rows
// are fetched took a buffer's catch-up from 128 to 119 us a commit (the mean
// of three runs side by side at 20 frames a second).
void Prefetch(const PixelTarget& target, const DrawingOperation& operation) {
  PixelRect r = OperationRect(operation);
  if (!Clip(target, r))
    return;
  for (int y = r.top; y <= r.bottom; ++y) {
    PrefetchLine(PixelAt(target, r.left, y));
    PrefetchLine(PixelAt(target, r.right, y));
  }
}

// The rectangle of the picture, as the last refresh took it, converted
// through the palette.
void Convert(const Session& session, const PixelTarget& target, PixelRect r) {
  if (!Clip(target, r))
    return;
  const auto width = static_cast<std::size_t>(session.lastShown.Width());
  for (int y = r.top; y <= r.bottom; ++y) {
    const std::uint8_t* source = session.lastShown.Pixels() + static_cast<std::size_t>(y) * width +
                                 static_cast<std::size_t>(r.left);
    ConvertRow(source, r.right - r.left + 1, session.table, session.format,
               reinterpret_cast<std::uint8_t*>(PixelAt(target, r.left, y)));
  }
}

}  // namespace

int PictureLeft(const BufferPool& pool) {
  return (pool.width - kWidth) / 2;
}

int PictureTop(const BufferPool& pool) {
  return (pool.height - kHeight) / 2;
}

bool ClipToBuffer(const BufferPool& pool, PixelRect& rect) {
  const int left = PictureLeft(pool);
  const int top = PictureTop(pool);
  rect.left = std::max({rect.left, 0, -left});
  rect.top = std::max({rect.top, 0, -top});
  rect.right = std::min({rect.right, kWidth - 1, pool.width - left - 1});
  rect.bottom = std::min({rect.bottom, kHeight - 1, pool.height - top - 1});
  return rect.left <= rect.right && rect.top <= rect.bottom;
}

PicturePlace ShownPlace(const Session& session) {
  return session.place;
}

PixelRect OperationRect(const DrawingOperation& operation) {
  return PixelRect{operation.left, operation.top, operation.right, operation.bottom};
}

void CatchUp(Session& session, const BufferPool& pool, Buffer& buffer) {
  // In the order drawn, leaving out what a later operation draws over
  // again: a buffer that missed two frames repeats little more than the
  // last, which draws the same cells and lines. The converted rectangles
  // come last, from the picture as it is now, which any later drawing over
  // them is part of.
  const PixelTarget target = BufferTarget(pool, buffer);
  const std::vector<DrawingOperation>& missed = buffer.missed;
  MarkCovered(missed, session.covered);
  // Each operation is written while the next one's rows are fetched.
  const DrawingOperation* waiting = nullptr;
  for (std::size_t i = 0; i < missed.size(); ++i) {
    if (session.covered[i] != 0)
      continue;
    Prefetch(target, missed[i]);
    if (waiting != nullptr)
      Repeat(session, target, *waiting);
    waiting = &missed[i];
  }
  if (waiting != nullptr)
    Repeat(session, target, *waiting);
  for (const PixelRect& r : buffer.stale)
    Convert(session, target, r);
  buffer.written = buffer.written || !buffer.missed.empty() || !buffer.stale.empty();
  buffer.missed.clear();
  buffer.stale.clear();
}

bool DrawPatch(const Session& session, const BufferPool& pool, Buffer& shown,
               const PixelRect& square, std::uint8_t* pixels, int stride) {
  if (!shown.stale.empty())
    return false;
  const PixelTarget from = BufferTarget(pool, shown);
  const PixelTarget into{pixels, stride, square};
  const auto rowBytes = static_cast<std::size_t>(square.right - square.left + 1) * 4;
  for (int y = square.top; y <= square.bottom; ++y)
    std::memcpy(PixelAt(into, square.left, y), PixelAt(from, square.left, y), rowBytes);
  for (const DrawingOperation& operation : shown.missed)
    Repeat(session, into, operation);
  return true;
}

}  // namespace tagomat::wayland
