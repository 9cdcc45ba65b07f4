#include "display/picture/digit_grid.h"

#include <algorithm>

#include "control/base/hex_digits.h"
#include "display/core/colours.h"
#include "display/core/display.h"
#include "display/drawing/box.h"
#include "display/drawing/text.h"
#include "display/picture/picture_layout.h"

namespace tagomat {
namespace {

constexpr const PictureLayout& kLayout = kPictureLayout;

constexpr unsigned kLitColour = kBrightGreen;
constexpr unsigned kUnlitFill = kBlack;
constexpr unsigned kUnlitEdge = kBrightRed;
// Below this cell width the edge covers the whole cell, or the inside would
// come out turned over.
constexpr int kSmallestWithInside = 3;

}  // namespace

void DigitGrid::DrawCell(int row, bool lit) const {
  const float left = static_cast<float>(kLayout.CellLeft(ColumnIndex));
  const float right = left + static_cast<float>(BoxSize);
  const float top = static_cast<float>(kLayout.CellTop(row));
  const float bottom = kLayout.CellBottom(row, BoxSize);
  if (lit) {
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

void DigitGrid::DrawDigitColumn() const {
  for (int row = 0; row < kLayout.cellRows; ++row)
    DrawCell(row, kLayout.cellRows - 1 - row == DigitValue);
}

void DigitGrid::DrawCaption(int column) const {
  LocateText(kLayout.captionRow, kLayout.CaptionColumn(column));
  PrintLine(std::string(1, kHexDigits[DigitValue & 15]));
}

void DigitGrid::UpdateColumn(int column) {
  if (m_shownEpoch != SurfaceEpoch() || m_shownBoxSize != BoxSize)
    m_shownValue = MakeUnknown();
  int& shown = m_shownValue[static_cast<std::size_t>(ColumnIndex)];
  const bool known = DisplayIsOpen() && shown >= 0;
  if (known && shown == DigitValue)
    return;
  const unsigned long epoch = SurfaceEpoch();
  DrawCaption(column);
  if (known) {
    // Every other cell of the column is unlit already.
    DrawCell(kLayout.cellRows - 1 - shown, false);
    DrawCell(kLayout.cellRows - 1 - DigitValue, true);
  } else {
    DrawDigitColumn();
  }
  // Text that goes to the terminal leaves nothing to remember, and a draw
  // that moved pixels itself leaves the column unknown.
  if (!DisplayIsOpen() || SurfaceEpoch() != epoch)
    return;
  shown = DigitValue;
  m_shownEpoch = epoch;
  m_shownBoxSize = BoxSize;
}

void DigitGrid::DrawInitial() {
  for (int column = 1; column <= kLayout.columns; ++column) {
    ColumnIndex = column - 1;
    DigitValue = 0;
    m_shownValue[static_cast<std::size_t>(ColumnIndex)] = -1;
    UpdateColumn(column);
  }
  // The label of cell row n names the value it stands for: F at the top.
  for (int label = 1; label <= kLayout.cellRows; ++label) {
    LocateText(kLayout.LabelRow(label), kLayout.labelColumn);
    PrintLine(std::string(1, kHexDigits[kLayout.cellRows - label]));
  }
}

void DigitGrid::ShowTag(const std::string& tagText) {
  const int length = std::min(static_cast<int>(tagText.size()), kLayout.columns);
  for (int column = 1; column <= length; ++column) {
    ColumnIndex = column - 1;
    const char digit = tagText[static_cast<std::size_t>(column - 1)];
    for (int value = 0; value < 16; ++value) {
      if (digit == kHexDigits[value])
        DigitValue = value;
    }
    UpdateColumn(column);
  }
}

}  // namespace tagomat
