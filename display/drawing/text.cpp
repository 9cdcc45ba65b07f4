// Text on a grid of 8 x 8 cells, drawn straight into the surface under the
// display lock. While the display is closed the text operations go to the
// terminal.
#include "display/drawing/text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "control/base/never_destroyed.h"
#include "control/console/console.h"
#include "display/core/display.h"
#include "display/core/surface.h"
#include "display/drawing/font.h"
#include "display/drawing/text_layer.h"

namespace tagomat {
namespace {

// The grid and the cursor. The cursor may stand one row below the grid after
// a wrap from the last row; the next character or line end scrolls first.
struct TextLayer {
  int columns = 0;
  int rows = 0;
  TextPosition cursor{1, 1};
};

TextLayer& Layer() {
  static NeverDestroyed<TextLayer> layer;
  return *layer;
}

std::uint8_t LowByte(unsigned colour) {
  return static_cast<std::uint8_t>(colour & 0xFFu);
}

// Paints the whole cell: glyph pixels in the foreground, the rest background.
// Only cell rows that change are written, and only they are marked: a text
// printed again over itself leaves the refresh nothing to look at.
void DrawCell(DisplayState& display, const TextPosition& cell, std::uint8_t character) {
  static_assert(kCellSize == 8 && std::endian::native == std::endian::little,
                "one cell row is one little-endian word");
  const std::uint8_t foreground = LowByte(display.drawing.foreground);
  const std::uint8_t background = LowByte(display.drawing.background);
  const int left = (cell.column - 1) * kCellSize;
  const int top = (cell.row - 1) * kCellSize;
  const bool logged = display.Log.Takes();
  bool changed = false;
  for (int j = 0; j < kCellSize; ++j) {
    const std::uint64_t pixels = GlyphRowPixels(character, j, foreground, background);
    std::uint8_t* row = display.Row(top + j) + left;
    std::uint64_t before = 0;
    std::memcpy(&before, row, sizeof before);
    if (before != pixels) {
      std::memcpy(row, &pixels, sizeof pixels);
      changed = true;
      if (!logged)
        MarkChangedSpan(display, top + j, left, left + kCellSize - 1);
    }
  }
  // The whole cell again, each of its pixels in one of the two colours.
  if (logged && changed) {
    display.Log.Add(DrawingOperation{DrawingOperation::Kind::TextCell, foreground, background,
                                     character, static_cast<std::int16_t>(left),
                                     static_cast<std::int16_t>(top),
                                     static_cast<std::int16_t>(left + kCellSize - 1),
                                     static_cast<std::int16_t>(top + kCellSize - 1)});
  }
}

// Moves the grid's pixels up by one text row and clears the freed last row;
// the pixels right of and below the grid stay as they are.
void Scroll(DisplayState& display, TextLayer& layer, SurfaceLock& lock) {
  const auto gridWidth = static_cast<std::size_t>(layer.columns * kCellSize);
  const int gridHeight = layer.rows * kCellSize;
  for (int y = 0; y + kCellSize < gridHeight; ++y)
    std::memmove(display.Row(y), display.Row(y + kCellSize), gridWidth);
  for (int y = gridHeight - kCellSize; y < gridHeight; ++y)
    std::memset(display.Row(y), LowByte(display.drawing.background), gridWidth);
  layer.cursor.row = layer.rows;
  lock.MarkRows(0, gridHeight - 1);
}

void ScrollIfBelowGrid(DisplayState& display, TextLayer& layer, SurfaceLock& lock) {
  if (layer.cursor.row > layer.rows)
    Scroll(display, layer, lock);
}

// A wrap past the last column goes on at column 1 of the next row.
void Advance(TextLayer& layer) {
  if (++layer.cursor.column > layer.columns) {
    layer.cursor.column = 1;
    ++layer.cursor.row;
  }
}

void ResetTextLayer(int width, int height) {
  Layer() = TextLayer{width / kCellSize, height / kCellSize, {1, 1}};
}

}  // namespace

int TextColumns() {
  return Layer().columns;
}

int TextRows() {
  return Layer().rows;
}

void WriteTextOnSurface(const std::string& text, bool lineEnd) {
  DisplayState& display = TheDisplay();
  TextLayer& layer = Layer();
  if (!display.open || layer.rows == 0 || layer.columns == 0)
    return;
  SurfaceLock lock;
  for (char byte : text) {
    ScrollIfBelowGrid(display, layer, lock);
    DrawCell(display, layer.cursor, static_cast<std::uint8_t>(byte));
    Advance(layer);
  }
  if (lineEnd) {
    ScrollIfBelowGrid(display, layer, lock);
    layer.cursor.column = 1;
    ++layer.cursor.row;
    ScrollIfBelowGrid(display, layer, lock);
  }
}

namespace {

int MoveTextCursor(int row, int column) {
  TextLayer& layer = Layer();
  if (row != 0 && (row < 1 || row > layer.rows))
    return 1;
  if (column != 0 && (column < 1 || column > layer.columns))
    return 1;
  if (row != 0)
    layer.cursor.row = row;
  if (column != 0)
    layer.cursor.column = column;
  return 0;
}

void SetForegroundOnSurface(unsigned colour) {
  TheDisplay().drawing.foreground = LowByte(colour);
}

}  // namespace

const TextHooks& TextLayerHooks() {
  static const TextHooks hooks{ResetTextLayer,     TextColumns,    TextRows,
                               WriteTextOnSurface, MoveTextCursor, SetForegroundOnSurface};
  return hooks;
}

int LocateText(int row, int column) {
  if (!DisplayIsOpen())
    return ConsoleLocate(row, column);
  return MoveTextCursor(row, column);
}

void PrintLine(const std::string& text) {
  if (!DisplayIsOpen()) {
    ConsolePrint(text, true);
    return;
  }
  WriteTextOnSurface(text, true);
}

void SetForeground(unsigned colour) {
  if (!DisplayIsOpen()) {
    ConsoleColor(LowByte(colour));
    return;
  }
  SetForegroundOnSurface(colour);
}

TextPosition TextCursor() {
  return Layer().cursor;
}

}  // namespace tagomat
