// Looks at the program's window from outside, as a second client of the same
// X server: pixels read back with XGetImage.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/expected_layout.h"

namespace tagomat::bench {

// What the grid and the activity mark show: per column a bit for each lit
// cell row (bit r for row r from the top, so value v is bit 15 - v).
struct GridPicture {
  bool markLit = false;
  std::array<std::uint16_t, test::layout::kColumns> litRows{};
  friend bool operator==(const GridPicture&, const GridPicture&) = default;
};

// True when every column has exactly the cell of the identifier's digit lit.
bool ShowsIdentifier(const GridPicture& picture, const std::string& text);

class WindowProbe {
 public:
  WindowProbe();
  ~WindowProbe();
  WindowProbe(const WindowProbe&) = delete;
  WindowProbe& operator=(const WindowProbe&) = delete;

  bool Connect(const std::string& displayName);
  // Finds the program's window: the viewable top-level window named
  // "tagomat", or the only viewable top-level window. False while none.
  bool FindWindow();
  // Nullopt when the pixels could not be read (the window went away).
  std::optional<GridPicture> ReadGrid();
  // Alt+Enter through the server's input path, with the window focused as
  // a user's click does; then whether the window went full screen within
  // the limit (override-redirect, covering the screen).
  bool SwitchToFullScreen(std::chrono::milliseconds limit);
  // The thirty entries of the history, top first, read cell by cell through
  // the program's own font; nullopt when a cell holds no glyph it prints.
  std::optional<std::vector<std::string>> ReadHistory();
  // False when the font gives two of the characters the history prints the
  // same picture, so the history cannot be read back.
  bool CanReadHistory() const { return m_glyphsDistinct; }

 private:
  struct Connection;
  std::optional<std::uint32_t> ReadPixel(int x, int y);

  std::unique_ptr<Connection> m_x;
  std::map<std::uint64_t, char> m_glyphs;  // glyph bits -> character
  bool m_glyphsDistinct = false;
};

}  // namespace tagomat::bench
