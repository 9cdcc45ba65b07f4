// Where the program's picture stands on its 900 x 700 window: the digit
// column grid with its captions and row labels, the tag history list and the
// activity mark. DigitGrid, TagHistory and the main cycle take every position
// from this one value, and the checks below refuse a layout that leaves the
// window or the text grid, lets the grid run into the list, or puts the mark
// on either.
#pragma once

#include <array>

#include "display/drawing/text.h"

namespace tagomat {

struct PictureLayout {
  // The window the picture is drawn for, and its grid of text cells.
  int width = 900;
  int height = 700;
  int textColumns = width / kCellSize;
  int textRows = height / kCellSize;

  // The digit grid, in window pixels: one column per digit of an
  // identifier, one cell row per digit value, F at the top.
  int columns = 10;
  int cellRows = 16;
  int gridLeft = 100;  // first corner of the top-left cell
  int gridTop = 100;
  int columnPitch = 57;
  int rowPitch = 32;
  int boxSize = 50;  // BoxSize: the cell width; the height is half of it

  // The captions above the columns and the labels left of the cell rows, in
  // 1-based text rows and columns. Captions step by the column pitch in whole
  // text cells, labels by the row pitch.
  int captionRow = gridTop / kCellSize;  // the last text row above the grid
  int firstCaptionColumn = 17;
  int labelColumn = gridLeft / kCellSize;  // the last text column left of the grid
  int firstLabelRow = 15;

  // The history list, in text cells: entries of an identifier's length, one
  // empty text row between them.
  int historyLength = 30;
  int entryLength = 10;
  int historyColumn = 90;
  int firstEntryRow = 17;
  int entryRowPitch = 2;

  // The square lit while a frame comes in, in window pixels, both corners
  // included. The grid and the list leave out what would draw their pixels
  // again, which holds only while nothing else draws over them.
  int markLeft = 50;
  int markTop = 50;
  int markRight = 60;
  int markBottom = 60;

  // Column 0 (leftmost) to columns - 1, cell row 0 (top) to cellRows - 1.
  constexpr int CellLeft(int column) const { return gridLeft + columnPitch * column; }
  constexpr int CellTop(int row) const { return gridTop + rowPitch * row; }
  constexpr int CellRight(int column) const { return CellLeft(column) + boxSize; }
  // The height is half the width, exactly: an odd BoxSize ends on a half pixel.
  constexpr float CellBottom(int row, int size) const {
    return static_cast<float>(size) / 2.0f + static_cast<float>(rowPitch * row) +
           static_cast<float>(gridTop);
  }
  // Caption of column n = 1 to columns; label of cell row n = 1 to cellRows,
  // which stands for the value cellRows - n; history position n = 1 to
  // historyLength.
  constexpr int CaptionColumn(int n) const {
    return firstCaptionColumn + columnPitch / kCellSize * (n - 1);
  }
  constexpr int LabelRow(int n) const { return firstLabelRow + rowPitch / kCellSize * (n - 1); }
  constexpr int EntryRow(int n) const { return firstEntryRow + entryRowPitch * (n - 1); }

  // The first pixel of a 1-based text row or column.
  static constexpr int TextPixel(int position) { return kCellSize * (position - 1); }

