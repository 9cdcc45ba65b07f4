// The text layer's hooks that the display core calls: the grid size after an
// open, and the console requests it serves while the display is open.
// Internal to the display module.
#pragma once

#include <string>

namespace tagomat {

void ResetTextLayer(int columns, int rows);  // grid size, cursor to row 1, column 1
int TextColumns();
int TextRows();
// Draws the text on the surface from the cursor on; ends the line when asked.
void WriteTextOnSurface(const std::string& text, bool lineEnd);
int MoveTextCursor(int row, int column);  // 0 when moved, 1 when refused
void SetForegroundOnSurface(unsigned colour);

}  // namespace tagomat
