// The main picture: one column of cells for each digit of an identifier, one
// cell per digit value, the cell of the digit's value lit green, with a
// caption above each column and a label beside each cell row. Where each
// stands is kPictureLayout's.
#pragma once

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
  // Every column from the identifier's characters, captions included. A
  // character that is not an upper-case hexadecimal digit keeps the value the
  // previous column had.
  void ShowTag(const std::string& tagText);

 private:
  void DrawCaption(int column) const;
};

}  // namespace tagomat