  // What a click at window pixel (x, y) picks. The history's position
  // there, 0 for none: an entry takes its line of text and half of the
  // empty rows on either side, so the list has no gaps between entries.
  constexpr int EntryAt(int x, int y) const {
    const int left = TextPixel(historyColumn);
    const int halfGap = kCellSize * (entryRowPitch - 1) / 2;
    const int top = TextPixel(firstEntryRow) - halfGap;
    if (x < left || x >= left + kCellSize * entryLength || y < top)
      return 0;
    const int n = (y - top) / (kCellSize * entryRowPitch) + 1;
    return n <= historyLength ? n : 0;
  }
  // Whether (x, y) is on the digit grid, captions and labels included, with
  // cells size pixels wide.
  constexpr bool OnGrid(int x, int y, int size) const {
    return x >= TextPixel(labelColumn) && x <= CellLeft(columns - 1) + size &&
           y >= TextPixel(captionRow) && y <= CellTop(cellRows - 1) + size / 2;
  }
};

inline constexpr PictureLayout kPictureLayout{};

namespace picture_layout_checks {

constexpr int PixelOfText(int textPosition) {
  return PictureLayout::TextPixel(textPosition);
}

constexpr bool GridFitsTheWindow(const PictureLayout& layout) {
  return layout.CellLeft(0) >= 0 && layout.CellTop(0) >= 0 &&
         layout.CellRight(layout.columns - 1) < layout.width &&
         layout.CellTop(layout.cellRows - 1) + (layout.boxSize + 1) / 2 < layout.height &&
         layout.boxSize < layout.columnPitch && layout.boxSize / 2 < layout.rowPitch;
}

// Each caption lies inside its column's span and just above the top cells.
constexpr bool CaptionsStandOverTheirColumns(const PictureLayout& layout) {
  if (layout.captionRow < 1 || PixelOfText(layout.captionRow + 1) > layout.gridTop)
    return false;
  for (int n = 1; n <= layout.columns; ++n) {
    const int left = PixelOfText(layout.CaptionColumn(n));
    if (left < layout.CellLeft(n - 1) || left + kCellSize - 1 > layout.CellRight(n - 1) ||
        layout.CaptionColumn(n) > layout.textColumns)
      return false;
  }
  return true;
}

// Each label lies within its cell row and left of the first column.
constexpr bool LabelsStandBesideTheirRows(const PictureLayout& layout) {
  if (layout.labelColumn < 1 || PixelOfText(layout.labelColumn + 1) > layout.gridLeft)
    return false;
  for (int n = 1; n <= layout.cellRows; ++n) {
    const int top = PixelOfText(layout.LabelRow(n));
    if (top < layout.CellTop(n - 1) ||
        top + kCellSize - 1 > layout.CellTop(n - 1) + layout.boxSize / 2 ||
        layout.LabelRow(n) > layout.textRows)
      return false;
  }
  return true;
}

// The list stays on the text grid, right of the grid's last column.
constexpr bool HistoryFitsBesideTheGrid(const PictureLayout& layout) {
  return layout.firstEntryRow >= 1 && layout.entryRowPitch >= 1 &&
         layout.EntryRow(layout.historyLength) <= layout.textRows &&
         layout.historyColumn + layout.entryLength - 1 <= layout.textColumns &&
         PixelOfText(layout.historyColumn) > layout.CellRight(layout.columns - 1);
}

// A click anywhere on an entry's text picks that entry, and nothing on the
// grid picks one.
constexpr bool EntriesArePickedByTheirText(const PictureLayout& layout) {
  const int left = PixelOfText(layout.historyColumn);
  const int right = left + kCellSize * layout.entryLength - 1;
  for (int n = 1; n <= layout.historyLength; ++n) {
    const int top = PixelOfText(layout.EntryRow(n));
    for (int x : {left, right}) {
      for (int y : {top, top + kCellSize - 1}) {
        if (layout.EntryAt(x, y) != n || layout.OnGrid(x, y, layout.boxSize))
          return false;
      }
    }
  }
  return true;
}

// An inclusive rectangle of window pixels.
struct PixelBounds {
  int left;
  int top;
  int right;
  int bottom;
};

constexpr bool Overlap(const PixelBounds& a, const PixelBounds& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// The grid with its captions above and its labels beside it, and the list.
constexpr PixelBounds GridBounds(const PictureLayout& layout) {
  return {PixelOfText(layout.labelColumn), PixelOfText(layout.captionRow),
          layout.CellRight(layout.columns - 1),
          layout.CellTop(layout.cellRows - 1) + (layout.boxSize + 1) / 2};
}
constexpr PixelBounds HistoryBounds(const PictureLayout& layout) {
  return {PixelOfText(layout.historyColumn), PixelOfText(layout.EntryRow(1)),
          PixelOfText(layout.historyColumn + layout.entryLength) - 1,
          PixelOfText(layout.EntryRow(layout.historyLength) + 1) - 1};
}

// The mark stands in the window, clear of the grid and of the list.
constexpr bool MarkStandsClear(const PictureLayout& layout) {
  const PixelBounds mark{layout.markLeft, layout.markTop, layout.markRight, layout.markBottom};
  return mark.left >= 0 && mark.top >= 0 && mark.left <= mark.right && mark.top <= mark.bottom &&
         mark.right < layout.width && mark.bottom < layout.height &&
         !Overlap(mark, GridBounds(layout)) && !Overlap(mark, HistoryBounds(layout));
}

static_assert(kPictureLayout.textColumns == 112 && kPictureLayout.textRows == 87);
static_assert(GridFitsTheWindow(kPictureLayout), "the grid leaves the window");
static_assert(CaptionsStandOverTheirColumns(kPictureLayout), "a caption misses its column");
static_assert(LabelsStandBesideTheirRows(kPictureLayout), "a label misses its cell row");
static_assert(HistoryFitsBesideTheGrid(kPictureLayout),
              "the list leaves the text grid or "
              "runs into the grid");
static_assert(EntriesArePickedByTheirText(kPictureLayout), "a click misses an entry");
static_assert(MarkStandsClear(kPictureLayout),
              "the activity mark leaves the window or stands on the grid or the list");

}  // namespace picture_layout_checks

// The text of a history place not yet filled: as long as an entry, of a
// character no identifier holds.
inline constexpr auto kHistoryPlaceholder = [] {
  std::array<char, kPictureLayout.entryLength + 1> text{};
  for (int i = 0; i < kPictureLayout.entryLength; ++i)
    text[static_cast<std::size_t>(i)] = '-';
  return text;
}();

}  // namespace tagomat
