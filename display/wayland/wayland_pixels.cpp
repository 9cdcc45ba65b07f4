// Writing one buffer's pixels: the drawing's own fills and text cells go in
// directly as XRGB8888 from their rectangles and the font, and only what
// changed otherwise is converted from the picture's colour indices.
#include <algorithm>
#include <array>

#include "display/drawing/font.h"
#include "display/drawing/text.h"
#include "display/wayland/wayland_internal.h"

namespace tagomat::wayland {
namespace {

std::uint32_t* PixelAt(const BufferPool& pool, Buffer& buffer, int x, int y) {
  return reinterpret_cast<std::uint32_t*>(
             buffer.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(pool.stride)) +
         x;
}

void RepeatFill(const Session& session, const BufferPool& pool, Buffer& buffer,
                const DrawingOperation& fill, const PixelRect& r) {
  const std::uint32_t pixel = session.table.pixel[fill.colour];
  const auto count = static_cast<std::size_t>(r.right - r.left + 1);
  const int left = r.left + PictureLeft(pool);
  const int top = PictureTop(pool);
  for (int y = r.top; y <= r.bottom; ++y)
    std::fill_n(PixelAt(pool, buffer, left, y + top), count, pixel);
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
void RepeatTextCell(const Session& session, const BufferPool& pool, Buffer& buffer,
                    const DrawingOperation& cell, const PixelRect& r) {
  const std::uint32_t background = session.table.pixel[cell.background];
  const std::uint32_t flip = background ^ session.table.pixel[cell.colour];
  const Glyph& glyph = GlyphTable[cell.character];
  const int left = r.left + PictureLeft(pool);
  const int top = PictureTop(pool);
  const auto first = static_cast<std::size_t>(r.left - cell.left);
  const auto last = static_cast<std::size_t>(r.right - cell.left);
  for (int y = r.top; y <= r.bottom; ++y) {
    const auto& masks = kRowMasks[glyph[static_cast<std::size_t>(y - cell.top)]];
    std::uint32_t* out = PixelAt(pool, buffer, left, y + top);
    if (first == 0 && last == kCellSize - 1) {
      for (std::size_t column = 0; column < kCellSize; ++column)
        out[column] = background ^ (flip & masks[column]);
      continue;
    }
    for (std::size_t column = first; column <= last; ++column)
      *out++ = background ^ (flip & masks[column]);
  }
}

// The rectangle of the picture, as the last refresh took it, converted
// through the palette.
void Convert(const Session& session, const BufferPool& pool, Buffer& buffer, PixelRect r) {
  if (!ClipToBuffer(pool, r))
    return;
  const int left = PictureLeft(pool);
  const int top = PictureTop(pool);
  const auto width = static_cast<std::size_t>(session.lastShown.Width());
  for (int y = r.top; y <= r.bottom; ++y) {
    const std::uint8_t* source = session.lastShown.Pixels() + static_cast<std::size_t>(y) * width +
                                 static_cast<std::size_t>(r.left);
    ConvertRow(source, r.right - r.left + 1, session.table, session.format,
               reinterpret_cast<std::uint8_t*>(PixelAt(pool, buffer, r.left + left, y + top)));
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

void CatchUp(const Session& session, const BufferPool& pool, Buffer& buffer) {
  // In the order drawn; the converted rectangles come last, from the
  // picture as it is now, which any later drawing over them is part of.
  for (const DrawingOperation& operation : buffer.missed) {
    PixelRect r = OperationRect(operation);
    if (!ClipToBuffer(pool, r))
      continue;
    if (operation.kind == DrawingOperation::Kind::Fill)
      RepeatFill(session, pool, buffer, operation, r);
    else
      RepeatTextCell(session, pool, buffer, operation, r);
  }
  for (const PixelRect& r : buffer.stale)
    Convert(session, pool, buffer, r);
  buffer.written = buffer.written || !buffer.missed.empty() || !buffer.stale.empty();
  buffer.missed.clear();
  buffer.stale.clear();
}

}  // namespace tagomat::wayland
