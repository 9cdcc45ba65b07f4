// The main picture: one column of cells for each digit of an identifier, one
// cell per digit value, the cell of the digit's value lit green, with a
// caption above each column and a label beside each cell row. Where each
// stands is kPictureLayout's.
#pragma once

#include <array>
#include <string>

#include "display/picture/picture_layout.h"

namespace tagomat {

struct DigitGrid {
  // The shared settings DrawDigitColumn works on.
  int BoxSize = kPictureLayout.boxSize;  // cell width in pixels; the height is half of it
  int ColumnIndex = 0;                   // 0 (leftmost) to kPictureLayout.columns - 1
  int DigitValue = 0;                    // 0 to 15

  // Draws the cells of column ColumnIndex for DigitValue.
  void DrawDigitColumn() const;
  // Every column at value 0 with its caption, then the row labels.
  void DrawInitial();
  // Every column from the identifier's characters, captions included, one
  // character a column from the left; characters past the last column are
  // not shown. A character that is not an upper-case hexadecimal digit keeps
  // the value the previous column had. On the display only what differs from the last
  // drawing is drawn again, as nothing else draws over the grid: a column
  // that keeps its value costs nothing, one that changes two cells.
  void ShowTag(const std::string& tagText);
  // Whether window pixel (x, y) is on the grid, its captions and labels
  // included.
  bool Covers(int x, int y) const { return kPictureLayout.OnGrid(x, y, BoxSize); }

 private:
  void DrawCaption(int column) const;
  void DrawCell(int row, bool lit) const;
  // Brings column ColumnIndex from the value it shows to DigitValue; only
  // the two cells and the caption that differ are drawn when what the
  // column shows is known.
  void UpdateColumn(int column);

  // What each column was last drawn with, -1 where unknown, and the
  // surface's epoch and the cell width at that moment: while both hold, the
  // column still shows it.
  std::array<int, kPictureLayout.columns> m_shownValue = MakeUnknown();
  unsigned long m_shownEpoch = 0;
  int m_shownBoxSize = 0;
  static constexpr std::array<int, kPictureLayout.columns> MakeUnknown() {
    std::array<int, kPictureLayout.columns> values{};
    values.fill(-1);
    return values;
  }
};

}  // namespace tagomat
