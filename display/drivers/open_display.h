// Opening the program's display: the fixed driver list, the X11 window first,
// the Wayland window next and the framebuffer console last. It sits above
// the core and the drivers, so that the core names no driver. CloseDisplay, which closes
// whichever driver opened, is the core's and comes with this header.
#pragma once

#include <string>

#include "display/core/display.h"

namespace tagomat {

// 0 when open; 1 for invalid arguments or when no driver could be opened.
int OpenDisplay(int width, int height, int depth, int pageCount, int flags, int refreshRate);

// After an OpenDisplay that failed: each driver's reason in the order tried,
// joined by "; ", such as "DISPLAY is not set; WAYLAND_DISPLAY is not set;
// /dev/fb0: Permission denied".
std::string WhyNoDisplay();

}  // namespace tagomat
