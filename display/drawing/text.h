// Text on the display's surface: an 8 x 8 cell grid with a cursor. While the
// display is closed the text operations fall back on the terminal.
#pragma once

#include <string>

namespace tagomat {

inline constexpr int kCellSize = 8;

struct TextPosition {
  int row;     // 1-based
  int column;  // 1-based
};

// 0 when moved; 1 when refused (the cursor stays). 0 keeps the row or column.
int LocateText(int row, int column);
// Draws the text from the cursor on, then ends the line.
void PrintLine(const std::string& text);
void SetForeground(unsigned colour);

TextPosition TextCursor();

}  // namespace tagomat
