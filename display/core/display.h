// The display: one 900 x 700 surface of 8-bit colour indices shown through a
// 256-entry palette in an X11 window or, without an X server, on the Linux
// framebuffer console. Drawing only writes memory and marks rows; a thread of
// the open driver brings the changed rows onto the screen by itself.
#pragma once

#include <algorithm>
#include <string>

namespace tagomat {

// Flags of OpenDisplay.
inline constexpr int kDisplayFullScreen = 1;
inline constexpr int kDisplayNoFullScreenSwitch = 4;

// OpenDisplay, over the program's fixed driver list, is in
// display/drivers/open_display.h; CloseDisplay closes whichever driver it
// opened.
void CloseDisplay();
bool DisplayIsOpen();

// The window's close button was pressed since the display opened. The
// window driver notes it from its own thread; the program decides what it
// means.
void NoteDisplayCloseRequest();
bool DisplayCloseRequested();

// The presentation lost its screen for good (the compositor went away), in
// the user's words; noted once, from the driver's own thread. What it means
// is the program's to decide. Empty while nothing was lost.
void NoteDisplayLost(const std::string& why);
std::string DisplayLostReason();

// The nesting display lock. UnlockSurface marks rows first..last changed
// (negative first = 0, negative last = height - 1) before it lowers the count.
void LockSurface();
void UnlockSurface(int firstRow, int lastRow);

// The display lock for one scope: LockSurface when made, UnlockSurface with
// the rows marked meanwhile when it goes. Rows marked more than once widen
// one span from the first to the last; with none marked it marks nothing.
class SurfaceLock {
 public:
  SurfaceLock() { LockSurface(); }
  ~SurfaceLock() {
    if (m_marked)
      UnlockSurface(m_first, m_last);
    else
      UnlockSurface(1, 0);
  }
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;

  void MarkRows(int first, int last) {
    m_first = m_marked ? std::min(m_first, first) : first;
    m_last = m_marked ? std::max(m_last, last) : last;
    m_marked = true;
  }

 private:
  bool m_marked = false;
  int m_first = 0;
  int m_last = 0;
};

// Changes whenever the surface's pixels may have changed other than through
// DrawBox and the text (a scroll, an unlock that marks rows, the display
// opened or closed). Only while it stays the same may a picture that
// remembers what it drew leave out what would draw the same pixels again.
unsigned long SurfaceEpoch();

// Rings the bell of the open presentation (the X server's, for a window).
// False when the display is closed or its presentation has no bell.
bool RingDisplayBell();

// The pause while the display is open, by the console's rule
// (PauseWithKeyChecks): the key it waits for is KeyArrived, which it clears.
void DisplayPause(int milliseconds);

}  // namespace tagomat
