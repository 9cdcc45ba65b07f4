// PLACEHOLDER: replaced by the display core.
#include "display/display.h"

#include "display/display_core.h"

namespace tagomat {

int OpenDisplay(int, int, int, int, int, int) {
  return 1;
}
void CloseDisplay() {}
bool DisplayIsOpen() {
  return false;
}
void LockSurface() {}
void UnlockSurface(int, int) {}
void DisplayPause(int) {}
DisplayState& TheDisplay() {
  // Constructed once, on the first call, even when threads race to it; later calls return the same
  // object.
  static DisplayState display;
  return display;
}
void MarkAllRowsChanged(DisplayState& display) {
  // Assigning also resizes the flags to one per row: height 700 gives 700 ones, height 0 none.
  display.ChangedRows.assign(static_cast<std::size_t>(display.height), 1);
}
const Palette& DefaultPalette() {
  static const Palette palette{};
  return palette;
}
std::string TitleFromExecutablePath(std::string_view) {
  return {};
}
const std::string& WindowTitle() {
  // Static, so the returned reference stays valid after the call.
  static const std::string title;
  return title;
}

}  // namespace tagomat
