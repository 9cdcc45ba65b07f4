// The "X11" presentation driver: the picture in a fixed 900 x 700 window (at
// the desktop's whole scale) on the X server named by DISPLAY, kept up to
// date by a refresh thread.
#pragma once

#include <cstdint>
#include <string>

#include "display/core/presentation_driver.h"

namespace tagomat {

PresentationDriver& X11Driver();

// For tests and measurements that run the refresh on their own thread: one
// cycle's work (the changes taken in under the display lock, then drawn
// into the server's copy of the picture and copied to the window, the
// round trip on a local server when anything was sent, the queued events,
// the waiting opener signalled) without the sleep that follows it in the
// refresh thread. 0 after one cycle, -1 when the window is not open; it
// must not be called while the display is being closed.
int RunRefreshCycleOnce();

// The changed rectangles the open window has been given so far, each in one
// copy from the server's picture; 0 while no window is open. Waits for a
// refresh under way, which may wait for the display lock: never call it
// under the display lock.
std::uint64_t X11ImagesSent();

// How many refresh cycles have done their work since the process began;
// read under the display lock.
unsigned long RefreshCyclesDone();

}  // namespace tagomat
