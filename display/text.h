// Text and box drawing on the display's surface: an 8 x 8 cell text grid and
// axis-parallel boxes. While the display is closed the text operations fall
// back on the terminal and boxes are not drawn.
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

enum class BoxStyle { Outlined, Filled };
// Both corners belong to the box; either may come first.
void DrawBox(float x1, float y1, float x2, float y2, unsigned colour, BoxStyle style);

TextPosition TextCursor();

}  // namespace tagomat
