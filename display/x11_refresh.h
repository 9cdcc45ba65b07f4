// A way for measurements to run the X11 window's refresh on their own
// thread: one cycle's work (changed rows converted and sent, the round trip,
// the queued events, the waiting opener signalled) without the sleep that
// follows it in the refresh thread. Not part of the display's interface for
// the program; it must not be called while the display is being closed.
#pragma once

namespace tagomat {

// 0 after one cycle, -1 when the X11 window is not open.
int RunRefreshCycleOnce();

}  // namespace tagomat
