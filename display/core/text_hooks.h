// The text the display serves the console with while it is open. The core
// draws no text of its own: the floor that sees both the core and the
// drawing hands the text layer in, and without one the console's requests
// to an open display do nothing.
#pragma once

#include <string>

namespace tagomat {

struct TextHooks {
  // A new surface of width x height pixels: the grid that fits it, cursor
  // at row 1, column 1.
  void (*reset)(int width, int height);
  int (*columns)();
  int (*rows)();
  // Draws the text from the cursor on; ends the line when asked.
  void (*write)(const std::string& text, bool lineEnd);
  int (*locate)(int row, int column);  // 0 when moved, 1 when refused
  void (*setForeground)(unsigned colour);
};

// Takes effect at the next open; nullptr leaves the display without text.
void InstallTextHooks(const TextHooks* hooks);

}  // namespace tagomat
