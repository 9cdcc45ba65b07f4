// A presentation driver shows the display's surface somewhere. The display
// core tries the drivers it is given in order; the program's fixed list,
// "X11" then "FBDev", lives above the core and the drivers.
#pragma once

#include <cstdint>
#include <string>

namespace tagomat {

struct DisplayState;

struct PresentationDriver {
  const char* name;
  // Shows the given display state, which outlives the presentation: the
  // driver keeps it until close. 0 when the presentation is up and its
  // refresh thread runs; non-zero otherwise. A refused open is followed by
  // close, which undoes it.
  int (*open)(DisplayState& state, const std::string& title, int width, int height, int depth,
              int refreshRate, int flags);
  void (*close)();
  void (*lock)();
  void (*unlock)();
  // May be null: drivers that convert through the palette at every refresh.
  void (*setPaletteEntry)(int index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
};

}  // namespace tagomat
