#include "display/picture/digit_grid.h"

#include "display/box.h"
#include "display/picture/picture_layout.h"
#include "display/text.h"

namespace tagomat {
namespace {

constexpr const PictureLayout& kLayout = kPictureLayout;

constexpr unsigned kLitColour = 10;
constexpr unsigned kUnlitFill = 0;
constexpr unsigned kUnlitEdge = 12;
// Below this cell width the edge covers the whole cell, or the inside would
// come out turned over.
constexpr int kSmallestWithInside = 3;

constexpr const char* kDigits = "0123456789ABCDEF";

}  // namespace

void DigitGrid::DrawDigitColumn() const {
  const float left = static_cast<float>(kLayout.CellLeft(ColumnIndex));
  const float right = left + static_cast<float>(BoxSize);
  for (int row = 0; row < kLayout.cellRows; ++row) {
    const float top = static_cast<float>(kLayout.CellTop(row));
    const float bottom = kLayout.CellBottom(row, BoxSize);
    if (kLayout.cellRows - 1 - row == DigitValue) {
      DrawBox(left, top, right, bottom, kLitColour, BoxStyle::Filled);
    } else if (BoxSize >= kSmallestWithInside) {
      // The red edge, then the black inside: the same pixels as a black fill
      // under the edge, each written once, so a cell that stays unlit
      // changes none.
      DrawBox(left, top, right, bottom, kUnlitEdge, BoxStyle::Outlined);
      DrawBox(left + 1.0f, top + 1.0f, right - 1.0f, bottom - 1.0f, kUnlitFill, BoxStyle::Filled);
    } else {
      DrawBox(left, top, right, bottom, kUnlitFill, BoxStyle::Filled);
      DrawBox(left, top, right, bottom, kUnlitEdge, BoxStyle::Outlined);
    }
  }
}

void DigitGrid::DrawCaption(int column) const {
  LocateText(kLayout.captionRow, kLayout.CaptionColumn(column));
  PrintLine(std::string(1, kDigits[DigitValue & 15]));
}

void DigitGrid::DrawInitial() {
  for (int column = 1; column <= kLayout.columns; ++column) {
    ColumnIndex = column - 1;
    DigitValue = 0;
    DrawCaption(column);
    DrawDigitColumn();
  }
  // The label of cell row n names the value it stands for: F at the top.
  for (int label = 1; label <= kLayout.cellRows; ++label) {
    LocateText(kLayout.LabelRow(label), kLayout.labelColumn);
    PrintLine(std::string(1, kDigits[kLayout.cellRows - label]));
  }
}

void DigitGrid::ShowTag(const std::string& tagText) {
  const int length = static_cast<int>(tagText.size());
  for (int column = 1; column <= length; ++column) {
    ColumnIndex = column - 1;
    const char digit = tagText[static_cast<std::size_t>(column - 1)];
    for (int value = 0; value < 16; ++value) {
      if (digit == kDigits[value])
        DigitValue = value;
    }
    DrawCaption(column);
    DrawDigitColumn();
  }
}

}  // namespace tagomat
