// Where the program's picture should stand, as a user is told it looks: in
// window pixels (origin top left) and in 1-based rows and columns of the 8 x 8
// text cells. Written from that description alone, apart from the program's
// own layout, so that a wrong number there shows as a wrong picture in every
// oracle and probe that reads these.
#pragma once

namespace tagomat::test::layout {

inline constexpr int kWidth = 900;
inline constexpr int kHeight = 700;
inline constexpr int kTextCell = 8;

// Text cell (row, column) covers these pixels and the seven after them.
constexpr int TextLeft(int column) {
  return 8 * (column - 1);
}
constexpr int TextTop(int row) {
  return 8 * (row - 1);
}

// The digit grid: column c (0 leftmost) for the c-th digit, cell row r (0 at
// the top) for the value 15 - r. Both corners belong to a cell, so it is
// kCellWidth + 1 pixels wide and kCellHeight + 1 high.
inline constexpr int kColumns = 10;
inline constexpr int kCellRows = 16;
inline constexpr int kColumnPitch = 57;
inline constexpr int kRowPitch = 32;
inline constexpr int kCellWidth = 50;
inline constexpr int kCellHeight = 25;
constexpr int CellLeft(int column) {
  return 100 + 57 * column;
}
constexpr int CellTop(int row) {
  return 100 + 32 * row;
}
constexpr int CellTopOfValue(int value) {
  return CellTop(15 - value);
}

// The caption of column c, and the label of value row n (1 at the top,
// naming F, to 16 naming 0).
inline constexpr int kCaptionRow = 12;
constexpr int CaptionColumn(int column) {
  return 7 * (column + 1) + 10;
}
inline constexpr const char* kRowLabels = "FEDCBA9876543210";
inline constexpr int kLabelColumn = 12;
constexpr int LabelRow(int n) {
  return 4 * n + 11;
}

// The history list: position n from 1 (top) to kHistoryLength.
inline constexpr int kHistoryLength = 30;
inline constexpr int kEntryLength = 10;
inline constexpr const char* kPlaceholder = "----------";
inline constexpr int kHistoryColumn = 90;
constexpr int EntryRow(int position) {
  return 2 * position + 15;
}

// A window pixel, and one inside history position n's text, at the given
// pixel of that text: where a user clicks to copy the entry.
struct Point {
  int x;
  int y;
};
constexpr Point InEntry(int position, int dx = 4, int dy = 4) {
  return {TextLeft(kHistoryColumn) + dx, TextTop(EntryRow(position)) + dy};
}

// The square lit while a frame comes in, corners included.
inline constexpr int kMarkFirst = 50;
inline constexpr int kMarkLast = 60;

}  // namespace tagomat::test::layout
