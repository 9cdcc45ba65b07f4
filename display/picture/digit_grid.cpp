#include "display/picture/digit_grid.h"

#include "display/box.h"
#include "display/text.h"

namespace tagomat {
namespace {

constexpr int kGridLeft = 100;
constexpr int kGridTop = 100;
constexpr int kColumnPitch = 57;
constexpr int kRowPitch = 32;
constexpr int kCellRows = 16;

constexpr unsigned kLitColour = 10;
constexpr unsigned kUnlitFill = 0;
constexpr unsigned kUnlitEdge = 12;
// Below this cell width the edge covers the whole cell, or the inside would
// come out turned over.
constexpr int kSmallestWithInside = 3;

constexpr int kCaptionRow = 12;
constexpr int kLabelColumn = 12;
constexpr const char* kDigits = "0123456789ABCDEF";
constexpr const char* kRowLabels = "FEDCBA9876543210";

// Captions stand above their column: text column 7n + 10 for column n = 1..10.
int CaptionColumn(int column) {
  return 7 * column + 10;
}

}  // namespace

void DigitGrid::DrawDigitColumn() const {
  const float left = static_cast<float>(kGridLeft + kColumnPitch * ColumnIndex);
  const float right = left + static_cast<float>(BoxSize);
  for (int row = 0; row < kCellRows; ++row) {
    const float top = static_cast<float>(kGridTop + kRowPitch * row);
    // The height is half the width, kept exact: an odd size gives a corner on
    // a half pixel, which the box's rounding settles.
    const float bottom = static_cast<float>(BoxSize) / 2.0f + static_cast<float>(kRowPitch * row) +
                         static_cast<float>(kGridTop);
    if (kCellRows - 1 - row == DigitValue) {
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
  LocateText(kCaptionRow, CaptionColumn(column));
  PrintLine(std::string(1, kDigits[DigitValue & 15]));
}

void DigitGrid::DrawInitial() {
  for (int column = 1; column <= 10; ++column) {
    ColumnIndex = column - 1;
    DigitValue = 0;
    DrawCaption(column);
    DrawDigitColumn();
  }
  for (int label = 1; label <= kCellRows; ++label) {
    LocateText(4 * label + 11, kLabelColumn);
    PrintLine(std::string(1, kRowLabels[label - 1]));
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
