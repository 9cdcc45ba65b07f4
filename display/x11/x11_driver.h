// The "X11" presentation driver: the picture in a fixed 900 x 700 window on
// the X server named by DISPLAY, kept up to date by a refresh thread.
#pragma once

#include <cstdint>
#include <string>

#include "display/presentation_driver.h"

namespace tagomat {

PresentationDriver& X11Driver();

// For tests and measurements that run the refresh on their own thread: one
// cycle's work (changed pixels converted and sent, the round trip when
// anything was sent, the queued events, the waiting opener signalled)
// without the sleep that follows it in the refresh thread. 0 after one
// cycle, -1 when the window is not open; it must not be called while the
// display is being closed.
int RunRefreshCycleOnce();

// The images the open window has been sent so far, each one band of
// changed pixels; 0 while no window is open. Takes the driver's mutex, so
// never call it under the display lock.
std::uint64_t X11ImagesSent();

// How many refresh cycles have done their work since the process began;
// read under the driver's lock.
unsigned long RefreshCyclesDone();

}  // namespace tagomat
