// The display lock of a window driver whose refresh thread alone talks to
// its screen server once the window is open: drawing needs the surface and
// nothing of the connection, so the lock is a mutex alone, and a palette
// entry set under it only tells the next refresh to convert with the new
// colours. The X11 and the Wayland window share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "display/core/surface.h"

namespace tagomat {

struct WindowLock {
  std::mutex mutex;
  bool paletteChanged = false;  // under mutex: DisplayPalette awaits the refresh

  // A key that counts for the program's pause, from the refresh thread.
  void NoteKeyArrived(DisplayState& state) {
    std::lock_guard<std::mutex> lock(mutex);
    state.KeyArrived = true;
  }
};

// The driver record's lock, unlock and setPaletteEntry over the lock that
// lockOf returns; the core calls the last under the lock, after it has set
// DisplayPalette.
template <WindowLock& (*lockOf)()>
struct WindowLockOperations {
  static void Lock() { lockOf().mutex.lock(); }
  static void Unlock() { lockOf().mutex.unlock(); }
  static void SetPaletteEntry(int, std::uint8_t, std::uint8_t, std::uint8_t) {
    lockOf().paletteChanged = true;
  }
};

// Whether the display state holds a surface of width x height indices with
// a changed-row flag for each row, as a window of that size shows.
inline bool SurfaceFits(const DisplayState& state, int width, int height) {
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return state.width == width && state.height == height && state.ScreenSurface.size() >= pixels &&
         state.ChangedRows.size() >= static_cast<std::size_t>(height);
}

}  // namespace tagomat
