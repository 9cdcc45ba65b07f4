// The display: one 900 x 700 surface of 8-bit colour indices shown through a
// 256-entry palette in an X11 window or, without an X server, on the Linux
// framebuffer console. Drawing only writes memory and marks rows; a thread of
// the open driver brings the changed rows onto the screen by itself.
#pragma once

namespace tagomat {

// Flags of OpenDisplay.
inline constexpr int kDisplayFullScreen = 1;
inline constexpr int kDisplayNoFullScreenSwitch = 4;

// OpenDisplay, over the program's fixed driver list, is in
// display/drivers/display_drivers.h.
void CloseDisplay();
bool DisplayIsOpen();

// The nesting display lock. UnlockSurface marks rows first..last changed
// (negative first = 0, negative last = height - 1) before it lowers the count.
void LockSurface();
void UnlockSurface(int firstRow, int lastRow);

// The pause while the display is open: plain waits, with KeyArrived checked
// (and cleared) every 50 ms for pauses of 100 ms or more.
void DisplayPause(int milliseconds);

}  // namespace tagomat
